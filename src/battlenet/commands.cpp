/*
 * Answers the page's two battlenet commands; the games become a JSON array, and an exception from
 * the running-game look-up is turned into null instead of reaching the caller.
 */
#include "battlenet/commands.hpp"

#include "battlenet/battlenet.hpp"
#include "battlenet/versions.hpp"

namespace qm::battlenet {

commands::Outcome battlenet_games_get(commands::Call&) {
  Json out = Json::array();
  for (const auto& g : games_with_updates()) out.push_back(to_json(g));
  return out;
}

commands::Outcome battlenet_running_get(commands::Call&) {
  std::optional<std::string> uid;
  try {
    uid = running_game_uid();
  } catch (...) {
    uid.reset();
  }
  return uid ? Json(*uid) : Json(nullptr);
}

}  // namespace qm::battlenet
