/*
 * Exposes the installed-games scan as a page command, ignoring the call argument.
 */
#include "steam_local/commands.hpp"

#include "steam_local/steam_local.hpp"

namespace qm::steam_local {

commands::Outcome installed_games_get_command(commands::Call&) { return installed_games_get(); }

}  // namespace qm::steam_local
