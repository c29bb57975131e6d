/*
 * Command handlers that sit between the app's calls and the lighting manager. Each reads its state
 * and arguments first and checks the feature gate afterwards, so a malformed argument is reported
 * even while the feature is off. Changes that persist are validated, stored, and then announced to
 * the manager with a reload message; previews, selections and calibration views are only sent as
 * messages. With the feature off, reads give null or an empty result, while most changes are
 * refused with a short code.
 */
#include "lighting/commands.hpp"

#include "commands/fail.hpp"
#include "core/clock.hpp"
#include "db/db.hpp"
#include "lighting/auto_palette.hpp"
#include "lighting/discovery.hpp"
#include "lighting/gate.hpp"
#include "lighting/govee_cloud.hpp"
#include "lighting/handle.hpp"
#include "lighting/palette.hpp"
#include "lighting/store.hpp"
#include "lighting/wallpaper.hpp"

namespace qm::lighting::commands {

namespace {

constexpr std::string_view MODULE = "lighting";

std::unexpected<std::string> refuse(std::string_view code) { return std::unexpected(std::string(code)); }

// A theme argument; the invalid-argument text when it does not read.
std::expected<Theme, std::string> theme_arg(const Call& call, const Json& value) {
  auto t = theme::from_json(value);
  if (!t) return std::unexpected(call.invalid("theme", t.error().message));
  return std::move(*t);
}

}  // namespace

// Has no feature gate: the manager's current state is reported either way.
Outcome lighting_status(Call& call) {
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  return status_json(manager::snapshot(*handle->state));
}

Outcome lighting_theme_get(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_id, call.u32("appId"));
  // Null stands both for a disabled feature and for a game without a loadable theme, so the caller
  // cannot tell them apart.
  if (!feature_enabled()) return Json(nullptr);
  auto t = theme::load_game_theme(*db, app_id);
  return t ? theme::to_json(*t) : Json(nullptr);
}

Outcome lighting_theme_set(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(app_id, call.u32("appId"));
  QM_TRY(value, call.opt_value("theme"));
  std::optional<Theme> given;
  // An absent theme is a valid request: it skips validation and reaches the store as an empty
  // optional.
  if (value) {
    QM_TRY(t, theme_arg(call, *value));
    given = std::move(t);
  }
  if (!feature_enabled()) return refuse("feature_off");
  if (given && !theme::is_valid(*given)) return refuse("invalid_theme");
  std::optional<std::string> text;
  if (given) text = theme::write_json(*given);
  // The save comes before the reload message, so a failed write returns early and the manager is
  // not told to reload.
  if (!theme::save_game_theme(*db, app_id, text, clock::unix_now_secs()))
    return qm::commands::fail_recorded("db_error", MODULE);
  manager::send(*handle, LightingMsg::Reload{});
  return Json(nullptr);
}

// Checks the theme as lighting_theme_set does but writes nothing to the database; the theme
// travels inside the message.
Outcome lighting_preview(Call& call) {
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(value, call.value("theme"));
  QM_TRY(given, theme_arg(call, value));
  if (!feature_enabled()) return refuse("feature_off");
  if (!theme::is_valid(given)) return refuse("invalid_theme");
  manager::send(*handle, LightingMsg::Preview{std::move(given)});
  return Json(nullptr);
}

Outcome lighting_select(Call& call) {
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(app_id, call.opt_u32("appId"));
  // A disabled feature is not an error here: the message is dropped and the answer is still null.
  // A missing appId is passed on as an empty optional.
  if (feature_enabled()) manager::send(*handle, LightingMsg::Select{app_id});
  return Json(nullptr);
}

// An absent view is sent as an empty optional, while one that does not parse is an argument error.
// As with lighting_select, a disabled feature drops the message quietly.
Outcome lighting_calibrate(Call& call) {
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(value, call.opt_value("view"));
  std::optional<CalibrationView> view;
  if (value) {
    auto v = json::read_calibration_view(*value);
    if (!v) return std::unexpected(call.invalid("view", v.error().message));
    view = std::move(*v);
  }
  if (feature_enabled()) manager::send(*handle, LightingMsg::Calibrate{std::move(view)});
  return Json(nullptr);
}

Outcome lighting_calibration_get(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  // Off looks the same as having no corrections: an empty array.
  if (!feature_enabled()) return Json::array();
  return raw_json(json::write_corrections(manager::load_calibration(*db)));
}

Outcome lighting_calibration_set(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(value, call.value("corrections"));
  auto corrections = json::read_corrections(value);
  if (!corrections) return std::unexpected(call.invalid("corrections", corrections.error().message));
  if (!feature_enabled()) return refuse("feature_off");
  // A single gain outside 0 to 1 refuses the whole list before anything is saved. The negated test
  // also refuses NaN, which would pass a plain check for being below 0 or above 1. Both ends are
  // allowed, so 1.0 is accepted and 1.2 is not.
  for (const auto& c : *corrections)
    for (float g : c.gain)
      if (!(g >= 0.0f && g <= 1.0f)) return refuse("invalid_calibration");
  if (!save_calibration(*db, *corrections)) return qm::commands::fail_recorded("db_error", MODULE);
  manager::send(*handle, LightingMsg::Reload{});
  return Json(nullptr);
}

Outcome lighting_auto_palette(Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  if (!feature_enabled()) return Json(nullptr);
  auto colors = palette::compute_and_store(call.app(), app_id);
  // A failed computation and an empty palette both become null, so a caller that gets an array can
  // rely on at least one colour.
  if (!colors || colors->empty()) return Json(nullptr);
  return Json(std::move(*colors));
}

// Each step that fails, from finding the file to reading its colours, ends in an empty array and
// not in an error.
Outcome lighting_wallpaper_colors(Call& call) {
  if (!feature_enabled()) return Json::array();
  auto path = wallpaper::find_file(call.app().wallpaper());
  if (!path) return Json::array();
  auto colors = wallpaper::colours(*path);
  if (!colors) return Json::array();
  return Json(palette::format_colors(*colors));
}

Outcome lighting_govee_key_set(Call& call) {
  QM_TRY(handle, call.state<LightingHandle>("lighting"));
  QM_TRY(key, call.opt_text("key"));
  if (!feature_enabled()) return refuse("feature_off");
  // The check talks to the cloud; this body already runs on the blocking pool.
  std::expected<void, std::string_view> stored;
  // Separates two outcomes: a check that finishes with a refusal returns its own code below, while
  // an exception means there was no verdict and is reported as unreachable. The reload is sent
  // only after success.
  try {
    stored = govee_cloud::check_and_store_key(key);
  } catch (...) {
    return refuse("govee_cloud_unreachable");  // the step did not complete
  }
  if (!stored) return refuse(stored.error());
  manager::send(*handle, LightingMsg::Reload{});
  return Json(nullptr);
}

Outcome lighting_discover(Call& call) {
  discovery::LightingDiscovery answer;
  if (!feature_enabled()) {
    answer.supported = false;
    return discovery::to_json(answer);
  }
  // This body already runs on the blocking pool; the probes run on threads
  // of their own inside it.
  try {
    // A probe set registered in the app's state takes precedence; without one the default set
    // runs.
    const auto managed = call.app().try_state<discovery::ProbeSet>();
    answer = managed ? discovery::probe_all(*managed) : discovery::probe_all();
  } catch (...) {
    // Starts again from a default answer, so an exception still yields a well-formed result and
    // not a command error.
    answer = {};  // the probe set ended without a result
  }
  return discovery::to_json(answer);
}

}  // namespace qm::lighting::commands
