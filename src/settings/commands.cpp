#include "settings/commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "settings/background.hpp"
#include "commands/fail.hpp"
#include "error_log/error_log.hpp"
#include "lighting/handle.hpp"
#include "db/state.hpp"
#include "settings/glue.hpp"
#include "settings/settings.hpp"

namespace qm::commands {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> app_data_dir(AppHandle& app) {
  auto dir = app.process().app_data_dir();
  if (dir) return std::move(*dir);
  error_log::record("app_data_dir_error", "app");
  return std::unexpected(fmt::format("app_data_dir_error: {}", dir.error()));
}

void apply_launch_at_login(AppHandle& app, bool wanted) {
  auto& shell = app.autostart();
  if (wanted) {
    if (!shell.autostart_enable()) error_log::record("launch_at_login_error", "tray");
    return;
  }
  auto enabled = shell.autostart_is_enabled();
  if (!enabled || !*enabled) return;
  if (!shell.autostart_disable()) error_log::record("launch_at_login_error", "tray");
}

namespace settings_commands {

namespace {

constexpr std::string_view SETTINGS_TAG = "settings_store";
constexpr std::string_view BACKGROUND_TAG = "background_store";

Outcome settings_failure(const settings::SettingsError& e) { return fail_recorded(settings::code(e), SETTINGS_TAG); }
Outcome background_failure(const BackgroundError& e) { return fail_recorded(code(e), BACKGROUND_TAG); }

// The lighting manager reads its settings again after a change of a lighting
// key; without a managed lighting handle there is nobody to tell, and the
// write still succeeds.
void notify_lighting(AppHandle& app) { lighting::manager::send(app, lighting::LightingMsg::Reload{}); }

// The path as text for the page; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) {
  std::string out;
  glue::push_first_chars(out, p.native(), SIZE_MAX);
  return out;
}

}  // namespace

Outcome settings_get(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto s = settings::load(*db);
  if (!s) return settings_failure(s.error());
  return settings::to_json(*s);
}

Outcome settings_set(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(key, call.text("key"));
  QM_TRY(value, call.text("value"));
  if (auto r = settings::put_checked(*db, key, value); !r) return settings_failure(r.error());
  if (key.starts_with("lighting_")) notify_lighting(call.app());
  if (key == "launch_at_login") apply_launch_at_login(call.app(), value == "1");
  return Json(nullptr);
}

Outcome theme_background_set_custom(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(path, call.text("path"));
  QM_TRY(dir, app_data_dir(call.app()));
  auto current = settings::load(*db);
  if (!current) return settings_failure(current.error());
  // The current file is only deleted once the new image is in place and the
  // setting names it, so a refused image leaves the current background alone.
  auto old_name = background_file_name(current->theme_background);
  if (!old_name) return background_failure(old_name.error());

  const std::string ext = normalized_extension(fs::path(path));
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp")
    return background_failure(BackgroundError::unsupported(ext));
  const fs::path backgrounds = dir / "backgrounds";
  auto name = import_background(fs::path(path), backgrounds, ext);
  if (!name) return background_failure(name.error());

  if (auto r = settings::put_checked(*db, "theme_background", "custom:" + *name); !r) {
    std::error_code ignored;
    fs::remove(backgrounds / *name, ignored);  // nothing names the new copy
    return settings_failure(r.error());
  }
  if (*old_name) {
    // The new background is in force; a leftover old file is recorded but
    // does not undo or fail the change.
    if (auto removed = remove_custom_background(dir, current->theme_background); !removed)
      error_log::record(code(removed.error()), BACKGROUND_TAG);
  }
  return Json(nullptr);
}

Outcome theme_background_clear(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(dir, app_data_dir(call.app()));
  auto current = settings::load(*db);
  if (!current) return settings_failure(current.error());
  if (auto removed = remove_custom_background(dir, current->theme_background); !removed)
    return background_failure(removed.error());
  if (auto r = settings::put_checked(*db, "theme_background", "default"); !r) return settings_failure(r.error());
  return Json(nullptr);
}

Outcome theme_background_path(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(dir, app_data_dir(call.app()));
  auto current = settings::load(*db);
  if (!current) return settings_failure(current.error());
  auto name = background_file_name(current->theme_background);
  if (!name) return background_failure(name.error());
  if (!*name) return Json(nullptr);
  const fs::path file = dir / "backgrounds" / **name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Json(nullptr);
  return Json(path_text(file));
}

Outcome error_log_reveal(Call& call) {
  QM_TRY(dir, app_data_dir(call.app()));
  const fs::path logs = dir / "logs";
  auto failed = [] { return fail_recorded("error_log_reveal_error", "error_log"); };
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return failed();
  const auto st = fs::status(logs, ec);
  if (ec || !fs::exists(st)) return failed();
  if (!call.app().opener().reveal_path(logs)) return failed();
  return Json(nullptr);
}

}  // namespace settings_commands
}  // namespace qm::commands
