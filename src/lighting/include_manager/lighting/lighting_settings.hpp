#pragma once
// The lighting manager's settings: every lighting setting (and the stored
// calibration) read in one step into one record, at start, on Reload and at
// least every 5 s. The same step pushes the Govee light selection, the
// board rest colour and the known Corsair devices to their process-wide
// cells (lighting/devices.hpp) and stores the known devices when a backend
// changed them.
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "lighting/devices.hpp"
#include "lighting/source_name.hpp"
#include "lighting/theme.hpp"
#include "lighting/types.hpp"

namespace qm::lighting::manager {

struct LightingSettings {
  // `lighting_sources` in stored order (all five when unset or invalid;
  // empty on a database error, so nothing opens while the database fails).
  std::vector<LightingSource> sources;
  // The stored calibration (table `lighting_calibration`).
  std::vector<Correction> calibration;
  // `lighting_default_theme` when it reads as a valid theme.
  std::optional<Theme> default_theme;
  // `lighting_govee_lights`: the Govee device ids to drive; none for all.
  GoveeSelection govee_lights;
  // The feature gate is open and `lighting_enabled` is "1".
  bool enabled = false;
  // `lighting_trigger` is "big_screen" (else "launch").
  bool trigger_big_screen = false;
  // `lighting_sync_capture` is "grid" (else "gpu").
  bool capture_grid = false;
  // `lighting_sync_all` is "1".
  bool sync_all = false;
  // `lighting_govee_color` is "wallpaper" (else "game").
  bool govee_from_wallpaper = false;
  // `lighting_sync_vividness`.
  Vividness vividness = Vividness::Balanced;

  bool operator==(const LightingSettings&) const = default;
};

// Reads the record (each field its default on a database error; the read
// never fails as a whole) after updating the Govee selection, storing a
// changed known-device registry and setting the board rest colour.
LightingSettings apply_settings(db::Db& db);

// At manager start: the registry becomes the stored `lighting_known_devices`
// when that reads (and its changed flag is cleared); otherwise it stays.
void load_known_devices(db::Db& db);

}  // namespace qm::lighting::manager
