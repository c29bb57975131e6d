#pragma once
// The stored lighting: a game's custom theme and automatic palette (table
// `game_lighting`), the default theme (setting `lighting_default_theme`) and
// the calibration (table `lighting_calibration`). Each read or write takes
// the database lock for its one statement (the calibration write for its
// transaction) and logs nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "lighting/theme.hpp"
#include "lighting/types.hpp"
#include "settings/settings.hpp"

namespace qm::lighting {

namespace theme {

// The game's valid custom theme; none for no row, NULL, a value that is not
// text or not a valid theme, and on any database failure.
std::optional<Theme> load_game_theme(db::Db& db, std::uint32_t app_id);

// The game's stored automatic palette as stored (entries unchecked, possibly
// empty or longer than three); none for no row, NULL, a text that is no JSON
// list of strings, and on any database failure.
std::optional<std::vector<std::string>> load_auto_palette(db::Db& db, std::uint32_t app_id);

// The valid default theme; none when unset or invalid; the settings error
// when the setting cannot be read.
std::expected<std::optional<Theme>, settings::SettingsError> load_default(db::Db& db);

// Sets (or, with none, clears) the game's custom theme and its `updated_at`,
// inserting the row when missing; the automatic palette stays.
std::expected<void, db::DbError> save_game_theme(db::Db& db, std::uint32_t app_id,
                                                 const std::optional<std::string>& theme_json,
                                                 std::int64_t updated_at);

// Sets the game's automatic palette (a JSON list of colour texts). A new row
// gets no custom theme and `updated_at`; an existing row keeps its theme and
// its `updated_at`.
std::expected<void, db::DbError> save_auto_palette(db::Db& db, std::uint32_t app_id, const std::string& palette_json,
                                                   std::int64_t updated_at);

}  // namespace theme

namespace manager {

// The stored calibration, ordered by source name, device id and fan,
// without rows of unknown sources or with a gain outside 0..1; empty on any
// database failure (also a row that does not read).
std::vector<Correction> load_calibration(db::Db& db);

}  // namespace manager

namespace commands {

// Replaces the whole stored calibration with `corrections` in one
// transaction (a later entry for the same source, device and fan wins); on
// failure the old calibration stays whole.
std::expected<void, db::DbError> save_calibration(db::Db& db, std::span<const Correction> corrections);

}  // namespace commands
}  // namespace qm::lighting
