/*
 * Carries out poll requests and store searches, and prepares the data around them. request sends
 * one authorised call and maps its result to JSON or a PollsError, which wire_code words for the
 * page and error_code also records when its kind is logged. add_me and the app-id functions draw
 * on local data, where a failed database read means less data and not an error. Store search uses
 * the same HTTP client but sends no token, and filters the reply down to usable hits.
 */
#include "polls/polls.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "auth/user.hpp"
#include "core/endpoints.hpp"
#include "core/utf8.hpp"
#include "error_log/error_log.hpp"
#include "hestmoor_api/reply.hpp"
#include "hestmoor_api/request.hpp"
#include "http/http.hpp"
#include "key_store/key_store.hpp"
#include "library/game_cache.hpp"
#include "platform/secret_service.hpp"
#include "steam_api/http_client.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::polls {

namespace {

// The request's headers with the credential wiped when it ends.
struct WipeHeaders {
  http::Request& request;
  ~WipeHeaders() {
    // The comparison is exact, so the name must stay spelled in lower case as request adds it.
    for (auto& [name, value] : request.headers)
      if (name == "authorization") platform::wipe(value);
  }
};

std::optional<Json> parse_reply(std::string_view body) {
  auto v = hestmoor_api::reply::parse(body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The reason of a 400 reply: its "reason" member when the body is a JSON
// object whose "reason" is text, else "invalid".
std::string reason_of(std::string_view body) {
  auto v = parse_reply(body);
  if (v && v->is_object()) {
    auto it = v->find("reason");
    if (it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return "invalid";
}

}  // namespace

std::string wire_code(const PollsError& e) {
  using K = PollsError::Kind;
  switch (e.kind) {
    case K::AccountRequired: return "account_required";
    case K::AccountRevoked: return "account_revoked";
    case K::NotFound: return "not_found";
    case K::Forbidden: return "forbidden";
    case K::Rejected: return e.reason;
    case K::Network: return "network_error";
    case K::Status: return fmt::format("poll_error_{}", e.status);
  }
  // Gives a result for a kind outside the enumerators, since each named kind returns above.
  return "network_error";
}

bool is_logged(const PollsError& e) {
  using K = PollsError::Kind;
  return e.kind == K::Rejected || e.kind == K::Network || e.kind == K::Status;
}

std::string error_code(const PollsError& e) {
  // The log gets one fixed code; the reason text or status number goes only to the page.
  if (is_logged(e)) error_log::record(LOGGED_CODE, MODULE);
  return wire_code(e);
}

bool is_poll_id(std::string_view text) { return hestmoor_api::path::is_poll_id(text); }

std::expected<Json, PollsError> request(std::string_view method, std::string_view suffix,
                                        const std::optional<Json>& body) {
  auto token = key_store::get(key_store::DEVICE_TOKEN);
  // A failed read and an absent token give the same answer, before any request is built.
  if (!token || !*token) return std::unexpected(PollsError::of(PollsError::Kind::AccountRequired));

  http::Request req;
  // Declared after req so that it is destroyed first, while the headers still exist. Its
  // destructor covers each return below.
  WipeHeaders wipe{req};
  req.method = std::string(method);
  // An empty suffix addresses the list itself; "/<id>/close" is appended as it stands, so callers
  // must have checked the id.
  req.url = endpoints::current().hestmoor_api + std::string(PATH) + std::string(suffix);
  req.headers.emplace_back("authorization", "Bearer " + **token);
  // The header now holds its own copy, so this one can go at once; WipeHeaders clears the other
  // after the send.
  platform::wipe(**token);
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = dump_json(sorted(*body));
  }
  // Only the bodies of 2xx and 400 replies are read.
  long status = 0;
  req.want_body = [&status](long s) {
    // Saved outside the response because the too-long case below has only an error to look at.
    status = s;
    return (s >= 200 && s <= 299) || s == 400;
  };
  req.max_body_bytes = MAX_BODY_BYTES;

  auto response = steam_api::http_client().send(req);
  if (!response) {
    // A 400 whose body is too long to read is no readable reason.
    if (response.error().kind == http::HttpError::Kind::TooLong && status == 400)
      return std::unexpected(PollsError::rejected("invalid"));
    return std::unexpected(PollsError::of(PollsError::Kind::Network));
  }
  const std::string& text = response->body;
  const long s = response->status;
  if (s >= 200 && s <= 299) {
    auto v = parse_reply(text);
    // A success status with a body that does not parse counts as a network failure, so callers get
    // either JSON or an error.
    if (!v) return std::unexpected(PollsError::of(PollsError::Kind::Network));
    return std::move(*v);
  }
  switch (s) {
    case 400: return std::unexpected(PollsError::rejected(reason_of(text)));
    case 401: return std::unexpected(PollsError::of(PollsError::Kind::AccountRevoked));
    case 403: return std::unexpected(PollsError::of(PollsError::Kind::Forbidden));
    case 404: return std::unexpected(PollsError::of(PollsError::Kind::NotFound));
    // A 503, for example, reaches the page as "poll_error_503".
    default: return std::unexpected(PollsError::status_code(s));
  }
}

// Works from the outside in: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}. Arrays
// are walked so that objects inside them are sorted too, and plain values are copied.
Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(value.size());
    // Points at the values instead of copying whole subtrees; value is not changed while these
    // pointers are in use.
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    // std::string compares as unsigned bytes: ascending byte order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (auto& [k, v] : members) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

Json reply_text(const Json& reply) { return sorted(reply); }

void add_me(db::Db& db, Json& body) {
  if (!body.is_object()) return;
  auto user = db::load_current_user(db);
  if (!user || !*user || (*user)->persona_name.empty()) return;
  Json me = Json::object();
  me["name"] = (*user)->persona_name;
  const std::string& avatar = (*user)->avatar_url;
  // The prefix is matched in lower case only. Any other avatar address is left out, and the name
  // is still sent.
  if (avatar.size() >= 8 && avatar.compare(0, 8, "https://") == 0) me["avatarUrl"] = avatar;
  // Overwrites a "me" that is already in the body.
  body["me"] = std::move(me);
}

ReportLists report_lists(std::span<const std::uint32_t> app_ids, const std::unordered_set<std::uint32_t>& owned,
                         const std::unordered_set<std::uint32_t>& installed) {
  ReportLists out;
  for (auto id : app_ids) {
    // The two tests are independent, so one id can land in both lists.
    if (owned.contains(id)) out.owned.push_back(id);
    if (installed.contains(id)) out.installed.push_back(id);
  }
  return out;
}

// An empty set can mean no user, a failed read or no cached games; poll_report then sends an empty
// "owned" list in each case.
std::unordered_set<std::uint32_t> owned_app_ids(db::Db& db) {
  std::unordered_set<std::uint32_t> out;
  auto user = db::load_current_user(db);
  if (!user || !*user) return out;
  auto games = db::load_game_cache(db, (*user)->steam_id);
  if (!games) return out;
  for (const auto& g : *games) out.insert(g.app_id);
  return out;
}

std::unordered_set<std::uint32_t> installed_app_ids() {
  std::unordered_set<std::uint32_t> out;
  // Games that are only partly installed are left out, so a poll report does not claim them as
  // installed.
  for (const auto& g : steam_local::scan_installed_games())
    if (g.fully_installed) out.insert(g.app_id);
  return out;
}

// ---- Store search ----

std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which each byte becomes three characters.
  out.reserve(text.size() * 3);
  // Unsigned, so that bytes above 127 give table indexes from 0 to 15. "é" in UTF-8 is C3 A9 and
  // becomes %C3%A9; "left 4" becomes left+4.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

std::vector<StoreHit> search_hits(const Json& reply) {
  std::vector<StoreHit> hits;
  if (!reply.is_object()) return hits;
  auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return hits;
  for (const auto& item : *items) {
    // Counts accepted hits, so skipped items do not use up places.
    if (hits.size() >= MAX_SEARCH_HITS) break;
    if (!item.is_object()) continue;
    auto type = item.find("type");
    auto id = item.find("id");
    auto name = item.find("name");
    if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "app") continue;
    if (id == item.end() || name == item.end() || !name->is_string()) continue;
    // Accepts a non-negative integer in either of the JSON value's integer forms; -1, 1.5 and "10"
    // are skipped.
    std::uint64_t value = 0;
    if (id->is_number_unsigned()) {
      value = id->get<std::uint64_t>();
    } else if (id->is_number_integer() && id->get<std::int64_t>() >= 0) {
      value = static_cast<std::uint64_t>(id->get<std::int64_t>());
    } else {
      continue;
    }
    // Checked before the narrowing cast, which would turn 4294967296 into 0.
    if (value > 0xFFFFFFFFu) continue;  // no app id
    hits.push_back({static_cast<std::uint32_t>(value), name->get<std::string>()});
  }
  return hits;
}

std::expected<std::vector<StoreHit>, PollsError> store_search(std::string_view term) {
  const std::string_view trimmed = utf8::trim(term);
  // The size is in bytes: "a" is too short, while a single "é" in UTF-8 has two bytes and is
  // searched.
  if (trimmed.size() < 2) return std::vector<StoreHit>{};

  http::Request req;
  req.method = "GET";
  req.url = endpoints::current().steam_store + "/api/storesearch/?term=" + form_encode(trimmed) +
            "&l=english&cc=US";
  std::string text;
  req.on_chunk = [&](std::string_view chunk) {
    // A chunk that would pass the limit is refused whole, so text stays within 4194304 bytes; a
    // body of exactly that size still fits.
    if (text.size() + chunk.size() > MAX_BODY_BYTES) return false;
    text.append(chunk);
    return true;
  };
  auto response = steam_api::http_client().send(req);
  if (!response) return std::unexpected(PollsError::of(PollsError::Kind::Network));
  // The body is read whatever the status.
  auto v = parse_json(text, JsonBounds{hestmoor_api::reply::MAX_DEPTH, MAX_BODY_BYTES});
  // An error page that is not JSON ends here as a network failure, while JSON without an "items"
  // array gives an empty list of hits.
  if (!v) return std::unexpected(PollsError::of(PollsError::Kind::Network));
  return search_hits(*v);
}

// Hits keep the store's order, and no hits give [] so that the page can treat both cases as a
// list.
Json write_hits(const std::vector<StoreHit>& hits) {
  Json out = Json::array();
  for (const auto& h : hits) {
    Json j = Json::object();
    j["appId"] = h.app_id;
    j["name"] = h.name;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qm::polls
