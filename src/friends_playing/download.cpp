#include "friends_playing/download.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "downloads/downloads.hpp"
#include "http/http.hpp"
#include "steam_api/http_client.hpp"
#include "steam_local/text.hpp"
#include "core/utf8.hpp"

namespace qm::friends_playing {

namespace {

// A double as an unsigned 64-bit count: negative or NaN 0, too large the maximum.
std::uint64_t saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Stored {
  std::optional<std::uint64_t> bytes;
};

// The stored requirement of `app_id` when it is fresh at `now`; any failure is none.
std::optional<Stored> stored_requirement(db::Db& db, std::uint32_t app_id, std::int64_t now) {
  auto c = db.lock();
  if (!c) return std::nullopt;
  auto st = (*c)->prepare("SELECT bytes, fetched_at FROM app_storage_requirement WHERE app_id = ?");
  if (!st || !st->bind_all(app_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto bytes = st->col_opt_i64(0);
  auto fetched = st->col_i64(1);
  if (!bytes || !fetched) return std::nullopt;
  if (now - *fetched > REQUIREMENT_FRESH_SECS) return std::nullopt;
  Stored s;
  if (*bytes && **bytes >= 0) s.bytes = static_cast<std::uint64_t>(**bytes);
  return s;
}

void store_requirement(db::Db& db, std::uint32_t app_id, std::optional<std::uint64_t> bytes, std::int64_t now) {
  std::optional<std::int64_t> value;
  if (bytes) value = static_cast<std::int64_t>(*bytes);  // within range: see `storable`
  auto c = db.lock();
  if (!c) return;
  auto st = (*c)->prepare(
      "INSERT INTO app_storage_requirement (app_id, bytes, fetched_at) VALUES (?, ?, ?) "
      "ON CONFLICT(app_id) DO UPDATE SET bytes = excluded.bytes, fetched_at = excluded.fetched_at");
  if (!st || !st->bind_all(app_id, value, now)) return;
  (void)st->run();
}

// A listed size as the table can keep it: a count beyond SQLite's signed
// integers is no size, on the fetch as on every later read of its row.
std::optional<std::uint64_t> storable(std::optional<std::uint64_t> bytes) {
  if (bytes && *bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return bytes;
}

// Asks the store for the app's basic details. Without a JSON body: nullopt
// (nothing is stored). With one: the requirement it names, if any.
std::optional<std::optional<std::uint64_t>> fetch_requirement(std::uint32_t app_id) {
  http::Request req;
  req.url = endpoints::current().steam_store + "/api/appdetails?appids=" + std::to_string(app_id) + "&filters=basic";
  auto res = steam_api::http_client().send(req);
  if (!res || res->status < 200 || res->status > 299) return std::nullopt;
  auto body = parse_json(res->body);
  if (!body) return std::nullopt;
  std::optional<std::uint64_t> bytes;
  const auto key = std::to_string(app_id);
  if (body->is_object()) {
    auto app = body->find(key);
    if (app != body->end() && app->is_object()) {
      auto data = app->find("data");
      if (data != app->end() && data->is_object()) {
        auto pc = data->find("pc_requirements");
        if (pc != data->end() && pc->is_object()) {
          auto minimum = pc->find("minimum");
          if (minimum != pc->end() && minimum->is_string())
            bytes = storage_requirement_bytes(minimum->get_ref<const std::string&>());
        }
      }
    }
  }
  return bytes;
}

}  // namespace

Json to_json(const PlayingDownload& d) {
  Json j = Json::object();
  const char* source = d.source == PlayingDownload::Source::Crowd ? "crowd" : "requirement";
  switch (d.status) {
    case PlayingDownload::Status::Ready:
      j["status"] = "ready";
      j["size_bytes"] = d.size_bytes;
      j["size_source"] = source;
      j["estimate_seconds"] = d.estimate_seconds;
      break;
    case PlayingDownload::Status::NeedsSpeedTest:
      j["status"] = "needs_speed_test";
      j["size_bytes"] = d.size_bytes;
      j["size_source"] = source;
      break;
    case PlayingDownload::Status::SizeUnknown:
      j["status"] = "size_unknown";
      break;
  }
  return j;
}

std::optional<std::uint64_t> storage_requirement_bytes(std::string_view minimum) {
  const std::string text = steam_local::text::to_lower(minimum);
  static constexpr std::array<std::string_view, 5> MARKERS = {"storage:", "hard drive:", "hard disk space:",
                                                              "hard disk:", "disk space:"};
  std::size_t pos = std::string::npos;
  for (auto marker : MARKERS) {
    auto at = text.find(marker);
    if (at != std::string::npos) {
      pos = at + marker.size();
      break;
    }
  }
  if (pos == std::string::npos) return std::nullopt;
  while (pos < text.size() && !is_digit(text[pos])) ++pos;
  if (pos == text.size()) return std::nullopt;
  std::size_t end = pos;
  while (end < text.size() && (is_digit(text[end]) || text[end] == ',' || text[end] == '.')) ++end;
  std::string run = text.substr(pos, end - pos);
  for (char& c : run)
    if (c == ',') c = '.';
  // A decimal number: digits with at most one point (and digits around it as
  // a float literal allows), read the same whatever the process's locale.
  if (std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
  double number = 0;
  const auto [used, ec] = std::from_chars(run.data(), run.data() + run.size(), number, std::chars_format::fixed);
  if (used != run.data() + run.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Without an exponent only a number of 1 or more can be too large; any
    // other is too small to be told from 0, which is no size.
    const auto point = run.find('.');
    const auto whole = std::string_view(run).substr(0, point);
    number = whole.find_first_not_of('0') != std::string_view::npos ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  std::string_view rest = utf8::trim_start(std::string_view(text).substr(end));
  if (rest.size() < 2) return std::nullopt;
  double unit = 0;
  const auto head = rest.substr(0, 2);
  if (head == "tb") unit = 1e12;
  else if (head == "gb") unit = 1e9;
  else if (head == "mb") unit = 1e6;
  else return std::nullopt;
  const std::uint64_t bytes = saturate(number * unit);
  if (bytes == 0) return std::nullopt;
  return bytes;
}

PlayingDownload download_for_app(db::Db& db, std::uint32_t app_id, const std::function<std::int64_t()>& now) {
  auto est = downloads::estimate(db, app_id);
  std::optional<double> mbps;
  if (est) {
    using S = downloads::DownloadEstimate::Status;
    if (est->status == S::Ready)
      return {PlayingDownload::Status::Ready, est->size_bytes, PlayingDownload::Source::Crowd, est->estimate_seconds};
    if (est->status == S::NeedsSpeedTest)
      return {PlayingDownload::Status::NeedsSpeedTest, est->size_bytes, PlayingDownload::Source::Crowd, 0};
    mbps = est->mbps;
  }

  std::optional<std::uint64_t> bytes;
  if (auto stored = stored_requirement(db, app_id, now())) {
    bytes = stored->bytes;
  } else {
    auto fetched = fetch_requirement(app_id);
    if (!fetched) return {};
    bytes = storable(*fetched);
    store_requirement(db, app_id, bytes, now());
  }
  if (!bytes) return {};
  if (!mbps) return {PlayingDownload::Status::NeedsSpeedTest, *bytes, PlayingDownload::Source::Requirement, 0};
  return {PlayingDownload::Status::Ready, *bytes, PlayingDownload::Source::Requirement,
          downloads::estimate_seconds(*bytes, *mbps)};
}

PlayingDownload download_for_app(db::Db& db, std::uint32_t app_id) {
  return download_for_app(db, app_id, [] { return clock::unix_now_secs(); });
}

}  // namespace qm::friends_playing
