/*
 * Reads the lighting settings from the database and passes some of them on to shared cells.
 * `apply_settings` fills one `LightingSettings`, keeping a default where a value cannot be read,
 * puts the Govee selection and the board rest colour into cells behind locks, and writes the known
 * devices back when they changed. `load_known_devices` goes the other way, from the stored text to
 * the registry.
 */
#include "lighting/lighting_settings.hpp"

#include <array>
#include <string_view>

#include "core/clock.hpp"
#include "lighting/gate.hpp"
#include "lighting/store.hpp"
#include "settings/keys.hpp"
#include "settings/settings.hpp"

namespace qm::lighting::manager {

namespace {

std::vector<LightingSource> read_sources(db::Db& db) {
  std::vector<LightingSource> out;
  auto names = settings::lighting_sources(db);
  if (!names) return out;
  for (const auto& n : *names)
    if (auto s = parse_source(n)) out.push_back(*s);
  return out;
}

// A failed read counts as not chosen, so the flags built on this fall back to false.
bool choice_is(db::Db& db, std::string_view key, std::span<const std::string_view> allowed, std::string_view def,
               std::string_view wanted) {
  auto v = settings::read_choice(db, key, allowed, def);
  return v && *v == wanted;
}

void store_known_devices_if_changed(db::Db& db) {
  std::optional<std::string> text;
  {
    // The inner block lets the lock go before the database write. The mark is cleared under the
    // same lock that covers making the text, so a change made during the write sets it again and
    // is stored by a later call.
    auto registry = lock_known_devices();
    if (!registry || !(*registry)->changed) return;
    (*registry)->changed = false;
    text = write_known_devices((*registry)->devices);
  }
  // A failed write is dropped: the next one follows the next change.
  (void)settings::put(db, "lighting_known_devices", *text, clock::unix_now_secs());
}

}  // namespace

LightingSettings apply_settings(db::Db& db) {
  LightingSettings s;
  // 1. The Govee selection.
  {
    GoveeSelection lights;
    if (auto v = settings::lighting_govee_lights(db)) lights = std::move(*v);
    // Set on every call: after a failed read a default selection replaces the old one.
    if (auto cell = lock_govee_selection()) **cell = lights;
    s.govee_lights = std::move(lights);
  }
  // 2. The known devices, when a backend changed them.
  store_known_devices_if_changed(db);
  // 3. The board rest colour: black when unset or invalid.
  {
    theme::Rgb rest{};
    if (auto v = settings::lighting_board_rest(db); v && *v)
      if (auto c = theme::parse_hex_color(**v)) rest = *c;
    if (auto cell = lock_board_rest()) **cell = rest;
  }
  // 4. Enabled only behind the open gate.
  if (feature_enabled()) s.enabled = settings::read_bool(db, "lighting_enabled", false).value_or(false);
  // 5. Sources, default theme, calibration.
  s.sources = read_sources(db);
  if (auto t = theme::load_default(db)) s.default_theme = std::move(*t);
  s.calibration = load_calibration(db);
  // 6. The choices.
  s.trigger_big_screen = choice_is(db, "lighting_trigger", settings::LIGHTING_TRIGGERS, "launch", "big_screen");
  {
    auto v = settings::read_choice(db, "lighting_sync_vividness", settings::LIGHTING_SYNC_VIVIDNESS, "balanced");
    if (v)
      if (auto viv = vividness_from_word(*v)) s.vividness = *viv;
  }
  s.capture_grid = choice_is(db, "lighting_sync_capture", settings::LIGHTING_SYNC_CAPTURES, "gpu", "grid");
  s.sync_all = settings::read_bool(db, "lighting_sync_all", false).value_or(false);
  s.govee_from_wallpaper = choice_is(db, "lighting_govee_color", settings::LIGHTING_GOVEE_COLORS, "game", "wallpaper");
  return s;
}

// Unset or unreadable text leaves the registry as it is. A load clears the changed mark, so the
// devices are not written straight back.
void load_known_devices(db::Db& db) {
  auto text = settings::read(db, "lighting_known_devices");
  if (!text || !*text) return;
  auto devices = read_known_devices(**text);
  if (!devices) return;
  if (auto registry = lock_known_devices()) {
    (*registry)->devices = std::move(*devices);
    (*registry)->changed = false;
  }
}

}  // namespace qm::lighting::manager
