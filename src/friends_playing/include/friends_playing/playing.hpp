#pragma once
// Which online multiplayer games the people of a scope play now or played in
// the last two weeks, with what the user would need to join them: whether the
// game is owned, installed or waiting for an update, its price when it is not
// owned, and its download when it is not installed. Answers are kept in a
// process-wide cache for an hour per signed-in user, scope and people.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "friends_playing/download.hpp"
#include "friends_playing/people.hpp"
#include "metadata/rows.hpp"

namespace qm::friends_playing {

// A cached answer is served while now - fetched_at is below this.
inline constexpr std::int64_t RESULT_CACHE_SECS = 3600;
// A game counts as played recently while now - last_played is below this.
inline constexpr std::int64_t RECENT_SECS = 1209600;
// Owned-games fetches and download lookups in flight at a time.
inline constexpr std::size_t OWNED_GAMES_IN_FLIGHT = 4;
inline constexpr std::size_t DOWNLOADS_IN_FLIGHT = 4;
// The store categories that mean online play with others.
inline constexpr std::uint32_t ONLINE_MULTIPLAYER_CATEGORIES[] = {38, 36, 20, 27, 1, 9, 49};

struct PlayingFriend {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  std::optional<std::int64_t> last_played;
  std::uint32_t minutes_2weeks = 0;
  std::uint32_t playtime_minutes = 0;
  bool playing_now = false;

  bool operator==(const PlayingFriend&) const = default;
};

struct PlayingGame {
  std::uint32_t app_id = 0;
  std::string name;
  std::vector<PlayingFriend> friends;
  std::uint64_t minutes_2weeks = 0;
  bool owned = false;
  bool installed = false;
  bool update_pending = false;
  std::optional<db::AppMetadata> price;
  std::optional<PlayingDownload> download;
  std::optional<std::string> cover_url;
  std::optional<std::string> header_url;

  bool operator==(const PlayingGame&) const = default;
};

struct FriendsPlaying {
  std::vector<PlayingGame> games;
  std::uint64_t friend_count = 0;
  std::uint64_t hidden_count = 0;
  std::vector<std::string> hidden_names;
  std::uint64_t failed_friends = 0;
  std::int64_t fetched_at = 0;

  bool operator==(const FriendsPlaying&) const = default;
};

// {"games", "friend_count", "hidden_friends": {"count", "names"}, "failed_friends", "fetched_at"}.
Json to_json(const FriendsPlaying& answer);

// True when `category_ids` is a JSON array of unsigned 32-bit numbers holding
// one of ONLINE_MULTIPLAYER_CATEGORIES.
bool is_online_multiplayer(const std::optional<std::string>& category_ids);

using NowFn = std::function<std::int64_t()>;

// One answer of the view as the page receives it: its JSON text (written
// once, when it is computed, and shared by the result cache and every hit)
// and when it was computed.
struct Answer {
  std::int64_t fetched_at = 0;
  std::shared_ptr<const std::string> text;
};

// The whole view for `scope`; `force` skips only the result cache.
std::expected<Answer, FriendsPlayingError> friends_playing(db::Db& db, Scope scope, bool force, const NowFn& now);
std::expected<Answer, FriendsPlayingError> friends_playing(db::Db& db, Scope scope, bool force);

// Tests and benchmarks only: forgets every cached answer.
void reset_result_cache_for_tests();

}  // namespace qm::friends_playing
