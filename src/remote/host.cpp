/*
 * Carries out commands from a remote device inside the app. A lighting command is written to the
 * database, then announced to the lighting manager and to the pages; a media command is only
 * passed on to a channel. For lighting the write decides the result: a missing manager or a
 * throwing emit still ends in success.
 */
#include "remote/host.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/clock.hpp"
#include "db/state.hpp"
#include "lighting/gate.hpp"
#include "lighting/handle.hpp"
#include "lighting/store.hpp"
#include "settings/settings.hpp"

namespace qm::remote::host {

std::expected<void, std::string> AppCommandHandler::lighting(const LightingCommand& command) {
  if (!qm::lighting::feature_enabled()) return std::unexpected(std::string("feature_off"));
  auto db = db::try_state(app_);
  if (!db) {
    // A missing database ends the process instead of becoming an error the remote device would
    // see.
    std::fputs("fatal: the remote command handler found no managed database\n", stderr);
    std::abort();
  }
  // Stays null for the two global switches; only UseAuto names a game in the event.
  Json app_id = nullptr;
  bool written = false;
  if (const auto* c = std::get_if<LightingCommand::SetEnabled>(&command.value)) {
    written = settings::put_checked(*db, "lighting_enabled", c->enabled ? "1" : "0").has_value();
  } else if (const auto* c = std::get_if<LightingCommand::SetSyncAll>(&command.value)) {
    written = settings::put_checked(*db, "lighting_sync_all", c->enabled ? "1" : "0").has_value();
  } else {
    // Relies on UseAuto being the one alternative left. Another kind of command would make
    // std::get throw here.
    const auto& u = std::get<LightingCommand::UseAuto>(command.value);
    written = qm::lighting::theme::save_game_theme(*db, u.app_id, std::nullopt, clock::unix_now_secs()).has_value();
    app_id = u.app_id;
  }
  if (!written) return std::unexpected(std::string("lighting_failed"));
  // The write is done and its lock released: the manager reloads the new values.
  if (auto handle = qm::lighting::manager::try_handle(app_))
    qm::lighting::manager::send(*handle, qm::lighting::LightingMsg(qm::lighting::LightingMsg::Reload{}));
  Json payload = Json::object();
  payload["appId"] = std::move(app_id);
  try {
    app_.emit(CHANGED_EVENT, payload);
  } catch (...) {
    // A page that cannot be told refreshes on its next read.
  }
  return {};
}

std::expected<void, std::string> AppCommandHandler::media(MediaCommand command) {
  if (!media_.send(command)) return std::unexpected(std::string("media_unavailable"));
  return {};
}

}  // namespace qm::remote::host
