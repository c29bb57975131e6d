/*
 * Fetches global unlock percentages and a stats site's achievement entries, keeps them for a
 * limited time, and builds the web links for an achievement. refresh drives the fetch: if the data
 * is stale, it runs both requests in parallel, parses each answer on its own and replaces both
 * maps. A failed request or parse leaves its map empty but still counts as a fetch, so no retry
 * follows until the lifetime is over. links works from the maps as they are and makes no request.
 */
#include "remote/achievements_web.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <string>

#include "core/endpoints.hpp"
#include "core/query.hpp"
#include "core/runtime.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "http/http.hpp"
#include "steam_api/http_client.hpp"

namespace qm::remote::achievements {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The whole text has to be a number: "12.5" parses, "12.5%" and "" give nullopt.
std::optional<float> float_text(std::string_view s) {
  // Also "+1.5": from_chars takes no sign of its own but "-".
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // With the plus removed, from_chars would read "+-1.5" as -1.5.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool safe_icon_name(std::string_view name) {
  // Both dot names consist of allowed characters, yet in a URL they are steps between directories,
  // so they need a test of their own.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Slash, '?', '#' and '%' are not in the list, so an accepted name remains a single path
    // segment.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// A wrong document shape fails the whole result, while a percent of an unusable type costs only
// its own entry. Of entries with one name the last wins.
std::optional<std::unordered_map<std::string, float>> read_percentages(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* outer = strict_json::find(*doc, "achievementpercentages");
  if (!outer || !outer->is_object()) return std::nullopt;
  const Json* list = strict_json::find(*outer, "achievements");
  if (!list || !list->is_array()) return std::nullopt;
  std::unordered_map<std::string, float> out;
  out.reserve(list->size());
  for (const Json& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const Json* name = strict_json::find(entry, "name");
    const Json* percent = strict_json::find(entry, "percent");
    // An absent percent counts as a wrong shape and fails the list, unlike a percent that is
    // present but null.
    if (!name || !name->is_string() || !percent) return std::nullopt;
    std::optional<float> value;
    // The service's percent may be a JSON number or a text holding one; both end up as float.
    if (percent->is_number()) value = static_cast<float>(percent->get<double>());
    else if (percent->is_string()) value = float_text(percent->get_ref<const std::string&>());
    if (!value) continue;  // null, true, false, an array, an object, a text that is no number
    out.insert_or_assign(name->get<std::string>(), *value);
  }
  return out;
}

// Stricter than read_percentages: one malformed entry discards the whole list.
std::optional<std::unordered_map<std::string, StatsSiteEntry>> read_site_entries(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::unordered_map<std::string, StatsSiteEntry> out;
  out.reserve(doc->size());
  for (const Json& entry : *doc) {
    if (!entry.is_object()) return std::nullopt;
    auto id = strict_json::req_integer<std::uint64_t>(entry, "achievementId");
    auto api_name = strict_json::req_text(entry, "apiName");
    if (!id || !api_name) return std::nullopt;
    StatsSiteEntry e{*id, std::nullopt};
    // Absent and null points both mean no points. Anything else must fit an unsigned 32-bit
    // integer, or the list is refused.
    if (const Json* points = strict_json::find(entry, "points"); points && !points->is_null()) {
      auto p = strict_json::integer<std::uint32_t>(*points, "points");
      if (!p) return std::nullopt;
      e.points = *p;
    }
    out.insert_or_assign(std::move(*api_name), e);
  }
  return out;
}

bool is_fresh(const AchievementWebData& data, std::chrono::steady_clock::time_point now) {
  // Data never fetched is stale. Otherwise the age must be below WEB_DATA_LIFETIME; an age equal
  // to it is stale too.
  if (!data.fetched_at) return false;
  if (now < *data.fetched_at) return true;  // a clock that reads earlier: no time passed
  return std::chrono::duration_cast<std::chrono::seconds>(now - *data.fetched_at) < WEB_DATA_LIFETIME;
}

std::string percentages_url(std::uint32_t app_id) {
  return endpoints::current().steam_api + "/ISteamUserStats/GetGlobalAchievementPercentagesForApp/v2/?gameid=" +
         std::to_string(app_id);
}

std::string site_entries_url(std::uint32_t app_id) {
  return endpoints::current().achievement_stats + "/api/apps/" + std::to_string(app_id) + "/achievements";
}

// Blocks the calling thread until the request ends, so coroutines run it on the blocking pool. A
// transport failure and a status outside 200 to 299 both give nullopt.
std::optional<std::string> fetch_text(const std::string& url) {
  http::Request req;
  req.url = url;
  auto r = steam_api::http_client().send(req);
  if (!r || r->status < 200 || r->status > 299) return std::nullopt;
  if (utf8::is_valid(r->body)) return std::move(r->body);
  return utf8::lossy(r->body);
}

namespace {

using Texts = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Both requests side by side, each on a thread of the blocking pool of its
// own. This coroutine runs on the I/O pool: what a coroutine on the
// blocking pool hands to that pool stays queued on its own thread and
// would run after it, one request after the other.
asio::awaitable<Texts> fetch_both(std::uint32_t app_id) {
  auto& rt = runtime::global();
  // A request that ends abnormally gives no text, like a failed one.
  const auto get = [](std::string url) {
    // The closure owns its URL because it runs on another thread after get has returned.
    return [url = std::move(url)]() -> std::optional<std::string> {
      try {
        return fetch_text(url);
      } catch (...) {
        return std::nullopt;
      }
    };
  };
  // Named, not temporaries inside the co_await (g++ 12 mishandles those).
  const auto get_percentages = get(percentages_url(app_id));
  const auto get_site_entries = get(site_entries_url(app_id));
  // The && resumes when both are done and yields the texts in operand order. An exception on one
  // side would cancel the other, so get turns exceptions into nullopt to let each request finish
  // on its own.
  auto [percent_text, site_text] =
      co_await (runtime::on_blocking_pool(rt, get_percentages) && runtime::on_blocking_pool(rt, get_site_entries));
  co_return Texts{std::move(percent_text), std::move(site_text)};
}

}  // namespace

// data and now are held by reference across the wait, so both must outlive the coroutine.
asio::awaitable<void> refresh(AchievementWebData& data, std::uint32_t app_id, const MonotonicNow& now) {
  if (is_fresh(data, now())) co_return;
  Texts texts;
  try {
    texts = co_await asio::co_spawn(runtime::global().io(), fetch_both(app_id), asio::use_awaitable);
  } catch (...) {
    // Nothing came back: both maps are empty for the day, as for failed requests.
  }
  // Taken after the wait, so the lifetime runs from the arrival of the answers. It is set after a
  // failure as well, which is what holds back the next attempt.
  data.fetched_at = now();
  auto percentages = texts.first ? read_percentages(*texts.first) : std::nullopt;
  auto entries = texts.second ? read_site_entries(*texts.second) : std::nullopt;
  // Values from an earlier fetch do not survive a failed one, but a failure of one source leaves
  // the other's new values intact.
  data.percentages = percentages ? std::move(*percentages) : std::unordered_map<std::string, float>{};
  data.site_entries = entries ? std::move(*entries) : std::unordered_map<std::string, StatsSiteEntry>{};
}

AchievementLinks links(std::uint32_t app_id, std::string_view api_name, std::string_view display_name,
                       const AchievementWebData& data, const std::optional<std::string>& steam_id) {
  const auto e = endpoints::current();
  const std::string app = std::to_string(app_id);
  AchievementLinks out;
  // A known site entry gives the achievement's own page; without one the guide link leads to a
  // page for the whole game.
  if (auto it = data.site_entries.find(std::string(api_name)); it != data.site_entries.end())
    out.guide = e.achievement_stats + "/apps/" + app + "/achievements/" + std::to_string(it->second.achievement_id);
  else
    out.guide = e.achievement_guides + "/steamgame/" + app;
  // A display name is free text and may hold '&', '#' or spaces, which unencoded would end or
  // split the query value.
  out.steam_guides = e.steam_community + "/app/" + app + "/guides/?searchText=" + query::percent_encode(display_name);
  // A Steam ID is digits; encoding keeps anything else from reaching past its path segment.
  if (steam_id)
    out.all = e.steam_community + "/profiles/" + query::percent_encode(*steam_id) + "/stats/" + app + "/achievements";
  else
    out.all = e.steam_community + "/stats/" + app + "/achievements";
  return out;
}

// Gives nullopt both for a missing icon and for a name that safe_icon_name refuses.
std::optional<std::string> icon_url(std::uint32_t app_id, const std::optional<std::string>& icon) {
  if (!icon || !safe_icon_name(*icon)) return std::nullopt;
  return endpoints::current().steam_media + "/steamcommunity/public/images/apps/" + std::to_string(app_id) + "/" +
         *icon;
}

}  // namespace qm::remote::achievements
