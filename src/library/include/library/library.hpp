#pragma once
// The owned games of a Steam account, cached per SteamID64 in `game_cache`.
//
// A cached list younger than CACHE_MAX_AGE_SECS answers without asking
// Steam (unless a refresh is forced); otherwise the list is fetched and the
// account's rows are replaced as a whole in one transaction. When the fetch
// fails, cached rows of any age stand in ("stale_cache").
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/user.hpp"
#include "library/game_cache.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "steam_api/error.hpp"

namespace qm::library {

inline constexpr std::int64_t CACHE_MAX_AGE_SECS = 3600;

struct LibraryError {
  enum class Kind { NotSignedIn, NoApiKey, SteamApi, Database, KeyStore };
  using Detail = std::variant<std::monostate, steam_api::SteamApiError, db::DbError, key_store::KeyStoreError>;
  Kind kind = Kind::Database;
  Detail detail;

  static LibraryError not_signed_in() { return {Kind::NotSignedIn, std::monostate{}}; }
  static LibraryError no_api_key() { return {Kind::NoApiKey, std::monostate{}}; }
  static LibraryError steam_api(steam_api::SteamApiError e) { return {Kind::SteamApi, std::move(e)}; }
  static LibraryError database(db::DbError e) { return {Kind::Database, std::move(e)}; }
  static LibraryError key_store(key_store::KeyStoreError e) { return {Kind::KeyStore, std::move(e)}; }
};

// "not_signed_in", "no_api_key", the Steam Web API code, "db_error" or "key_store_error".
std::string_view error_code(const LibraryError& e);
inline std::string_view code(const LibraryError& e) { return error_code(e); }

enum class Source { Fresh, Cache, StaleCache };
// "fresh", "cache" or "stale_cache".
std::string_view source_name(Source s);

struct OwnedGames {
  std::vector<db::CachedGame> games;
  std::int64_t fetched_at = 0;
  Source source = Source::Fresh;
};

// One game of the GetOwnedGames reply.
struct OwnedGame {
  std::uint32_t appid = 0;
  std::string name;
  std::uint32_t playtime_forever = 0;
  std::string img_icon_url;
  std::int64_t rtime_last_played = 0;
  std::uint32_t playtime_2weeks = 0;
};

// The reply's "response": the game count (none for hidden game details) and the games.
struct OwnedGamesFull {
  std::optional<std::uint32_t> game_count;
  std::vector<OwnedGame> games;
};

// Decodes {"response":{"game_count"?, "games"?:[...]}}; undecodable: network kind.
std::expected<OwnedGamesFull, steam_api::SteamApiError> decode_owned_games(const Json& reply);

// The icon URL on Steam's media server; none for an empty hash.
std::optional<std::string> icon_url(std::uint32_t app_id, std::string_view icon_hash);

// The current Unix time; tests pass a clock of their own.
using NowFn = std::function<std::int64_t()>;

// The owned games of `steam_id`, from the cache or from Steam (see above).
// Records nothing in the error log.
std::expected<OwnedGames, LibraryError> load_owned_games(db::Db& db, const std::string& steam_id, bool force_refresh,
                                                         const NowFn& now);
std::expected<OwnedGames, LibraryError> load_owned_games(db::Db& db, const std::string& steam_id, bool force_refresh);

// When load_owned_games(db, steam_id, false, now) would answer from a young
// cache, hands its games to `visit` as they are read (in the same order, with
// the same strict reads; the views hold during the call only) and answers
// true; answers false, having visited nothing, when it would ask Steam. A
// failed read (possibly part way) is the error load_owned_games fails with.
std::expected<bool, db::DbError> visit_young_cache(db::Db& db, const std::string& steam_id, const NowFn& now,
                                                   const std::function<void(const db::CachedGameView&)>& visit);

// Adds a first-seen date for each app id that has none: 0 when the table is
// still empty, else `now`. One transaction; a failure is dropped.
void record_first_seen(db::Db& db, const std::vector<std::uint32_t>& app_ids, std::int64_t now);

// {"games": [...], "fetched_at", "source"}, keys in this order.
Json owned_games_json(OwnedGames owned);

// The same answer as owned_games_json, written straight to JSON text
// (byte for byte what dump_json makes of the tree).
std::string owned_games_text(const OwnedGames& owned);

// The body of `library_get` short of the error log: the signed-in user's
// games (first-seen dates recorded) as owned_games_json writes them.
std::expected<Json, LibraryError> library_for_current_user(db::Db& db, bool force_refresh, const NowFn& now);
// The same answer as JSON text (see owned_games_text).
std::expected<std::string, LibraryError> library_text_for_current_user(db::Db& db, bool force_refresh,
                                                                        const NowFn& now);
// The same answer as a raw JSON value (see raw_json), as the command hands it on.
std::expected<Json, LibraryError> library_answer_for_current_user(db::Db& db, bool force_refresh, const NowFn& now);

}  // namespace qm::library
