#pragma once
// What the whole group looks like right now: who is in a game, and the games
// the group's libraries have in common.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/game_cache.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "group/error.hpp"
#include "group/members.hpp"

namespace qm::group {

// A member who is in a game.
struct PlayingMember {
  std::string steam_id;
  std::optional<std::uint32_t> app_id;  // none for a game id that is not a 32-bit app id
  std::string game_name;                // "a game" when Steam gives no name

  bool operator==(const PlayingMember&) const = default;
};

// The members whose summary names a game, in the order Steam returned the
// summaries. Works from the stored group alone; an empty group needs no key.
std::expected<std::vector<PlayingMember>, GroupError> playing_members(db::Db& db);

// [{"steam_id", "app_id", "game_name"}, ...]
Json playing_members_json(const std::vector<PlayingMember>& members);

struct SharedGameOwner {
  std::string steam_id;
  std::uint32_t playtime_minutes = 0;

  bool operator==(const SharedGameOwner&) const = default;
};

struct SharedGame {
  std::uint32_t app_id = 0;
  std::string name;                     // as the first owner's list gives it
  std::optional<std::string> icon_url;  // the first owner's
  bool host_installed = false;
  std::uint32_t installed_count = 0;  // 1 when host_installed
  std::uint64_t total_playtime_minutes = 0;
  std::vector<SharedGameOwner> owners;  // in people order
  bool all_members_own = false;         // every loaded library has it

  bool operator==(const SharedGame&) const = default;
};

struct SharedGames {
  std::vector<SharedGame> games;
  std::vector<std::string> private_member_ids;  // libraries that failed to load or were empty
  std::int64_t generated_at = 0;
};

// One person's loaded library.
struct PersonGames {
  std::string steam_id;
  std::vector<db::CachedGame> games;  // never empty
};

// The shared games of the loaded people (in people order): one entry per app
// id with its owners, play time and flags, sorted stably by the Unicode lower
// case of the name (games created earlier first among equal names).
// `installed` holds the app ids the host has fully installed.
std::vector<SharedGame> combine_libraries(std::span<const PersonGames> people,
                                          const std::unordered_set<std::uint32_t>& installed);

// The host (signed-in user) and every member, each library loaded in turn
// (from the owned-games cache while it is young), and the installed-games
// scan taken once. A person whose library fails or is empty is listed among
// `private_member_ids` and is otherwise left out; only the host and the group
// reads can fail the call.
std::expected<SharedGames, GroupError> shared_games(db::Db& db, const NowFn& now);

// {"games", "private_member_ids", "generated_at"}; the texts move into the JSON.
Json shared_games_json(SharedGames shared);
// The same answer written straight to JSON text (byte for byte what
// dump_json makes of the tree).
std::string shared_games_text(const SharedGames& shared);

// The body of group_shared_games: the same answer as shared_games and
// shared_games_text make together, the young cached libraries combined while
// they are read.
// The answer is a raw JSON value (see raw_json), as the command hands it on.
std::expected<Json, GroupError> shared_games_answer(db::Db& db, const NowFn& now);

}  // namespace qm::group
