#include "group/shared.hpp"

#include <unordered_map>

#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "group/members.hpp"
#include "group/steam.hpp"
#include "library/library.hpp"
#include "steam_local/steam_local.hpp"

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
  for (const auto& person : people) listed += person.games.size();
  games.reserve(listed);
  index.reserve(listed);
  for (const auto& person : people) {
    for (const auto& g : person.games) {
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
    s.all_members_own = s.owners.size() == people.size();
  }

  std::vector<std::string_view> names;
  names.reserve(games.size());
  for (const auto& s : games) names.push_back(s.name);
  std::vector<SharedGame> sorted;
  sorted.reserve(games.size());
  for (std::size_t i : order_by_lower(names)) sorted.push_back(std::move(games[i]));
  return sorted;
}

std::expected<SharedGames, GroupError> shared_games(db::Db& db, const NowFn& now) {
  auto host = db::load_current_user(db);
  if (!host) return std::unexpected(GroupError::database(std::move(host.error())));
  if (!*host) return std::unexpected(GroupError::not_signed_in());
  auto members = load_members(db);
  if (!members) return std::unexpected(GroupError::database(std::move(members.error())));

  std::vector<std::string> people;
  people.reserve(members->size() + 1);
  people.push_back((*host)->steam_id);
  for (auto& m : *members) people.push_back(std::move(m.steam_id));

  SharedGames out;
  std::vector<PersonGames> loaded;
  for (auto& id : people) {
    // A failure only moves the person to the private list; it is not recorded.
    auto owned = library::load_owned_games(db, id, /*force_refresh=*/false, now);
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

}  // namespace qm::group
