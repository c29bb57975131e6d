/*
 * Answers the service's routes from in-memory state that a test fills and inspects through the
 * public methods. A request arrives through the server's fallback in handle, where a matching
 * script wins; otherwise the second path segment picks the route. Routes check a key or an account
 * token, then read or change the same containers the test-side methods use. One non-recursive
 * mutex guards that state, so a route holding it must not call a public method that locks. Sign-in
 * runs in order: device_code creates a flow, approve mints its token, and device_token hands the
 * token out once.
 */
#include "support/fake_hestmoor.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

namespace qm::test {

namespace {

Reply json_reply(const Json& j, int status = 200) { return Reply::json(j.dump(), status); }
Reply empty(int status) { return Reply::text(status, ""); }
Reply reason(std::string_view why) {
  Json j = Json::object();
  j["reason"] = why;
  return json_reply(j, 400);
}

// Gives nullopt both for text that does not parse and for JSON of another kind, such as [1,2], so
// a caller with a value can index it by key.
std::optional<Json> body_object(const RecordedRequest& r) {
  auto j = parse_json(r.body);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "/a/b/c" -> {"a","b","c"}
std::vector<std::string> segments(std::string_view path) {
  // Slashes are skipped one by one, so extra ones give no empty segments: "//a//b/" yields a and
  // b, and "/" yields an empty list.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    const auto j = path.find('/', i);
    out.emplace_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j;
  }
  return out;
}

}  // namespace

FakeHestmoor::FakeHestmoor() {
  server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

std::vector<RecordedRequest> FakeHestmoor::requests(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

// A later script for the same method and path replaces the earlier one, count included; they do
// not queue up.
void FakeHestmoor::script(std::string method, std::string path, Reply reply, int times) {
  std::lock_guard l(m_);
  scripts_[{std::move(method), std::move(path)}] = Script{std::move(reply), times};
}

void FakeHestmoor::script_status(std::string method, std::string path, int status, std::optional<std::string> why,
                                 int times) {
  if (status == 400 && why) {
    script(std::move(method), std::move(path), reason(*why), times);
  } else {
    script(std::move(method), std::move(path), empty(status), times);
  }
}

void FakeHestmoor::clear_scripts() {
  std::lock_guard l(m_);
  scripts_.clear();
}

void FakeHestmoor::accept_key(std::string key) {
  std::lock_guard l(m_);
  keys_.insert(std::move(key));
}

std::vector<FakeHestmoor::Flow> FakeHestmoor::flows() const {
  std::lock_guard l(m_);
  return flows_;
}

// Marks the flow approved and files an account under the new token. If the flow took counter value
// 1 (QM01-0037), approving it next gives token-2-QM01-0037. The token is returned even when
// with_token is false. An unknown device code changes nothing and returns an empty string.
std::string FakeHestmoor::approve(const std::string& device_code, std::string steam_id,
                                  std::vector<std::string> features, bool with_token) {
  std::lock_guard l(m_);
  for (auto& f : flows_) {
    if (f.device_code != device_code) continue;
    f.status = "approved";
    f.with_token = with_token;
    f.token = fmt::format("token-{}-{}", ++counter_, f.user_code);
    accounts_[*f.token] = AccountRecord{std::move(steam_id), std::move(features)};
    return *f.token;
  }
  return {};
}

void FakeHestmoor::set_flow_status(const std::string& device_code, std::string status) {
  std::lock_guard l(m_);
  for (auto& f : flows_)
    if (f.device_code == device_code) f.status = status;
}

void FakeHestmoor::set_account(std::string token, std::string steam_id, std::vector<std::string> features) {
  std::lock_guard l(m_);
  accounts_[std::move(token)] = AccountRecord{std::move(steam_id), std::move(features)};
}

void FakeHestmoor::revoke(const std::string& token) {
  std::lock_guard l(m_);
  accounts_.erase(token);
}

Json FakeHestmoor::machines() const {
  std::lock_guard l(m_);
  Json j = Json::object();
  j["machines"] = machines_;
  return j;
}

// Appends without looking for an equal client_id, unlike the PUT route, which replaces a match.
void FakeHestmoor::add_machine(Json machine) {
  std::lock_guard l(m_);
  machines_.push_back(std::move(machine));
}

void FakeHestmoor::set_installation_size(std::uint32_t app_id, std::uint64_t median, std::uint32_t samples) {
  std::lock_guard l(m_);
  sizes_[app_id] = {median, samples};
}

std::vector<Json> FakeHestmoor::submissions() const {
  std::lock_guard l(m_);
  return submissions_;
}

std::vector<Json> FakeHestmoor::error_reports() const {
  std::lock_guard l(m_);
  return error_reports_;
}

std::vector<Json> FakeHestmoor::polls() const {
  std::lock_guard l(m_);
  return polls_;
}

// Sets pollId, replacing one the caller gave, and fills in status and options when absent, so the
// poll routes find all three in each stored poll. It locks m_ itself, so call it without the lock.
std::string FakeHestmoor::add_poll(Json poll) {
  std::lock_guard l(m_);
  const std::string id = fmt::format("{:032x}", ++counter_);
  poll["pollId"] = id;
  if (!poll.contains("status")) poll["status"] = "open";
  if (!poll.contains("options")) poll["options"] = Json::array();
  polls_.push_back(std::move(poll));
  return id;
}

// The prefix is matched exactly and its 7 characters are cut off: "Bearer abc" gives abc. Keys and
// account tokens arrive in this same header.
std::optional<std::string> FakeHestmoor::bearer(const RecordedRequest& r) const {
  auto h = r.header("authorization");
  if (!h || h->rfind("Bearer ", 0) != 0) return std::nullopt;
  return h->substr(7);
}

// Reads keys_ without locking, so the caller must hold m_; locking here would deadlock with the
// routes that already do.
bool FakeHestmoor::key_ok(const RecordedRequest& r) const {
  auto b = bearer(r);
  return b && keys_.contains(*b);
}

Reply FakeHestmoor::handle(const RecordedRequest& r) {
  {
    // Scripts are tried before routing and authorisation, so they also cover unknown paths. The
    // block releases the lock before a route runs, as the routes lock m_ themselves.
    std::lock_guard l(m_);
    auto it = scripts_.find({r.method, r.path});
    if (it != scripts_.end()) {
      Reply reply = it->second.reply;
      // Only a positive count runs down. With times 2, the first match leaves 1, the second
      // reaches 0 and erases the script, and the third request gets the service's own answer. The
      // reply was copied first because the erase destroys it.
      if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
      return reply;
    }
  }
  const auto segs = segments(r.path);
  // Past this point there are at least two segments, so the routes can read segs[1] unchecked.
  if (segs.size() < 2 || segs[0] != "quillmarsh") return Reply::text(404, "not found");
  const std::string& area = segs[1];
  if (area == "device" && segs.size() == 3 && r.method == "POST") {
    if (segs[2] == "code") return device_code(r);
    if (segs[2] == "token") return device_token(r);
  }
  if (area == "account" && segs.size() == 2 && r.method == "GET") return account(r);
  if (area == "machine" || area == "machines") return machine_routes(r);
  if (area == "installation") return installation_routes(r);
  if (area == "polls") return poll_routes(r);
  if (area == "error" && segs.size() == 2 && r.method == "POST") {
    std::lock_guard l(m_);
    if (!key_ok(r)) return empty(401);
    auto body = body_object(r);
    if (!body) return reason("invalid");
    error_reports_.push_back(std::move(*body));
    return empty(204);
  }
  return Reply::text(404, "not found");
}

Reply FakeHestmoor::device_code(const RecordedRequest& r) {
  auto body = body_object(r);
  if (!body || !(*body)["name"].is_string() || !(*body)["platform"].is_string()) return reason("invalid");
  std::lock_guard l(m_);
  Flow f;
  ++counter_;
  // Poll ids use the same counter and the same 32-digit form; the added base keeps the two apart.
  // Counter 1 ends in dc00000001.
  f.device_code = fmt::format("{:032x}", 0xdc00000000ull + counter_);
  // Counter 1 gives QM01-0037. At 300 the first part wraps to 00 and 300 * 37 = 11100 is cut to
  // 1100, giving QM00-1100.
  f.user_code = fmt::format("QM{:02}-{:04}", counter_ % 100, counter_ * 37 % 10000);
  f.name = (*body)["name"].get<std::string>();
  f.platform = (*body)["platform"].get<std::string>();
  flows_.push_back(f);
  Json j = Json::object();
  j["deviceCode"] = f.device_code;
  j["userCode"] = f.user_code;
  j["verifyUrl"] = server_.base_url() + "/device";
  j["verifyUrlComplete"] = server_.base_url() + "/device?code=" + f.user_code;
  j["interval"] = 5;
  j["expiresIn"] = 900;
  return json_reply(j);
}

// Answers a device asking whether its sign-in is done. The first answer that carries a token marks
// it delivered, and the next request for that code gets "expired". An unknown code also gets
// "expired", not an error status.
Reply FakeHestmoor::device_token(const RecordedRequest& r) {
  auto body = body_object(r);
  if (!body || !(*body)["deviceCode"].is_string()) return reason("invalid");
  const auto code = (*body)["deviceCode"].get<std::string>();
  std::lock_guard l(m_);
  Json j = Json::object();
  auto it = std::find_if(flows_.begin(), flows_.end(), [&](const Flow& f) { return f.device_code == code; });
  if (it == flows_.end() || (it->status == "approved" && it->token_delivered)) {
    j["status"] = "expired";
    return json_reply(j);
  }
  j["status"] = it->status;
  // An approval without a token is not marked delivered, so "approved" is repeated on later
  // requests.
  if (it->status == "approved" && it->with_token && it->token) {
    j["token"] = *it->token;
    it->token_delivered = true;
  }
  return json_reply(j);
}

Reply FakeHestmoor::account(const RecordedRequest& r) {
  std::lock_guard l(m_);
  auto token = bearer(r);
  if (!token) return empty(401);
  auto it = accounts_.find(*token);
  if (it == accounts_.end()) return empty(401);
  Json j = Json::object();
  j["steamId"] = it->second.steam_id;
  j["features"] = it->second.features;
  return json_reply(j);
}

Reply FakeHestmoor::machine_routes(const RecordedRequest& r) {
  const auto segs = segments(r.path);
  std::lock_guard l(m_);
  if (!key_ok(r)) return empty(401);
  if (segs[1] == "machine" && segs.size() == 2 && r.method == "PUT") {
    auto body = body_object(r);
    auto client = r.header("x-client-id");
    if (!body || !client) return reason("invalid");
    // Built afresh from chosen fields: others in the body are dropped, and the identity comes from
    // the header.
    Json m = Json::object();
    m["client_id"] = *client;
    m["machine_name"] = (*body)["machine_name"];
    m["platform"] = (*body)["platform"];
    m["updated_at"] = now_secs();
    m["games"] = (*body)["games"];
    // A known client's record is replaced where it stands, which keeps the list order; a new
    // client goes to the end.
    auto it = std::find_if(machines_.begin(), machines_.end(), [&](const Json& x) { return x["client_id"] == *client; });
    if (it != machines_.end())
      *it = std::move(m);
    else
      machines_.push_back(std::move(m));
    return empty(204);
  }
  if (segs[1] == "machines" && segs.size() == 2 && r.method == "GET") {
    Json j = Json::object();
    j["machines"] = machines_;
    return json_reply(j);
  }
  if (segs[1] == "machines" && segs.size() == 3 && r.method == "DELETE") {
    auto it = std::find_if(machines_.begin(), machines_.end(), [&](const Json& x) { return x["client_id"] == segs[2]; });
    if (it == machines_.end()) return empty(404);
    machines_.erase(it);
    return empty(204);
  }
  return Reply::text(404, "not found");
}

Reply FakeHestmoor::installation_routes(const RecordedRequest& r) {
  const auto segs = segments(r.path);
  std::lock_guard l(m_);
  if (!key_ok(r)) return empty(401);
  if (segs.size() == 2 && r.method == "POST") {
    auto body = body_object(r);
    auto client = r.header("x-client-id");
    if (!body || !client) return reason("invalid");
    (*body)["client_id"] = *client;
    submissions_.push_back(std::move(*body));
    return json_reply(Json::object());
  }
  if (segs.size() == 3 && r.method == "GET") {
    std::uint32_t id = 0;
    try {
      // stoul throws for text that does not start with a number and for values beyond its range;
      // both answer 404, like an app with no size set.
      id = static_cast<std::uint32_t>(std::stoul(segs[2]));
    } catch (...) {
      return empty(404);
    }
    auto it = sizes_.find(id);
    if (it == sizes_.end()) return empty(404);
    Json j = Json::object();
    j["app_id"] = id;
    j["size_bytes_median"] = it->second.first;
    j["sample_count"] = it->second.second;
    j["last_updated"] = nullptr;
    return json_reply(j);
  }
  return Reply::text(404, "not found");
}

Reply FakeHestmoor::poll_routes(const RecordedRequest& r) {
  const auto segs = segments(r.path);
  std::unique_lock l(m_);
  auto token = bearer(r);
  if (!token || !accounts_.contains(*token)) return empty(401);
  if (segs.size() == 2) {
    if (r.method == "GET") return json_reply(Json(polls_));
    if (r.method == "POST") {
      auto body = body_object(r);
      if (!body) return reason("invalid");
      // add_poll takes m_, so the lock is given up for that call. Other threads may add polls
      // meanwhile, so the new one is looked up by id rather than taken as the last.
      l.unlock();
      const auto id = add_poll(std::move(*body));
      l.lock();
      for (auto& p : polls_)
        if (p["pollId"] == id) return json_reply(p);
    }
    return Reply::text(404, "not found");
  }
  auto it = std::find_if(polls_.begin(), polls_.end(), [&](const Json& p) { return p["pollId"] == segs[2]; });
  if (it == polls_.end()) return empty(404);
  Json& poll = *it;
  if (segs.size() == 3 && r.method == "GET") return json_reply(poll);
  if (segs.size() != 4) return Reply::text(404, "not found");
  const std::string& action = segs[3];
  // Checked before the action and its method, so a closed poll answers "closed" even to an unknown
  // action.
  if (poll["status"] != "open") return reason("closed");
  // May be absent: close works without a body, while the other actions test for one.
  auto body = body_object(r);
  if (action == "close" && r.method == "POST") {
    poll["status"] = "closed";
  } else if (action == "options" && r.method == "POST" && body && body->contains("option")) {
    // With 19 options stored the 20th is still accepted; the 21st is refused.
    if (poll["options"].size() >= 20) return reason("tooManyOptions");
    poll["options"].push_back((*body)["option"]);
  } else if (action == "ballot" && r.method == "PUT" && body) {
    // One value is kept per poll, not per account, so a later ballot replaces it.
    poll["myBallot"] = (*body)["appIds"];
  } else if (action == "report" && r.method == "PUT" && body) {
    poll["myReport"] = *body;
  } else {
    return reason("invalid");
  }
  return json_reply(poll);
}

}  // namespace qm::test
