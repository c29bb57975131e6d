// Generated from the settings description of the back end (src/settings/include/settings/keys.hpp);
// the page contract test (tests/commands) fails when the two differ.
import type { LightingTheme } from "./lightingTheme";

// The settings record of `settings_get`.
export interface Settings {
  theme_accent: "sky" | "violet" | "emerald" | "rose" | "amber" | "slate";
  theme_background: string;
  theme_background_overlay_opacity: number;
  home_active_tab: "library" | "group" | "stats";
  library_view_mode: "list" | "covers";
  library_installed_filter: "all" | "installed" | "not_installed";
  library_sort: "name" | "last_played" | "playtime";
  group_ownership_filter: "all" | "some";
  error_log_opt_out: boolean;
  onboarding_completed: boolean;
  auto_update_check: boolean;
  last_update_check_at: number | null;
  update_notifications: boolean;
  steam_direct_updates: boolean;
  launch_at_login: boolean;
  play_sync_enabled: boolean;
  machine_name: string | null;
  default_machine_name: string;
  big_screen_on_start: boolean;
  big_screen_theme: "grid" | "mediabar" | "shelf" | "bookshelf";
  ps_button_big_screen: boolean;
  game_mode_quit_on_play: boolean;
  big_screen_sound_volume: "100" | "60" | "30" | "0";
  big_screen_sound_set: "wood" | "glass" | "air";
  big_screen_shelf_style: "metal" | "wood" | "neon";
  remote_achievements: boolean;
  lighting_enabled: boolean;
  lighting_sources: string[];
  lighting_default_theme: LightingTheme | null;
  lighting_trigger: "launch" | "big_screen";
  lighting_sync_vividness: "subtle" | "balanced" | "vivid";
  lighting_sync_capture: "gpu" | "grid";
  lighting_sync_all: boolean;
  lighting_board_rest: string | null;
  lighting_govee_lights: string[] | null;
  lighting_govee_color: "game" | "wallpaper";
  friends_playing_scope: "group" | "friends";
  friends_playing_library_collapsed: boolean;
  store_region: string | null;
}
