/*
 * Answers two questions about the group: who is in a game, and which games the loaded libraries
 * share. The second has two routes that must give the same result. One loads each library whole,
 * combines them into structs and turns those into a JSON tree or text; the other feeds rows into a
 * compact combiner and writes the text directly. Both start from the same people, host first, and
 * put each in either the loaded or the private list. A change to game order, key order or owner
 * rules in one route has to be made in the other.
 */
#include "group/shared.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <unordered_map>

#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "group/members.hpp"
#include "group/steam.hpp"
#include "library/library.hpp"
#include "steam_local/steam_local.hpp"
#include "steam_local/text.hpp"

namespace qm::group {

std::expected<std::vector<PlayingMember>, GroupError> playing_members(db::Db& db) {
  auto members = load_members(db);
  if (!members) return std::unexpected(GroupError::database(std::move(members.error())));
  if (members->empty()) return std::vector<PlayingMember>{};
  QM_TRY(key, require_api_key());

  std::vector<std::string> ids;
  ids.reserve(members->size());
  for (auto& m : *members) ids.push_back(std::move(m.steam_id));
  auto summaries = fetch_player_summaries(key, ids);
  if (!summaries) return std::unexpected(GroupError::steam_api(std::move(summaries.error())));

  std::vector<PlayingMember> out;
  for (auto& s : *summaries) {
    if (!s.gameid) continue;
    PlayingMember p;
    p.steam_id = std::move(s.steamid);
    p.app_id = parse_app_id(*s.gameid);
    // Trimming only decides whether there is a name: "  " becomes "a game", while " Chess " is
    // kept with its spaces.
    if (s.gameextrainfo && !utf8::trim(*s.gameextrainfo).empty())
      p.game_name = std::move(*s.gameextrainfo);
    else
      p.game_name = "a game";
    out.push_back(std::move(p));
  }
  return out;
}

Json playing_members_json(const std::vector<PlayingMember>& members) {
  Json out = Json::array();
  for (const auto& m : members) {
    Json item = Json::object();
    item["steam_id"] = m.steam_id;
    item["app_id"] = m.app_id ? Json(*m.app_id) : Json(nullptr);
    item["game_name"] = m.game_name;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<SharedGame> combine_libraries(std::span<const PersonGames> people,
                                          const std::unordered_set<std::uint32_t>& installed) {
  std::vector<SharedGame> games;
  std::unordered_map<std::uint32_t, std::size_t> index;
  std::size_t listed = 0;
  // Counts every listing, so it is an upper bound on the distinct games: libraries {10, 20} and
  // {20} give 3 here but 2 games.
  for (const auto& person : people) listed += person.games.size();
  games.reserve(listed);
  index.reserve(listed);
  for (const auto& person : people) {
    for (const auto& g : person.games) {
      // `games.size()` is the index the next new game will get; an app id seen before ignores it
      // and yields the stored one. With libraries {10, 20} and {20}, the second 20 finds index 1
      // and only adds an owner and minutes.
      auto [it, created] = index.try_emplace(g.app_id, games.size());
      if (created) {
        SharedGame s;
        s.app_id = g.app_id;
        s.name = g.name;
        s.icon_url = g.icon_url;
        games.push_back(std::move(s));
      }
      SharedGame& s = games[it->second];
      s.owners.push_back({person.steam_id, g.playtime_minutes});
      s.total_playtime_minutes += g.playtime_minutes;
    }
  }
  for (auto& s : games) {
    s.host_installed = installed.contains(s.app_id);
    s.installed_count = s.host_installed ? 1 : 0;
    // Each listing added one owner, so equal sizes mean everybody has the game, given that a
    // library lists an app id once. People whose library did not load are not in `people` and do
    // not count against it.
    s.all_members_own = s.owners.size() == people.size();
  }

  std::vector<std::string_view> names;
  names.reserve(games.size());
  for (const auto& s : games) names.push_back(s.name);
  std::vector<SharedGame> sorted;
  sorted.reserve(games.size());
  // The order is complete before the first game is moved out, so the views in `names` are no
  // longer needed once the names start to move.
  for (std::size_t i : order_by_lower(names)) sorted.push_back(std::move(games[i]));
  return sorted;
}

namespace {

// The signed-in user first, then the members in their stored order.
std::expected<std::vector<std::string>, GroupError> group_people(db::Db& db) {
  auto host = db::load_current_user(db);
  if (!host) return std::unexpected(GroupError::database(std::move(host.error())));
  if (!*host) return std::unexpected(GroupError::not_signed_in());
  auto members = load_members(db);
  if (!members) return std::unexpected(GroupError::database(std::move(members.error())));

  std::vector<std::string> people;
  people.reserve(members->size() + 1);
  people.push_back((*host)->steam_id);
  for (auto& m : *members) people.push_back(std::move(m.steam_id));
  return people;
}

}  // namespace

std::expected<SharedGames, GroupError> shared_games(db::Db& db, const NowFn& now) {
  auto people = group_people(db);
  if (!people) return std::unexpected(std::move(people.error()));

  SharedGames out;
  std::vector<PersonGames> loaded;
  for (auto& id : *people) {
    // A failure only moves the person to the private list; it is not recorded.
    auto owned = library::load_owned_games(db, id, /*force_refresh=*/false, now);
    // An empty library counts as private, which keeps the rule that a PersonGames has at least one
    // game. `id` is moved only after the load has used it.
    if (!owned || owned->games.empty()) {
      out.private_member_ids.push_back(std::move(id));
      continue;
    }
    loaded.push_back({std::move(id), std::move(owned->games)});
  }

  std::unordered_set<std::uint32_t> installed;
  for (const auto& g : steam_local::scan_installed_games())
    if (g.fully_installed) installed.insert(g.app_id);

  out.games = combine_libraries(loaded, installed);
  out.generated_at = now();
  return out;
}

Json shared_games_json(SharedGames shared) {
  Json games = Json::array();
  auto& list = games.get_ref<Json::array_t&>();
  list.reserve(shared.games.size());
  for (auto& s : shared.games) {
    Json owners = Json::array();
    auto& owner_list = owners.get_ref<Json::array_t&>();
    owner_list.reserve(s.owners.size());
    for (auto& o : s.owners) {
      // Members go straight into the object's storage, in order: the keys are distinct.
      Json item = Json::object();
      auto& m = item.get_ref<Json::object_t&>();
      m.reserve(2);
      m.emplace_back("steam_id", std::move(o.steam_id));
      m.emplace_back("playtime_minutes", o.playtime_minutes);
      owner_list.push_back(std::move(item));
    }
    Json game = Json::object();
    // This key order is also written out by hand in shared_games_text and Combiner::answer; the
    // three have to stay alike.
    auto& m = game.get_ref<Json::object_t&>();
    m.reserve(8);
    m.emplace_back("app_id", s.app_id);
    m.emplace_back("name", std::move(s.name));
    m.emplace_back("icon_url", s.icon_url ? Json(std::move(*s.icon_url)) : Json(nullptr));
    m.emplace_back("host_installed", s.host_installed);
    m.emplace_back("installed_count", s.installed_count);
    m.emplace_back("total_playtime_minutes", s.total_playtime_minutes);
    m.emplace_back("owners", std::move(owners));
    m.emplace_back("all_members_own", s.all_members_own);
    list.push_back(std::move(game));
  }
  Json out = Json::object();
  out["games"] = std::move(games);
  out["private_member_ids"] = std::move(shared.private_member_ids);
  out["generated_at"] = shared.generated_at;
  return out;
}

std::string shared_games_text(const SharedGames& shared) {
  namespace t = json_text;
  std::string out;
  // A rough estimate that saves regrowing the string; escaping can make the text longer, and it
  // then simply grows. One game with a 10-byte name, no icon and two owners adds 200 + 10 + 96 =
  // 306 to the 64.
  std::size_t size = 64;
  for (const auto& g : shared.games)
    size += 200 + g.name.size() + (g.icon_url ? g.icon_url->size() : 0) + 48 * g.owners.size();
  for (const auto& id : shared.private_member_ids) size += id.size() + 3;
  out.reserve(size);
  out += R"({"games":[)";
  bool first = true;
  for (const auto& g : shared.games) {
    out += first ? R"({"app_id":)" : R"(,{"app_id":)";
    first = false;
    t::append_int(out, g.app_id);
    out += R"(,"name":)";
    t::append_string(out, g.name);
    out += R"(,"icon_url":)";
    t::append_opt_string(out, g.icon_url);
    out += R"(,"host_installed":)";
    t::append_bool(out, g.host_installed);
    out += R"(,"installed_count":)";
    t::append_int(out, g.installed_count);
    out += R"(,"total_playtime_minutes":)";
    t::append_int(out, g.total_playtime_minutes);
    out += R"(,"owners":[)";
    bool first_owner = true;
    for (const auto& o : g.owners) {
      out += first_owner ? R"({"steam_id":)" : R"(,{"steam_id":)";
      first_owner = false;
      t::append_string(out, o.steam_id);
      out += R"(,"playtime_minutes":)";
      t::append_int(out, o.playtime_minutes);
      out += '}';
    }
    out += R"(],"all_members_own":)";
    t::append_bool(out, g.all_members_own);
    out += '}';
  }
  out += R"(],"private_member_ids":[)";
  for (std::size_t i = 0; i < shared.private_member_ids.size(); ++i) {
    if (i) out += ',';
    t::append_string(out, shared.private_member_ids[i]);
  }
  out += R"(],"generated_at":)";
  t::append_int(out, shared.generated_at);
  out += '}';
  return out;
}

namespace {

// App id -> index of its game: open addressing with linear probing, kept at
// most half full.
class GameIndex {
 public:
  explicit GameIndex(std::size_t expected) { reset(expected); }

  // The index of `app_id`; `fresh` is added (and answered) when it has none.
  std::uint32_t find_or_add(std::uint32_t app_id, std::uint32_t fresh) {
    // Growing before the search keeps free slots in the table, which the loop below needs in order
    // to end when an id is absent. With 16 slots, 8 ids fit; a call made with 8 stored sees 9 * 2
    // > 16 and doubles to 32.
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    for (std::size_t i = slot_of(app_id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.game == EMPTY) {
        s = {app_id, fresh};
        ++count_;
        return fresh;
      }
      if (s.app_id == app_id) return s.game;
    }
  }

  void reset(std::size_t expected) {
    // A power of two, at least 16 and at least twice `expected`, so that `mask_` can wrap the
    // probe and `bits_` is the exact logarithm: 20 expected ids give 64 slots, mask 63 and bits 6.
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    bits_ = static_cast<int>(std::countr_zero(size));
    count_ = 0;
  }

 private:
  // Marks a free slot through the game index, not the app id, so app id 0 can be stored like any
  // other.
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t app_id = 0;
    std::uint32_t game = EMPTY;
  };
  std::size_t slot_of(std::uint32_t app_id) const {
    // Takes the top `bits_` bits of the 64-bit product; for 64 slots that is a shift by 58.
    // `bits_` is at least 4, which keeps the shift below 64.
    return static_cast<std::size_t>((app_id * 0x9E3779B97F4A7C15ULL) >> (64 - bits_)) & mask_;
  }
  void rehash(std::size_t size) {
    // The old slots must be moved out first because reset overwrites the table. Halving `size`
    // makes reset arrive at exactly `size` slots, and adding the entries again restores `count_`
    // without another growth.
    std::vector<Slot> old = std::move(slots_);
    reset(size / 2);
    for (const Slot& s : old)
      if (s.game != EMPTY) find_or_add(s.app_id, s.game);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int bits_ = 0;
  std::size_t count_ = 0;
};

// The libraries combined as combine_libraries combines them, without a
// string per owner: names and icons are copied once per game into one text,
// owners are (person, minutes) pairs.
class Combiner {
 public:
  explicit Combiner(std::size_t expected_games) : index_(expected_games) {
    games_.reserve(expected_games);
    owners_.reserve(expected_games * 4);
    text_.reserve(expected_games * 64);
  }

  // A person's library is added row by row; `abandon` takes back every row
  // added since `begin` (a library that failed to read part way adds nothing).
  void begin() {
    // add only appends to these three buffers, so their sizes tell abandon where to cut back.
    // `person_` is the number of committed people, so the index of an abandoned person goes to the
    // next one and stays in step with the caller's `loaded` list.
    mark_ = {games_.size(), owners_.size(), text_.size()};
    person_ = static_cast<std::uint32_t>(people_);
  }
  void add(std::uint32_t app_id, std::string_view name, const std::optional<std::string_view>& icon,
           std::uint32_t minutes) {
    const auto fresh = static_cast<std::uint32_t>(games_.size());
    const std::uint32_t g = index_.find_or_add(app_id, fresh);
    // Indexes already stored are all below `fresh`, so equality means the app id is new. The game
    // has to be pushed before the next call, or the stored index would point at nothing.
    if (g == fresh) {
      Game game;
      game.app_id = app_id;
      // Offsets rather than views, since `text_` may move when it grows.
      game.name_at = text_.size();
      game.name_size = name.size();
      text_.append(name);
      if (icon) {
        game.has_icon = true;
        game.icon_at = text_.size();
        game.icon_size = icon->size();
        text_.append(*icon);
      }
      games_.push_back(game);
    }
    Game& game = games_[g];
    ++game.owners;
    game.total_minutes += minutes;
    owners_.push_back({g, person_, minutes});
  }
  void commit() { ++people_; }
  void abandon() {
    // Owners and minutes must come off games that were there before this library. If it added 40
    // minutes to game 1 and created game 3, game 1 loses one owner and 40 minutes here, and game 3
    // is cut off below.
    for (std::size_t i = mark_.owners; i < owners_.size(); ++i) {
      Game& game = games_[owners_[i].game];
      --game.owners;
      game.total_minutes -= owners_[i].minutes;
    }
    owners_.resize(mark_.owners);
    if (games_.size() != mark_.games) {
      games_.resize(mark_.games);
      text_.resize(mark_.text);
      // Clearing single slots would break the linear probing runs, so the index is rebuilt from
      // the games that remain. When no game was created, index and text are unchanged and this is
      // skipped.
      index_.reset(games_.size());
      for (std::uint32_t g = 0; g < games_.size(); ++g) index_.find_or_add(games_[g].app_id, g);
    }
  }

  // The answer's text: the games in the order of combine_libraries, each
  // with its owners in people order.
  Json answer(std::span<const std::string> loaded, const std::unordered_set<std::uint32_t>& installed,
                   std::span<const std::string> private_ids, std::int64_t generated_at) const {
    // Owners grouped by game, people order kept within each game.
    std::vector<std::uint32_t> first(games_.size() + 1, 0);
    // Running totals: owner counts 2, 1, 3 give `first` = 0, 2, 3, 6, so game g holds the range
    // from `first[g]` up to, but not including, `first[g + 1]`.
    for (std::size_t g = 0; g < games_.size(); ++g) first[g + 1] = first[g] + games_[g].owners;
    // `next` is a write position per game that starts at the front of its range. `owners_` is in
    // people order, so filling front to back keeps that order within each game.
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> grouped(owners_.size());
    for (const Owner& o : owners_) grouped[next[o.game]++] = {o.person, o.minutes};

    // Each person's owner entry up to the minutes, written once.
    std::vector<std::string> owner_head;
    // Indexed by `Owner::person`, so `loaded` must hold the committed people in the order they
    // were committed.
    owner_head.reserve(loaded.size());
    for (const auto& id : loaded) {
      std::string head = R"({"steam_id":)";
      json_text::append_string(head, id);
      head += R"(,"playtime_minutes":)";
      owner_head.push_back(std::move(head));
    }

    std::size_t size = 64 + text_.size();
    for (const auto& id : private_ids) size += id.size() + 8;
    size += games_.size() * 200;
    for (const Owner& o : owners_) size += owner_head[o.person].size() + 13;
    json_text::Writer w(size);
    w.raw(R"({"games":[)");
    bool first_game = true;
    for (const std::uint32_t gi : order()) {
      const Game& g = games_[gi];
      w.raw(first_game ? std::string_view(R"({"app_id":)") : std::string_view(R"(,{"app_id":)"));
      first_game = false;
      w.integer(g.app_id);
      w.raw(R"(,"name":)");
      w.string(name(g));
      w.raw(R"(,"icon_url":)");
      if (g.has_icon)
        w.string(std::string_view(text_).substr(g.icon_at, g.icon_size));
      else
        w.raw("null");
      const bool host_installed = installed.contains(g.app_id);
      w.raw(host_installed ? std::string_view(R"(,"host_installed":true,"installed_count":1)")
                           : std::string_view(R"(,"host_installed":false,"installed_count":0)"));
      w.raw(R"(,"total_playtime_minutes":)");
      w.integer(g.total_minutes);
      w.raw(R"(,"owners":[)");
      for (std::uint32_t k = first[gi]; k < first[gi + 1]; ++k) {
        if (k != first[gi]) w.raw(',');
        w.raw(owner_head[grouped[k].first]);
        w.integer(grouped[k].second);
        w.raw('}');
      }
      w.raw(g.owners == people_ ? std::string_view(R"(],"all_members_own":true})")
                                : std::string_view(R"(],"all_members_own":false})"));
    }
    w.raw(R"(],"private_member_ids":[)");
    for (std::size_t i = 0; i < private_ids.size(); ++i) {
      if (i) w.raw(',');
      w.string(private_ids[i]);
    }
    w.raw(R"(],"generated_at":)");
    w.integer(generated_at);
    w.raw('}');
    return w.take_raw_json();
  }

 private:
  struct Game {
    std::uint32_t app_id = 0;
    std::uint32_t owners = 0;
    std::uint64_t total_minutes = 0;
    std::size_t name_at = 0;
    std::size_t name_size = 0;
    std::size_t icon_at = 0;
    std::size_t icon_size = 0;
    bool has_icon = false;
  };
  struct Owner {
    std::uint32_t game;
    std::uint32_t person;
    std::uint32_t minutes;
  };
  struct Mark {
    std::size_t games = 0;
    std::size_t owners = 0;
    std::size_t text = 0;
  };

  std::string_view name(const Game& g) const { return std::string_view(text_).substr(g.name_at, g.name_size); }

  // Game indexes (creation order) sorted stably by the Unicode lower case of
  // the name, compared byte by byte as order_by_lower compares.
  std::vector<std::uint32_t> order() const {
    std::string keys;
    keys.reserve(text_.size());
    std::vector<std::pair<std::size_t, std::size_t>> at(games_.size());
    for (std::size_t g = 0; g < games_.size(); ++g) {
      const std::string_view n = name(games_[g]);
      at[g].first = keys.size();
      // For pure ASCII names this gives the same bytes as the full Unicode conversion. Other names
      // may change length when lowered, which is why the size is taken from `keys` afterwards.
      if (std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : n) keys.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      } else {
        keys += steam_local::text::to_lower(n);
      }
      at[g].second = keys.size() - at[g].first;
    }
    const std::string_view all(keys);
    std::vector<std::uint32_t> order(games_.size());
    std::iota(order.begin(), order.end(), 0u);
    // Names such as "ALPHA" and "Alpha" both compare as "alpha"; the stable sort leaves the one
    // created first in front.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return all.substr(at[a].first, at[a].second) < all.substr(at[b].first, at[b].second);
    });
    return order;
  }

  GameIndex index_;
  // A game's position here is its identity in `index_` and `owners_`, so the vector is never
  // reordered; order() returns indexes instead.
  std::vector<Game> games_;
  std::vector<Owner> owners_;
  std::string text_;  // names and icons
  Mark mark_;
  std::uint32_t person_ = 0;
  std::size_t people_ = 0;  // libraries added
};

}  // namespace

std::expected<Json, GroupError> shared_games_answer(db::Db& db, const NowFn& now) {
  auto people = group_people(db);
  if (!people) return std::unexpected(std::move(people.error()));

  Combiner combined(4096);
  std::vector<std::string> loaded;
  std::vector<std::string> private_ids;
  for (auto& id : *people) {
    // A young cache is combined while it is read; any other library is
    // loaded as shared_games loads it. A failure only moves the person to
    // the private list; it is not recorded.
    combined.begin();
    // Three outcomes: true keeps the rows just added, false drops them and falls back to the
    // normal load, and an error drops them and makes the person private. Rows may already have
    // been added in the last two cases, so both go through abandon.
    auto young = library::visit_young_cache(db, id, now, [&](const db::CachedGameView& g) {
      combined.add(g.app_id, g.name, g.icon_url, g.playtime_minutes);
    });
    if (young && *young) {
      combined.commit();
      loaded.push_back(std::move(id));
      continue;
    }
    combined.abandon();
    if (!young) {
      private_ids.push_back(std::move(id));
      continue;
    }
    auto owned = library::load_owned_games(db, id, /*force_refresh=*/false, now);
    if (!owned || owned->games.empty()) {
      private_ids.push_back(std::move(id));
      continue;
    }
    // No second begin is needed: abandon restored the marked state, and `person_` still holds this
    // person's index.
    for (const auto& g : owned->games)
      combined.add(g.app_id, g.name,
                   g.icon_url ? std::optional<std::string_view>(*g.icon_url) : std::optional<std::string_view>(),
                   g.playtime_minutes);
    combined.commit();
    loaded.push_back(std::move(id));
  }

  std::unordered_set<std::uint32_t> installed;
  for (const auto& g : steam_local::scan_installed_games())
    if (g.fully_installed) installed.insert(g.app_id);

  const std::int64_t generated_at = now();
  return combined.answer(loaded, installed, private_ids, generated_at);
}

}  // namespace qm::group
