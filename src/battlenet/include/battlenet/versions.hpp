#pragma once
// Which installed Battle.net games have an update waiting: the version
// service publishes, per product and region, the build configuration that the
// launcher would install now; a game whose installed build configuration
// differs from it has an update pending. Answers are kept in one
// process-wide cache for 1800 s, so the page and the update watcher together
// ask at most once per region and product in that time. Nothing here fails
// toward the caller: a lookup that goes wrong is an absent answer.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "battlenet/battlenet.hpp"

namespace qm::battlenet {

// How long one answer of the version service (also an absent one) is used.
inline constexpr std::chrono::seconds VERSION_CACHE_TTL{1800};
// Largest versions table read; a longer body is an absent answer.
inline constexpr std::size_t MAX_VERSIONS_BODY = 1u << 20;

// The region a game is looked up with: its own, or "us" when it has none.
std::string effective_region(std::string_view region);

// 2 to 8 ASCII lower-case letters.
bool is_valid_region(std::string_view region);
// One or more of A-Z, a-z, 0-9, ".", "_", "-", and neither "." nor "..".
bool is_valid_version_uid(std::string_view uid);

// The address of a product's versions table: `pattern` (the endpoint, with
// "{region}" standing for the region) followed by "/v2/products/<uid>/versions".
// None when the address cannot be formed: a region or uid outside the forms
// above.
std::optional<std::string> version_url(std::string_view pattern, std::string_view region, std::string_view uid);

// The build configuration a versions table gives for `region`: the
// "BuildConfig" cell of the first row whose "Region" cell is exactly the
// region. Lines starting with "##" and blank lines are skipped, the first
// other line is the header, cells are split at "|" and cut at their first
// "!". None without a header, without either column, without a row for the
// region, or when that row's cell is missing or empty.
std::optional<std::string> parse_version_table(std::string_view body, std::string_view region);

// Asks the version service (the endpoint in force, through the shared HTTP
// client) for a product's build configuration in a region. None for an
// address that cannot be formed, a failed send, a status outside 2xx, a body
// over MAX_VERSIONS_BODY, or a table without the answer. `timeout` bounds
// the whole request (the shared client's own limit is 10 s as well).
inline constexpr std::chrono::milliseconds VERSIONS_TIMEOUT{10000};
std::optional<std::string> fetch_build_config(std::string_view region, std::string_view uid,
                                              std::chrono::milliseconds timeout = VERSIONS_TIMEOUT);

// Answers by "<region>/<uid>", each kept for VERSION_CACHE_TTL from the time
// it was fetched (age in whole seconds: 1799 is fresh, 1800 is stale). The
// lock is held for one look-up or one store, never during a fetch; two
// callers that miss together both fetch, and the later store wins.
class VersionCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Fetch = std::function<std::optional<std::string>(std::string_view region, std::string_view uid)>;

  explicit VersionCache(Clock clock = &std::chrono::steady_clock::now,
                        Fetch fetch = [](std::string_view r, std::string_view u) { return fetch_build_config(r, u); });

  std::optional<std::string> get(std::string_view region, std::string_view uid);

  // The entry of a key, for tests: (fetched at, answer).
  struct Entry {
    std::chrono::steady_clock::time_point fetched;
    std::optional<std::string> answer;
  };
  std::optional<Entry> entry(const std::string& key) const;

 private:
  Clock clock_;
  Fetch fetch_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide cache, created empty on first use.
VersionCache& version_cache();

// The published build configuration of `uid` in `region`, through the
// process-wide cache.
std::optional<std::string> remote_build_config(std::string_view region, std::string_view uid);

// Sets `update_pending` of each game, in order, one look-up at a time: true
// exactly when the game's build configuration is not empty and differs byte
// for byte from the published one; an absent answer leaves it false. A stop
// request ends the look-ups; the games not yet looked at keep false. The
// uids whose answer stayed unknown (absent, or not asked for) are added to
// `unanswered` when given.
std::vector<BattlenetGame> mark_updates(std::vector<BattlenetGame> games, VersionCache& cache,
                                        std::stop_token stop = {}, std::vector<std::string>* unanswered = nullptr);

// The installed games with `update_pending` set. No games, no requests.
std::vector<BattlenetGame> games_with_updates(std::stop_token stop = {},
                                              std::vector<std::string>* unanswered = nullptr);

}  // namespace qm::battlenet
