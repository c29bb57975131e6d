/*
 * Assembles the lighting view from the feature gate, the stored settings and themes, and the
 * manager's live state. A closed gate or an absent database ends the work early, leaving the
 * remaining fields at their defaults.
 */
#include "remote/lighting_snapshot.hpp"

#include "db/state.hpp"
#include "lighting/gate.hpp"
#include "lighting/handle.hpp"
#include "lighting/store.hpp"
#include "settings/settings.hpp"

namespace qm::remote::lighting {

namespace theme = qm::lighting::theme;

namespace {

LightingGameTheme game_theme(db::Db& db, std::uint32_t app_id) {
  // All three are read, in this order, whichever applies.
  auto custom = theme::load_game_theme(db, app_id);
  auto palette = theme::load_auto_palette(db, app_id);
  auto dflt = theme::load_default(db);  // a failed read counts as no default theme

  if (custom) return {app_id, "custom", std::move(custom->colors)};
  // No palette and an empty one differ: without one the answer is "pending" even if a default
  // theme exists, while an empty one falls through to "default", or to "none".
  if (!palette) return {app_id, "pending", {}};
  if (!palette->empty()) return {app_id, "auto", std::move(*palette)};
  if (dflt && *dflt) return {app_id, "default", std::move((*dflt)->colors)};
  return {app_id, "none", {}};
}

}  // namespace

LightingSnapshot compute_snapshot(const AppHandle& app, std::optional<std::uint32_t> app_id) {
  LightingSnapshot view;
  if (!qm::lighting::feature_enabled()) return view;
  view.available = true;
  auto db = db::try_state(app);
  // Here the view says available, but not enabled, with no game.
  if (!db) return view;

  view.enabled = settings::read_bool(*db, "lighting_enabled", false).value_or(false);

  std::optional<LightingShowing> candidate;
  if (auto handle = qm::lighting::manager::try_handle(app)) {
    auto state = qm::lighting::manager::snapshot(*handle->state);
    // Both a theme and an active kind are needed; with either absent nothing is showing.
    if (state.theme && state.active)
      candidate = LightingShowing{std::move(*state.active), state.theme->effect, std::move(state.theme->colors),
                                  std::move(state.color)};
  }

  if (app_id) view.game = game_theme(*db, *app_id);
  view.sync_all = settings::read_bool(*db, "lighting_sync_all", false).value_or(false);
  // The manager's state is passed on only when lighting reads as enabled; the game's theme is
  // reported either way.
  if (view.enabled) view.showing = std::move(candidate);
  return view;
}

}  // namespace qm::remote::lighting
