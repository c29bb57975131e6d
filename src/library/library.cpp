#include "library/library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "steam_api/decode.hpp"
#include "steam_api/web_api.hpp"

namespace qm::library {

namespace {

std::expected<OwnedGame, steam_api::SteamApiError> decode_game(const Json& j) {
  if (!j.is_object()) return std::unexpected(steam_api::SteamApiError::network("undecodable reply: a game is not an object"));
  namespace d = steam_api::decode;
  QM_TRY(appid, d::u32(j, "appid"));
  QM_TRY(name, d::opt_text(j, "name"));
  QM_TRY(playtime, d::opt_u32(j, "playtime_forever"));
  QM_TRY(icon, d::opt_text(j, "img_icon_url"));
  QM_TRY(last_played, d::opt_i64(j, "rtime_last_played"));
  QM_TRY(two_weeks, d::opt_u32(j, "playtime_2weeks"));
  return OwnedGame{appid, name.value_or(""), playtime.value_or(0), icon.value_or(""), last_played.value_or(0),
                   two_weeks.value_or(0)};
}

std::expected<std::optional<std::int64_t>, db::DbError> cached_max_fetched_at(db::Db& db, const std::string& steam_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare_cached("SELECT MAX(fetched_at) FROM game_cache WHERE steam_id = ?");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, steam_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return st->col_opt_i64(0);
}

// True while a list fetched at `fetched_at` is young at `now`. A time in the
// future is young; a difference too large for 64 bits is old.
bool young(std::int64_t now, std::int64_t fetched_at) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, fetched_at, &age)) return fetched_at > now;
  return age < CACHE_MAX_AGE_SECS;
}

std::expected<void, db::DbError> rewrite_cache(db::Db& db, const std::string& steam_id,
                                               const std::vector<db::CachedGame>& games) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::begin(**conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = (*conn)->execute("DELETE FROM game_cache WHERE steam_id = ?", steam_id); !r) return r;
  auto insert = (*conn)->prepare(
      "INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
      "playtime_2weeks) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return std::unexpected(insert.error());
  for (const auto& g : games) {
    if (auto r = insert->reset(); !r) return r;
    if (auto r = insert->bind_all(steam_id, g.app_id, g.name, g.playtime_minutes, g.icon_url, g.fetched_at,
                                  g.last_played, g.playtime_2weeks);
        !r)
      return r;
    if (auto r = insert->run(); !r) return r;
  }
  return tx->commit();
}

}  // namespace

std::string_view error_code(const LibraryError& e) {
  switch (e.kind) {
    case LibraryError::Kind::NotSignedIn: return "not_signed_in";
    case LibraryError::Kind::NoApiKey: return "no_api_key";
    case LibraryError::Kind::SteamApi:
      if (auto* s = std::get_if<steam_api::SteamApiError>(&e.detail)) return steam_api::code(*s);
      return "network_error";
    case LibraryError::Kind::Database: return "db_error";
    case LibraryError::Kind::KeyStore: return "key_store_error";
  }
  return "db_error";
}

std::string_view source_name(Source s) {
  switch (s) {
    case Source::Fresh: return "fresh";
    case Source::Cache: return "cache";
    case Source::StaleCache: return "stale_cache";
  }
  return "fresh";
}

std::expected<OwnedGamesFull, steam_api::SteamApiError> decode_owned_games(const Json& reply) {
  namespace d = steam_api::decode;
  QM_TRY(response, d::object_member(reply, "response"));
  QM_TRY(count, d::opt_u32(*response, "game_count", /*null_is_absent=*/true));
  QM_TRY(list, d::opt_array_member(*response, "games"));
  OwnedGamesFull out;
  out.game_count = count;
  if (list) {
    out.games.reserve(list->size());
    for (const Json& item : *list) {
      QM_TRY(game, decode_game(item));
      out.games.push_back(std::move(game));
    }
  }
  return out;
}

std::optional<std::string> icon_url(std::uint32_t app_id, std::string_view icon_hash) {
  // The hash becomes part of a URL path: only hex digits are a hash.
  if (icon_hash.empty() || !std::ranges::all_of(icon_hash, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) return std::nullopt;
  return fmt::format("{}/steamcommunity/public/images/apps/{}/{}.jpg", endpoints::current().steam_media, app_id,
                     icon_hash);
}

std::expected<OwnedGames, LibraryError> load_owned_games(db::Db& db, const std::string& steam_id, bool force_refresh,
                                                         const NowFn& now) {
  // What the cache holds, and when it was written.
  auto cached = db::load_game_cache(db, steam_id);
  if (!cached) return std::unexpected(LibraryError::database(cached.error()));
  auto max_fetched = cached_max_fetched_at(db, steam_id);
  if (!max_fetched) return std::unexpected(LibraryError::database(max_fetched.error()));

  // A young cache answers without Steam (and without the key).
  if (*max_fetched && !force_refresh && !cached->empty() && young(now(), **max_fetched))
    return OwnedGames{std::move(*cached), **max_fetched, Source::Cache};

  // Past this point Steam is asked, which needs the key.
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(LibraryError::key_store(key.error()));
  if (!*key) return std::unexpected(LibraryError::no_api_key());

  // The fetch; on failure cached rows of any age stand in.
  auto fetched = [&]() -> std::expected<OwnedGamesFull, steam_api::SteamApiError> {
    auto reply = steam_api::get_json("IPlayerService/GetOwnedGames/v1/", **key,
                                     {{"steamid", steam_id},
                                      {"include_appinfo", "1"},
                                      {"include_played_free_games", "1"},
                                      {"include_free_sub", "1"}});
    if (!reply) return std::unexpected(reply.error());
    return decode_owned_games(*reply);
  }();
  if (!fetched) {
    if (!cached->empty()) return OwnedGames{std::move(*cached), max_fetched->value_or(0), Source::StaleCache};
    return std::unexpected(LibraryError::steam_api(fetched.error()));
  }

  // Hidden game details (no count) leave an empty list.
  const std::int64_t fetched_at = now();
  std::vector<db::CachedGame> games;
  if (fetched->game_count) {
    games.reserve(fetched->games.size());
    // One row per app id: the first listing of a game holds.
    std::unordered_set<std::uint32_t> seen;
    for (const OwnedGame& g : fetched->games) {
      if (!seen.insert(g.appid).second) continue;
      db::CachedGame c;
      c.app_id = g.appid;
      c.name = g.name;
      c.playtime_minutes = g.playtime_forever;
      c.icon_url = icon_url(g.appid, g.img_icon_url);
      c.fetched_at = fetched_at;
      if (g.rtime_last_played >= 1) c.last_played = g.rtime_last_played;
      c.playtime_2weeks = g.playtime_2weeks;
      games.push_back(std::move(c));
    }
  }

  // Rewrite the cache with the fetched games.
  if (auto r = rewrite_cache(db, steam_id, games); !r) {
    // The transaction rolled back: the cached rows are as they were.
    if (!cached->empty()) return OwnedGames{std::move(*cached), max_fetched->value_or(0), Source::StaleCache};
    return std::unexpected(LibraryError::database(r.error()));
  }
  return OwnedGames{std::move(games), fetched_at, Source::Fresh};
}

std::expected<OwnedGames, LibraryError> load_owned_games(db::Db& db, const std::string& steam_id, bool force_refresh) {
  return load_owned_games(db, steam_id, force_refresh, &clock::unix_now_secs);
}

std::expected<bool, db::DbError> visit_young_cache(db::Db& db, const std::string& steam_id, const NowFn& now,
                                                   const std::function<void(const db::CachedGameView&)>& visit) {
  // The steps of load_owned_games for a young cache, the newest date first:
  // an old or missing cache is left to load_owned_games unread.
  auto max_fetched = cached_max_fetched_at(db, steam_id);
  if (!max_fetched) return std::unexpected(max_fetched.error());
  if (!*max_fetched || !young(now(), **max_fetched)) return false;
  bool any = false;
  auto read = db::visit_game_cache(db, steam_id, [&](const db::CachedGameView& g) {
    any = true;
    visit(g);
  });
  if (!read) return std::unexpected(read.error());
  return any;
}

namespace {

// The app ids known to have a first-seen date, kept with the connection:
// rows of game_first_seen are only ever added, so an id once found there (or
// written there) stays there, and a library whose games are all known needs
// no look-up at all. One bit per id up to LIMIT; larger ids are always looked
// up in the table.
struct KnownFirstSeen {
  static constexpr std::uint32_t LIMIT = 1u << 26;
  std::vector<std::uint64_t> bits;

  bool has(std::uint32_t id) const {
    const std::size_t word = id >> 6;
    return word < bits.size() && ((bits[word] >> (id & 63)) & 1) != 0;
  }
  void add(std::uint32_t id) {
    if (id >= LIMIT) return;
    const std::size_t word = id >> 6;
    if (word >= bits.size()) bits.resize(std::clamp<std::size_t>(bits.size() * 2, word + 1, LIMIT / 64));
    bits[word] |= std::uint64_t{1} << (id & 63);
  }
};

}  // namespace

void record_first_seen(db::Db& db, const std::vector<std::uint32_t>& app_ids, std::int64_t now) {
  auto conn = db.lock();
  if (!conn) return;
  auto& known_ids = (*conn)->memo<KnownFirstSeen>();
  std::vector<std::uint32_t> sorted;
  for (const auto id : app_ids)
    if (!known_ids.has(id)) sorted.push_back(id);
  if (sorted.empty()) return;
  auto tx = db::Transaction::begin(**conn);
  if (!tx) return;
  auto empty = (*conn)->prepare("SELECT NOT EXISTS (SELECT 1 FROM game_first_seen)");
  if (!empty) return;
  auto row = empty->step();
  if (!row || !*row) return;
  auto is_empty = empty->col_i64(0);
  if (!is_empty) return;
  const std::int64_t first_seen = *is_empty != 0 ? 0 : now;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // The ids already recorded are read in one pass over their range of the
  // table (far cheaper than a look-up per id); only the others are written.
  std::vector<std::uint32_t> missing;
  {
    auto known = (*conn)->prepare("SELECT app_id FROM game_first_seen WHERE app_id BETWEEN ? AND ? ORDER BY app_id");
    if (!known || !known->bind_all(static_cast<std::int64_t>(sorted.front()), static_cast<std::int64_t>(sorted.back())))
      return;
    auto next = sorted.begin();
    for (;;) {
      auto more = known->step();
      if (!more) return;
      if (!*more) break;
      auto id = known->col_i64(0);
      if (!id) return;
      for (; next != sorted.end() && static_cast<std::int64_t>(*next) < *id; ++next) missing.push_back(*next);
      if (next != sorted.end() && static_cast<std::int64_t>(*next) == *id) ++next;
    }
    missing.insert(missing.end(), next, sorted.end());
  }
  if (!missing.empty()) {
    // One statement walks the list of the others (a JSON array) inside SQLite.
    std::string list;
    list.reserve(missing.size() * 11 + 2);
    list += '[';
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i) list += ',';
      json_text::append_int(list, missing[i]);
    }
    list += ']';
    auto insert = (*conn)->prepare(
        "INSERT OR IGNORE INTO game_first_seen (app_id, first_seen) SELECT value, ? FROM json_each(?)");
    if (!insert || !insert->bind_all(first_seen, list) || !insert->run()) return;
  }
  if (!tx->commit()) return;
  // Every id looked at now has its row: the ones found and the ones written.
  for (const auto id : sorted) known_ids.add(id);
}

Json owned_games_json(OwnedGames owned) {
  Json games = Json::array();
  auto& list = games.get_ref<Json::array_t&>();
  list.reserve(owned.games.size());
  for (auto& g : owned.games) {
    // Members go straight into the object's storage, in order: the keys are distinct.
    Json o = Json::object();
    auto& members = o.get_ref<Json::object_t&>();
    members.reserve(7);
    members.emplace_back("app_id", g.app_id);
    members.emplace_back("name", std::move(g.name));
    members.emplace_back("playtime_minutes", g.playtime_minutes);
    members.emplace_back("icon_url", g.icon_url ? Json(std::move(*g.icon_url)) : Json(nullptr));
    members.emplace_back("fetched_at", g.fetched_at);
    members.emplace_back("last_played", g.last_played ? Json(*g.last_played) : Json(nullptr));
    members.emplace_back("playtime_2weeks", g.playtime_2weeks);
    list.push_back(std::move(o));
  }
  Json j = Json::object();
  j["games"] = std::move(games);
  j["fetched_at"] = owned.fetched_at;
  j["source"] = std::string(source_name(owned.source));
  return j;
}

namespace {

// A text as it goes into the answer: bytes with nothing to escape, copied
// between quotes, or text already escaped (quotes included).
struct JsonString {
  std::string_view text;
  bool escaped = false;
};

char* put_string(char* p, const JsonString& s) {
  return s.escaped ? json_text::put::text(p, s.text) : json_text::put::plain_string(p, s.text);
}

// The object of one game, its size bounded up front: keys and punctuation,
// five numbers and the two texts.
template <class Game>
void write_game(json_text::Writer& w, const Game& g, const JsonString& name, const std::optional<JsonString>& icon) {
  namespace put = json_text::put;
  char* p = w.reserve(256 + name.text.size() + (icon ? icon->text.size() : 0));
  p = put::raw(p, R"({"app_id":)");
  p = put::integer(p, g.app_id);
  p = put::raw(p, R"(,"name":)");
  p = put_string(p, name);
  p = put::raw(p, R"(,"playtime_minutes":)");
  p = put::integer(p, g.playtime_minutes);
  p = put::raw(p, R"(,"icon_url":)");
  p = icon ? put_string(p, *icon) : put::raw(p, "null");
  p = put::raw(p, R"(,"fetched_at":)");
  p = put::integer(p, g.fetched_at);
  p = put::raw(p, R"(,"last_played":)");
  p = g.last_played ? put::integer(p, *g.last_played) : put::raw(p, "null");
  p = put::raw(p, R"(,"playtime_2weeks":)");
  p = put::integer(p, g.playtime_2weeks);
  p = put::raw(p, "}");
  w.commit(p);
}

// One game's object as owned_games_json writes it, from a row or a row's view.
template <class Game>
void append_game(json_text::Writer& w, const Game& g) {
  const std::string_view name = g.name;
  const std::optional<std::string_view> icon =
      g.icon_url ? std::optional<std::string_view>(*g.icon_url) : std::nullopt;
  const bool plain_name = json_text::plain_prefix(name) == name.size();
  const bool plain_icon = !icon || json_text::plain_prefix(*icon) == icon->size();
  if (plain_name && plain_icon) {  // the usual game
    write_game(w, g, JsonString{name}, icon ? std::optional<JsonString>(JsonString{*icon}) : std::nullopt);
    return;
  }
  std::string name_json, icon_json;
  if (!plain_name) json_text::append_string(name_json, name);
  if (!plain_icon) json_text::append_string(icon_json, *icon);
  const JsonString name_text = plain_name ? JsonString{name} : JsonString{name_json, true};
  std::optional<JsonString> icon_text;
  if (icon) icon_text = plain_icon ? JsonString{*icon} : JsonString{icon_json, true};
  write_game(w, g, name_text, icon_text);
}

void append_tail(json_text::Writer& w, std::int64_t fetched_at, Source source) {
  w.raw(R"(],"fetched_at":)");
  w.integer(fetched_at);
  w.raw(R"(,"source":)");
  w.string(source_name(source));
  w.raw('}');
}

}  // namespace

std::string owned_games_text(const OwnedGames& owned) {
  // Roughly what a game takes: the keys, the numbers, the name and an icon URL.
  std::size_t size = 64;
  for (const auto& g : owned.games) size += 200 + g.name.size() + (g.icon_url ? g.icon_url->size() : 0);
  json_text::Writer w(size);
  w.raw(R"({"games":[)");
  bool first = true;
  for (const auto& g : owned.games) {
    if (!first) w.raw(',');
    first = false;
    append_game(w, g);
  }
  append_tail(w, owned.fetched_at, owned.source);
  return w.take();
}

namespace {

// The size of the last library answer written from the cache.
struct LastAnswerSize {
  std::size_t bytes = 0;
};

// The signed-in user's games, their first-seen dates recorded.
std::expected<OwnedGames, LibraryError> current_user_games(db::Db& db, bool force_refresh, const NowFn& now) {
  auto user = db::load_current_user(db);
  if (!user) return std::unexpected(LibraryError::database(user.error()));
  if (!*user) return std::unexpected(LibraryError::not_signed_in());
  auto owned = load_owned_games(db, (*user)->steam_id, force_refresh, now);
  if (!owned) return std::unexpected(owned.error());

  std::vector<std::uint32_t> ids;
  ids.reserve(owned->games.size());
  for (const auto& g : owned->games) ids.push_back(g.app_id);
  record_first_seen(db, ids, now());
  return owned;
}

}  // namespace

std::expected<Json, LibraryError> library_for_current_user(db::Db& db, bool force_refresh, const NowFn& now) {
  auto owned = current_user_games(db, force_refresh, now);
  if (!owned) return std::unexpected(owned.error());
  return owned_games_json(std::move(*owned));
}

std::expected<Json, LibraryError> library_answer_for_current_user(db::Db& db, bool force_refresh, const NowFn& now) {
  if (!force_refresh) {
    // A young cache: the answer is written from the rows as they are read,
    // with the same steps as load_owned_games takes for it.
    auto user = db::load_current_user(db);
    if (!user) return std::unexpected(LibraryError::database(user.error()));
    if (!*user) return std::unexpected(LibraryError::not_signed_in());
    const std::string& steam_id = (*user)->steam_id;
    auto max_fetched = cached_max_fetched_at(db, steam_id);
    if (!max_fetched) return std::unexpected(LibraryError::database(max_fetched.error()));
    if (*max_fetched && young(now(), **max_fetched)) {
      // Room for the last answer's size and a little more up front: the
      // text is not copied as it grows.
      std::size_t expected = 0;
      if (auto conn = db.lock()) expected = (*conn)->memo<LastAnswerSize>().bytes;
      json_text::Writer w(64 * 1024 + expected + expected / 8);
      w.raw(R"({"games":[)");
      std::vector<std::uint32_t> ids;
      auto read = db::visit_game_cache(db, steam_id, [&](const db::CachedGameView& g) {
        if (!ids.empty()) w.raw(',');
        append_game(w, g);
        ids.push_back(g.app_id);
      });
      if (!read) return std::unexpected(LibraryError::database(read.error()));
      if (!ids.empty()) {
        record_first_seen(db, ids, now());
        append_tail(w, **max_fetched, Source::Cache);
        if (auto conn = db.lock()) (*conn)->memo<LastAnswerSize>().bytes = w.size();
        return w.take_raw_json();
      }
    }
  }
  auto owned = current_user_games(db, force_refresh, now);
  if (!owned) return std::unexpected(owned.error());
  return raw_json(owned_games_text(*owned));
}

std::expected<std::string, LibraryError> library_text_for_current_user(db::Db& db, bool force_refresh,
                                                                        const NowFn& now) {
  auto answer = library_answer_for_current_user(db, force_refresh, now);
  if (!answer) return std::unexpected(answer.error());
  return std::string(*raw_json_text(*answer));
}


}  // namespace qm::library
