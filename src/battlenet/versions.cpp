/*
 * Decides which installed games have an update waiting. Control runs from games_with_updates
 * through mark_updates into the cache, which on a miss calls its fetch function, by default
 * fetch_build_config; that forms the address, sends the request and reads the table. Failures
 * along this path end as an empty optional, and the cache stores those just like real answers. The
 * cache is the only shared state, and its mutex guards the map alone, so clock and fetch functions
 * may be called from several threads at once.
 */
#include "battlenet/versions.hpp"

#include "core/endpoints.hpp"
#include "core/utf8.hpp"
#include "steam_api/http_client.hpp"

namespace qm::battlenet {

namespace {

constexpr std::string_view REGION_PLACEHOLDER = "{region}";

// The cells of a line split at "|", each cut at its first "!".
std::vector<std::string_view> cells(std::string_view line) {
  // The cells are views into the line, so its text must outlive them. Empty cells are kept, since
  // columns are matched by position: "A!x|B||" gives "A", "B", "" and "".
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t bar = line.find('|', pos);
    std::string_view cell = line.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    if (auto bang = cell.find('!'); bang != std::string_view::npos) cell = cell.substr(0, bang);
    out.push_back(cell);
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return out;
}

std::optional<std::size_t> column(const std::vector<std::string_view>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return std::nullopt;
}

}  // namespace

std::string effective_region(std::string_view region) { return region.empty() ? std::string("us") : std::string(region); }

bool is_valid_region(std::string_view region) {
  if (region.size() < 2 || region.size() > 8) return false;
  for (char c : region)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool is_valid_version_uid(std::string_view uid) {
  if (uid.empty() || uid == "." || uid == "..") return false;
  for (char c : uid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> version_url(std::string_view pattern, std::string_view region, std::string_view uid) {
  // Checked before anything is built, so neither part can bring a slash or a dot segment into the
  // path.
  if (!is_valid_region(region) || !is_valid_version_uid(uid)) return std::nullopt;
  std::string base(pattern);
  // Only the first placeholder is replaced; a pattern without one gives the same address for every
  // region.
  if (auto at = base.find(REGION_PLACEHOLDER); at != std::string::npos) base.replace(at, REGION_PLACEHOLDER.size(), region);
  while (base.ends_with('/')) base.pop_back();
  return base + "/v2/products/" + std::string(uid) + "/versions";
}

std::optional<std::string> parse_version_table(std::string_view body, std::string_view region) {
  std::optional<std::vector<std::string_view>> header;
  std::optional<std::size_t> region_col;
  std::optional<std::size_t> config_col;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // One past the end stops the loop after a last line without a newline. A body ending in a
    // newline gets one more pass with an empty line, which is skipped.
    pos = nl == std::string_view::npos ? body.size() + 1 : nl + 1;

    if (line.starts_with("##") || utf8::trim(line).empty()) continue;
    auto row = cells(line);
    if (!header) {
      header = std::move(row);
      region_col = column(*header, "Region");
      config_col = column(*header, "BuildConfig");
      if (!region_col || !config_col) return std::nullopt;
      continue;
    }
    // A row too short to reach the region column is passed over, not an error.
    if (*region_col >= row.size() || row[*region_col] != region) continue;
    // The first row of the region decides; later rows are not searched when its cell is missing or
    // empty.
    if (*config_col >= row.size() || row[*config_col].empty()) return std::nullopt;
    return std::string(row[*config_col]);
  }
  return std::nullopt;
}

std::optional<std::string> fetch_build_config(std::string_view region, std::string_view uid,
                                              std::chrono::milliseconds timeout) {
  auto url = version_url(endpoints::current().battlenet_versions, region, uid);
  if (!url) return std::nullopt;
  http::Request req;
  req.url = std::move(*url);
  req.timeout = timeout;
  req.max_body_bytes = MAX_VERSIONS_BODY;
  auto resp = steam_api::http_client().send(req);
  if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
  // The views made while parsing point into this temporary string, which lives until the statement
  // ends; the result is a string of its own.
  return parse_version_table(utf8::lossy(resp->body), region);
}

VersionCache::VersionCache(Clock clock, Fetch fetch) : clock_(std::move(clock)), fetch_(std::move(fetch)) {}

std::optional<std::string> VersionCache::get(std::string_view region, std::string_view uid) {
  std::string key = std::string(region) + "/" + std::string(uid);
  {
    std::lock_guard l(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      // The cast drops fractions, so an age of 1799.9 s counts as 1799 and is still fresh.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - it->second.fetched);
      if (age < VERSION_CACHE_TTL) return it->second.answer;
    }
  }
  std::optional<std::string> answer;
  try {
    // Runs unlocked, so a slow request does not hold up look-ups of other keys.
    answer = fetch_(region, uid);
  } catch (...) {
    answer.reset();
  }
  std::lock_guard l(mutex_);
  // The clock is read after the fetch, so time spent waiting does not shorten the entry's life. A
  // failed fetch is stored too, and is not retried until it goes stale.
  entries_.insert_or_assign(std::move(key), Entry{clock_(), answer});
  return answer;
}

std::optional<VersionCache::Entry> VersionCache::entry(const std::string& key) const {
  std::lock_guard l(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

VersionCache& version_cache() {
  // Never deleted, so threads still running at process exit can go on using it.
  static VersionCache* cache = new VersionCache();  // lives as long as the process
  return *cache;
}

std::optional<std::string> remote_build_config(std::string_view region, std::string_view uid) {
  return version_cache().get(region, uid);
}

std::vector<BattlenetGame> mark_updates(std::vector<BattlenetGame> games, VersionCache& cache, std::stop_token stop,
                                        std::vector<std::string>* unanswered) {
  for (auto& g : games) {
    std::optional<std::string> remote;
    // After a stop the loop still runs to the end without asking, so the remaining uids reach
    // `unanswered`.
    if (!stop.stop_requested()) remote = cache.get(effective_region(g.region), g.uid);
    if (remote) g.update_pending = !g.build_config.empty() && g.build_config != *remote;
    else if (unanswered) unanswered->push_back(g.uid);
  }
  return games;
}

std::vector<BattlenetGame> games_with_updates(std::stop_token stop, std::vector<std::string>* unanswered) {
  std::vector<BattlenetGame> games;
  try {
    games = installed_games();
  } catch (...) {
    games.clear();
  }
  if (games.empty()) return games;
  return mark_updates(std::move(games), version_cache(), stop, unanswered);
}

}  // namespace qm::battlenet
