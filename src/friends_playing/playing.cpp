/*
 * Answers which online multiplayer games the people of a scope played lately or are in now, as
 * JSON text shared between calls. A call resolves the signed-in user and the people first, looks
 * for a stored answer under both, and otherwise runs compute, serialises the result and stores it.
 * compute narrows step by step: people to owned games, those to recent ones grouped by app id, and
 * the groups to games whose store categories qualify. Prices and downloads are looked up last, for
 * the games that remain.
 */
#include "friends_playing/playing.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "auth/user.hpp"
#include "core/clock.hpp"
#include "friends_playing/fan_out.hpp"
#include "group/steam.hpp"
#include "library/library.hpp"
#include "metadata/cache.hpp"
#include "metadata/region.hpp"
#include "steam_local/steam_local.hpp"
#include "steam_local/text.hpp"

namespace qm::friends_playing {

namespace {

// Scope, signed-in user, people.
using CacheKey = std::tuple<int, std::string, std::vector<std::string>>;

// The mutex is held only while the map is touched, not while an answer is computed. Two calls that
// miss together both compute, and the later one to finish is kept.
struct ResultCache {
  std::mutex m;
  std::map<CacheKey, Answer> entries;
};

ResultCache& result_cache() {
  static ResultCache cache;
  return cache;
}

// What the fan-out learned about one person; games is filled only for Kind::Games.
struct PersonOutcome {
  enum class Kind { Games, Hidden, Failed };
  Kind kind = Kind::Failed;
  std::vector<db::CachedGame> games;
};

struct Person {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  std::optional<std::uint32_t> playing;
  std::vector<db::CachedGame> games;
};

// The name comes from the first person found with the game, the owners from everyone who passes
// the filter in group_by_game.
struct Group {
  std::string name;
  std::vector<PlayingFriend> owners;
};

// Stable sort of `items` by the lower case of `key(item)`, after `before`.
template <class T, class Before, class Key>
void sort_with_lower_tail(std::vector<T>& items, Before before, Key key) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  // std::move is only a cast here: the item moves when the pair is built, after to_lower has read
  // its key. Each key is lowered once instead of on every comparison.
  for (auto& item : items) keyed.emplace_back(steam_local::text::to_lower(key(item)), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // The order is asked in both directions, and the lowered text decides only when neither item
    // goes first.
    if (before(a.second, b.second)) return true;
    if (before(b.second, a.second)) return false;
    return a.first < b.first;
  });
  items.clear();
  for (auto& [k, item] : keyed) items.push_back(std::move(item));
}

// Whoever is in the game now comes first, then more minutes in two weeks, then the name: a player
// with 5 minutes stands before a non-player with 300.
void sort_owners(std::vector<PlayingFriend>& owners) {
  if (owners.size() < 2) return;
  sort_with_lower_tail(
      owners,
      [](const PlayingFriend& a, const PlayingFriend& b) {
        if (a.playing_now != b.playing_now) return a.playing_now;
        return a.minutes_2weeks > b.minutes_2weeks;
      },
      [](const PlayingFriend& f) -> const std::string& { return f.persona_name; });
}

// Groups the recent games of the kept people by app id, in app id order.
std::map<std::uint32_t, Group> group_by_game(const std::vector<Person>& people, std::int64_t now) {
  std::map<std::uint32_t, Group> groups;
  for (const auto& p : people) {
    for (const auto& g : p.games) {
      const bool playing = p.playing && *p.playing == g.app_id;
      // A missing last_played is not recent, and neither is a game last played exactly RECENT_SECS
      // ago.
      const bool recent = g.last_played && now - *g.last_played < RECENT_SECS;
      // One of three signs keeps a game: minutes in two weeks, a recent last_played, or being in
      // it now. The loop walks owned games, so a person playing an app absent from their list adds
      // no entry for it.
      if (g.playtime_2weeks == 0 && !recent && !playing) continue;
      auto [it, added] = groups.try_emplace(g.app_id);
      if (added) it->second.name = g.name;
      it->second.owners.push_back(
          PlayingFriend{p.steam_id, p.persona_name, p.avatar_url, g.last_played, g.playtime_2weeks,
                        g.playtime_minutes, playing});
    }
  }
  for (auto& [id, group] : groups) sort_owners(group.owners);
  return groups;
}

std::expected<std::string, FriendsPlayingError> current_user_id(db::Db& db) {
  auto user = db::load_current_user(db);
  if (!user) return std::unexpected(FriendsPlayingError::database(std::move(user.error())));
  if (!*user) return std::unexpected(FriendsPlayingError::not_signed_in());
  return std::move((*user)->steam_id);
}

// A hit shares the stored text: nothing is copied or written again.
std::optional<Answer> cached(const CacheKey& key, std::int64_t now) {
  auto& cache = result_cache();
  std::lock_guard l(cache.m);
  auto it = cache.entries.find(key);
  // Age counts from fetched_at, taken before the work began, and an entry aged exactly
  // RESULT_CACHE_SECS is already stale. It stays in the map until the same key is stored again.
  if (it == cache.entries.end() || now - it->second.fetched_at >= RESULT_CACHE_SECS) return std::nullopt;
  return it->second;
}

void remember(CacheKey key, const Answer& answer) {
  auto& cache = result_cache();
  std::lock_guard l(cache.m);
  cache.entries.insert_or_assign(std::move(key), answer);
}

// Builds the answer without touching the result cache. A failure of the key, the summaries or the
// store details ends it with an error; a failure for one person, the user's own games or the
// prices only leaves a gap.
std::expected<FriendsPlaying, FriendsPlayingError> compute(db::Db& db, const std::vector<std::string>& people,
                                                           const std::string& user_id, Scope scope,
                                                           std::int64_t fetched_at, const NowFn& now) {
  FriendsPlaying answer;
  answer.fetched_at = fetched_at;
  // The metadata calls all get the one moment the answer carries, however long the requests take.
  // The download estimates get the caller's clock instead.
  const NowFn at = [fetched_at] { return fetched_at; };
  // Counts everyone asked about, including those who later turn out hidden or failed.
  answer.friend_count = people.size();
  if (people.empty()) return answer;

  auto key = require_api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto summaries = group::fetch_player_summaries(*key, people);
  if (!summaries) return std::unexpected(FriendsPlayingError::steam_api(std::move(summaries.error())));
  // The pointers lead into summaries, which must stay unchanged until the outcomes are joined
  // below.
  std::unordered_map<std::string, const steam_api::PlayerSummary*> summary_of;
  std::unordered_map<std::string, std::uint32_t> playing_of;
  for (const auto& s : *summaries) {
    summary_of[s.steamid] = &s;
    // If an id comes twice, the later summary wins in full: when it names no app, the erase drops
    // the app noted from the earlier one.
    if (auto p = playing_app_id(s)) playing_of[s.steamid] = p->app_id;
    else playing_of.erase(s.steamid);
  }

  // Owned games of every person, at most OWNED_GAMES_IN_FLIGHT at a time.
  auto outcomes = run_bounded<PersonOutcome>(people.size(), OWNED_GAMES_IN_FLIGHT, [&](std::size_t i) {
    auto owned = library::load_owned_games(db, people[i], false);
    if (!owned) return PersonOutcome{PersonOutcome::Kind::Failed, {}};
    // A successful reply without games is taken as a hidden library.
    if (owned->games.empty()) return PersonOutcome{PersonOutcome::Kind::Hidden, {}};
    return PersonOutcome{PersonOutcome::Kind::Games, std::move(owned->games)};
  });

  std::vector<Person> kept;
  std::vector<std::string> hidden;
  for (auto& [i, outcome] : outcomes) {
    Person p;
    // i is the index into people, which ties an outcome to its person.
    p.steam_id = people[i];
    if (auto s = summary_of.find(p.steam_id); s != summary_of.end()) {
      p.persona_name = s->second->personaname;
      p.avatar_url = s->second->avatarfull;
    } else {
      // Without a summary the Steam ID stands in for the name and the avatar stays empty.
      p.persona_name = p.steam_id;
    }
    if (auto g = playing_of.find(p.steam_id); g != playing_of.end()) p.playing = g->second;
    switch (outcome.kind) {
      case PersonOutcome::Kind::Hidden:
        ++answer.hidden_count;
        hidden.push_back(std::move(p.persona_name));
        break;
      case PersonOutcome::Kind::Failed:
        ++answer.failed_friends;
        break;
      case PersonOutcome::Kind::Games:
        p.games = std::move(outcome.games);
        kept.push_back(std::move(p));
        break;
    }
  }
  sort_with_lower_tail(hidden, [](const std::string&, const std::string&) { return false; },
                       [](const std::string& s) -> const std::string& { return s; });
  // Names go out for the group only; for friends the answer carries just the count.
  if (scope == Scope::Group) answer.hidden_names = std::move(hidden);

  auto groups = group_by_game(kept, fetched_at);
  kept.clear();

  // Store details: the cached rows, the missing ones fetched, then all read.
  std::vector<std::uint32_t> app_ids;
  app_ids.reserve(groups.size());
  for (const auto& [id, g] : groups) app_ids.push_back(id);
  auto split = metadata::cached_rows_and_missing_ids(db, app_ids, at);
  if (!split) return std::unexpected(FriendsPlayingError::metadata(metadata::MetadataError::database(split.error())));
  if (!split->missing.empty()) {
    auto ensured = metadata::ensure_app_metadata(db, split->missing, at);
    if (!ensured) return std::unexpected(FriendsPlayingError::metadata(std::move(ensured.error())));
  }
  auto rows = db::load_app_metadata(db, app_ids);
  if (!rows) return std::unexpected(FriendsPlayingError::database(std::move(rows.error())));
  std::unordered_map<std::uint32_t, const db::AppMetadata*> meta;
  for (const auto& r : *rows) meta[r.app_id] = &r;

  // The user's own games (a failure counts as owning nothing) and this machine's installs.
  std::set<std::uint32_t> owned;
  if (auto mine = library::load_owned_games(db, user_id, false))
    for (const auto& g : mine->games) owned.insert(g.app_id);
  std::unordered_map<std::uint32_t, bool> installed;
  for (const auto& g : steam_local::scan_installed_games()) {
    // Bit value 2 means an update is waiting: flags 6 (4 + 2) give true, flags 4 give false. With
    // the bit set a game counts as installed even if fully_installed is false.
    const bool update = (g.state_flags & 2) != 0;
    if (g.fully_installed || update) installed[g.app_id] = update;
  }

  for (auto& [id, group] : groups) {
    auto m = meta.find(id);
    // Games without a stored row or a qualifying category drop out here, before prices and
    // downloads are asked for.
    if (m == meta.end() || !is_online_multiplayer(m->second->category_ids)) continue;
    PlayingGame game;
    game.app_id = id;
    // Name and owners are moved out of the group, so the minutes below are summed from
    // game.friends.
    game.name = std::move(group.name);
    game.friends = std::move(group.owners);
    for (const auto& f : game.friends) game.minutes_2weeks += f.minutes_2weeks;
    game.owned = owned.contains(id);
    if (auto it = installed.find(id); it != installed.end()) {
      game.installed = true;
      game.update_pending = it->second;
    }
    game.cover_url = m->second->cover_url;
    game.header_url = m->second->header_url;
    answer.games.push_back(std::move(game));
  }
  // More friends first, then more minutes together, then the name: 3 friends with 10 minutes stand
  // before 2 with 900. Full ties keep app id order, since groups is an ordered map.
  sort_with_lower_tail(
      answer.games,
      [](const PlayingGame& a, const PlayingGame& b) {
        if (a.friends.size() != b.friends.size()) return a.friends.size() > b.friends.size();
        return a.minutes_2weeks > b.minutes_2weeks;
      },
      [](const PlayingGame& g) -> const std::string& { return g.name; });

  // Prices of the games the user does not own; a failure leaves every price null.
  std::vector<std::uint32_t> unowned;
  for (const auto& g : answer.games)
    if (!g.owned) unowned.push_back(g.app_id);
  if (!unowned.empty()) {
    const auto region = metadata::price_region(db, at);
    if (auto prices = metadata::refresh_prices(db, unowned, region, at)) {
      std::unordered_map<std::uint32_t, db::AppMetadata*> by_id;
      for (auto& r : *prices) by_id[r.app_id] = &r;
      // An app id occurs once in answer.games, so a row can be moved out without another game
      // missing it.
      for (auto& g : answer.games)
        if (!g.owned)
          if (auto it = by_id.find(g.app_id); it != by_id.end()) g.price = std::move(*it->second);
    }
  }

  // Downloads of the games not installed or waiting for an update.
  std::vector<std::uint32_t> to_estimate;
  // The same condition hands out the results below, so an installed game with no update waiting
  // keeps an empty download.
  for (const auto& g : answer.games)
    if (!g.installed || g.update_pending) to_estimate.push_back(g.app_id);
  auto downloads = run_bounded<PlayingDownload>(to_estimate.size(), DOWNLOADS_IN_FLIGHT, [&](std::size_t i) {
    return download_for_app(db, to_estimate[i], now);
  });
  std::unordered_map<std::uint32_t, PlayingDownload> download_of;
  for (auto& [i, d] : downloads) download_of[to_estimate[i]] = d;
  for (auto& g : answer.games)
    if (!g.installed || g.update_pending)
      if (auto it = download_of.find(g.app_id); it != download_of.end()) g.download = it->second;
  return answer;
}

Json friend_json(const PlayingFriend& f) {
  Json j = Json::object();
  j["steam_id"] = f.steam_id;
  j["persona_name"] = f.persona_name;
  j["avatar_url"] = f.avatar_url;
  j["last_played"] = f.last_played ? Json(*f.last_played) : Json(nullptr);
  j["minutes_2weeks"] = f.minutes_2weeks;
  j["playtime_minutes"] = f.playtime_minutes;
  j["playing_now"] = f.playing_now;
  return j;
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// True when the text is a JSON array of 32-bit ids and at least one is in
// ONLINE_MULTIPLAYER_CATEGORIES. One bad element rejects the whole list, even after a match, so
// the loop does not stop at the first hit: a matching id followed by -1 gives false.
bool is_online_multiplayer(const std::optional<std::string>& category_ids) {
  if (!category_ids) return false;
  auto parsed = parse_json(*category_ids);
  if (!parsed || !parsed->is_array()) return false;
  bool found = false;
  for (const auto& v : *parsed) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
    const auto n = v.get<std::uint64_t>();
    // 4294967295 is the largest id accepted; 4294967296 makes the list invalid.
    if (n > 0xFFFFFFFFull) return false;
    for (auto c : ONLINE_MULTIPLAYER_CATEGORIES)
      if (c == n) found = true;
  }
  return found;
}

// Absent prices, downloads and image links are written as null, so each game has the same keys.
Json to_json(const FriendsPlaying& answer) {
  Json games = Json::array();
  for (const auto& g : answer.games) {
    Json j = Json::object();
    j["app_id"] = g.app_id;
    j["name"] = g.name;
    Json friends = Json::array();
    for (const auto& f : g.friends) friends.push_back(friend_json(f));
    j["friends"] = std::move(friends);
    j["minutes_2weeks"] = g.minutes_2weeks;
    j["owned"] = g.owned;
    j["installed"] = g.installed;
    j["update_pending"] = g.update_pending;
    if (g.price) {
      Json price;
      metadata::write_app_metadata_json(*g.price, price);
      j["price"] = std::move(price);
    } else {
      j["price"] = nullptr;
    }
    j["download"] = g.download ? to_json(*g.download) : Json(nullptr);
    j["cover_url"] = text_or_null(g.cover_url);
    j["header_url"] = text_or_null(g.header_url);
    games.push_back(std::move(j));
  }
  Json out = Json::object();
  out["games"] = std::move(games);
  out["friend_count"] = answer.friend_count;
  Json hidden = Json::object();
  hidden["count"] = answer.hidden_count;
  hidden["names"] = answer.hidden_names;
  out["hidden_friends"] = std::move(hidden);
  out["failed_friends"] = answer.failed_friends;
  out["fetched_at"] = answer.fetched_at;
  return out;
}

// The people are loaded even when a stored answer exists, because they are part of its key. force
// skips only the lookup: the new answer is still stored for later calls. Errors are returned and
// not stored.
std::expected<Answer, FriendsPlayingError> friends_playing(db::Db& db, Scope scope, bool force, const NowFn& now) {
  auto user_id = current_user_id(db);
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  auto people = load_people(db, scope);
  if (!people) return std::unexpected(std::move(people.error()));

  // load_people returns a sorted, unique list, so the same people give the same key, and adding or
  // removing one leads to a fresh answer.
  CacheKey key{scope == Scope::Group ? 0 : 1, *user_id, *people};
  if (!force)
    if (auto hit = cached(key, now())) return std::move(*hit);

  const std::int64_t fetched_at = now();
  auto computed = compute(db, *people, *user_id, scope, fetched_at, now);
  if (!computed) return std::unexpected(std::move(computed.error()));
  // The text is serialised once and held as a shared constant, so later hits reuse it.
  Answer answer{fetched_at, std::make_shared<const std::string>(dump_json(to_json(*computed)))};
  remember(std::move(key), answer);
  return answer;
}

std::expected<Answer, FriendsPlayingError> friends_playing(db::Db& db, Scope scope, bool force) {
  return friends_playing(db, scope, force, [] { return clock::unix_now_secs(); });
}

void reset_result_cache_for_tests() {
  auto& cache = result_cache();
  std::lock_guard l(cache.m);
  cache.entries.clear();
}

}  // namespace qm::friends_playing
