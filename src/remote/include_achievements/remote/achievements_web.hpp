#pragma once
// What the web adds to an unlocked achievement: the share of all players
// who hold it (Steam's Web API), its points and page on the achievements
// statistics site, three guide links and its icon's URL.
//
// The feed keeps one `AchievementWebData` per app; `refresh` brings it up
// to date at most once per 24 hours, sending both requests at once on the
// shared HTTP client. A failed or invalid reply is an empty map until the
// next refresh.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "remote/records.hpp"

namespace qm::remote::achievements {

// How long fetched web data stays in use.
inline constexpr std::chrono::seconds WEB_DATA_LIFETIME{86400};

struct StatsSiteEntry {
  std::uint64_t achievement_id = 0;
  std::optional<std::uint32_t> points;
  bool operator==(const StatsSiteEntry&) const = default;
};

struct AchievementWebData {
  std::unordered_map<std::string, float> percentages;         // by api name
  std::unordered_map<std::string, StatsSiteEntry> site_entries;  // by api name
  std::optional<std::chrono::steady_clock::time_point> fetched_at;
};

// The two replies read strictly; none when the text is not a valid reply.
std::optional<std::unordered_map<std::string, float>> read_percentages(std::string_view text);
std::optional<std::unordered_map<std::string, StatsSiteEntry>> read_site_entries(std::string_view text);

// True when fetched data is still in use at `now` (fewer than 86,400 whole
// seconds since the fetch; a clock that reads earlier counts as none).
bool is_fresh(const AchievementWebData& data, std::chrono::steady_clock::time_point now);

// The request URLs for one app.
std::string percentages_url(std::uint32_t app_id);
std::string site_entries_url(std::uint32_t app_id);

// A GET on the shared client: the body (UTF-8, invalid sequences replaced)
// when answered with a 2xx status and read whole, else none. Blocking.
std::optional<std::string> fetch_text(const std::string& url);

// The monotonic clock the refresh reads (the steady clock; tests set their own).
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// Brings `data` up to date unless it is fresh: both requests on the
// blocking pool side by side, both awaited.
boost::asio::awaitable<void> refresh(AchievementWebData& data, std::uint32_t app_id, const MonotonicNow& now);

// Links of one achievement (app id, api name, display name), given the
// app's web data and the signed-in user's Steam ID when there is one.
AchievementLinks links(std::uint32_t app_id, std::string_view api_name, std::string_view display_name,
                       const AchievementWebData& data, const std::optional<std::string>& steam_id);

// The icon's URL on Steam's image host: only for a file name made of ASCII
// letters, digits, ".", "_" and "-" that is not "." or "..".
std::optional<std::string> icon_url(std::uint32_t app_id, const std::optional<std::string>& icon);

}  // namespace qm::remote::achievements
