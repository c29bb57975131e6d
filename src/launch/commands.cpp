/*
 * Carries out the commands that open games, store pages and web links outside the application.
 * Each one reads its arguments from the call, checks them, and only then builds a link or starts a
 * launcher. Success is a JSON null; failure is an error code, which for a failed launch goes
 * through `fail_recorded`. Steam commands go through the helpers in `commands`, while a Battle.net
 * play link goes directly to the app's opener.
 */
#include "launch/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "battlenet/battlenet.hpp"
#include "commands/fail.hpp"
#include "launch/launch.hpp"
#include "steam_local/install.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::launch {

using commands::BattlenetGameAction;
using commands::fail_recorded;
using commands::Outcome;
using commands::SteamGameAction;

namespace {

// Reads an enum argument written as its variant name, as the shell's reader
// does: a missing key, a non-string or an unknown name is rejected.
template <class E, std::size_t N>
std::expected<E, std::string> read_enum(const commands::Call& call, std::string_view key,
                                        const std::array<std::pair<std::string_view, E>, N>& variants) {
  auto v = call.value(key);
  if (!v) return std::unexpected(v.error());
  // Built up front because both error texts below name the accepted variants, as in "one of `A`,
  // `B`".
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", variants[i].first);
  if (!v->is_string())
    return std::unexpected(
        call.invalid(key, fmt::format("invalid type: {}, expected {}", commands::describe_json(*v), expected)));
  // Relies on the string check above; the comparison that follows is exact, including case.
  const auto& name = v->template get_ref<const std::string&>();
  for (const auto& [n, e] : variants)
    if (n == name) return e;
  return std::unexpected(call.invalid(key, fmt::format("unknown variant `{}`, expected {}", name, expected)));
}

bool is_web_link(std::string_view url) {
  return url.starts_with("https://") && url.find('\0') == std::string_view::npos;
}

}  // namespace

Outcome open_steam_game(commands::Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  QM_TRY(action, read_enum(call, "action", commands::STEAM_GAME_ACTIONS));
  if (!steam_local::locate()) return std::unexpected(std::string("steam_not_installed"));

  const bool play = action == SteamGameAction::Play;
  bool ok = false;
  // Only Play with Steam not running starts the client itself. Other actions, and Play with a
  // running client, are sent as a link.
  if (play && !steam_local::is_steam_running()) {
    ok = commands::start_steam_for_play(app_id);
  } else {
    ok = commands::open_url(call.app(), commands::steam_action_target(action, app_id));
  }
  if (!ok) return fail_recorded("open_steam_game_error", "commands");

  // Reached only after a successful launch, so a failed one leaves the application open. All three
  // conditions must hold.
  if (play && commands::in_gamescope_session() && commands::quit_on_play_enabled(call.app()))
    commands::close_after_delay(call.app());
  return Json(nullptr);
}

Outcome open_steam_friend_game(commands::Call& call) {
  QM_TRY(steam_id, call.text("steamId"));
  if (!commands::is_steam_id64(steam_id)) return std::unexpected(std::string("invalid_steam_id"));
  if (!steam_local::locate()) return std::unexpected(std::string("steam_not_installed"));
  if (!commands::open_url(call.app(), fmt::format("steam://joinfriendsgame/{}", steam_id)))
    return fail_recorded("open_steam_game_error", "commands");
  return Json(nullptr);
}

Outcome open_steam_store_page(commands::Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  // A missing Steam client is no error here, unlike in the two commands above: the store's web
  // page is opened instead.
  const std::string target =
      steam_local::locate() ? fmt::format("steam://store/{}", app_id) : commands::steam_store_web_page(app_id);
  if (!commands::open_url(call.app(), target)) return fail_recorded("open_steam_store_page_error", "commands");
  return Json(nullptr);
}

Outcome open_external(commands::Call& call) {
  const auto url = call.text("url");
  if (!url) return std::unexpected(url.error());
  // The system's handler would get the text only up to a NUL.
  if (!is_web_link(*url)) return std::unexpected(std::string("open_external_bad_url"));
  if (!commands::open_url(call.app(), *url)) return fail_recorded("open_external_error", "commands");
  return Json(nullptr);
}

Outcome open_battlenet_game(commands::Call& call) {
  QM_TRY(uid, call.text("uid"));
  QM_TRY(action, read_enum(call, "action", commands::BATTLENET_GAME_ACTIONS));
  // Comes before both branches, since each passes the uid on to another program.
  if (!battlenet::is_valid_uid(uid)) return fail_recorded("battlenet_bad_uid", "battlenet");
  if (action == BattlenetGameAction::Play) {
    // Straight to the system's handler: no gamescope reroute for this link.
    if (!call.app().opener().open_url(fmt::format("battlenet://game/{}", uid)))
      return fail_recorded("battlenet_open_error", "battlenet");
    return Json(nullptr);
  }
  // The launcher's path is looked up only for actions other than Play, so
  // "battlenet_not_installed" is never the answer to Play.
  auto exe = commands::battlenet_launcher_exe();
  if (!exe) return fail_recorded("battlenet_not_installed", "battlenet");
  if (!commands::start_battlenet_details(*exe, uid)) return fail_recorded("battlenet_open_error", "battlenet");
  return Json(nullptr);
}

}  // namespace qm::launch
