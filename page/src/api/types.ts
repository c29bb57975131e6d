// The JSON answers of the commands, as far as the page reads them.

export type Accent = "sky" | "violet" | "emerald" | "rose" | "amber" | "slate";
export type HomeTab = "library" | "group" | "stats";

// Lighting theme record.
export interface LightingTheme {
  effect: string;
  colors: string[];
  brightness: number;
  vividness?: "subtle" | "balanced" | "vivid";
}

// The settings record of `settings_get`.
export interface Settings {
  theme_accent: Accent;
  theme_background: string;
  theme_background_overlay_opacity: number;
  home_active_tab: HomeTab;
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

export interface User {
  steam_id: string;
  persona_name: string;
  avatar_url: string;
  game_details_private: boolean;
  created_at: number;
}

export interface ApiKeyStatus {
  present: boolean;
}

export interface ApiKeySetAnswer {
  valid: boolean;
  error?: string | null;
}

export interface Session {
  os: string;
  game_mode: boolean;
  big_picture: boolean;
}

export interface Ping {
  version: string;
  name: string;
}

export interface AccountStatus {
  signedIn: boolean;
  steamId: string;
  deviceName: string;
  features: string[];
  enabledFeatures: string[];
  channel: string;
}

export interface DeviceCode {
  deviceCode: string;
  userCode: string;
  verifyUrl: string;
  verifyUrlComplete: string;
  expiresIn: number;
  interval: number;
}

export interface SignInPollAnswer {
  status: string;
}

export interface CrowdsourceStatus {
  opt_out: boolean;
  [field: string]: unknown;
}

export interface LibraryGame {
  app_id: number;
  name: string;
  playtime_minutes: number;
  icon_url: string | null;
  last_played: number | null;
  playtime_2weeks?: number | null;
}

export interface LibraryResult {
  games: LibraryGame[];
  fetched_at: number;
  source?: string;
}

export interface InstalledGame {
  app_id: number;
  name: string;
  size_bytes: number | null;
  state_flags: number;
  fully_installed: boolean;
  last_played?: number | null;
  bytes_to_download?: number | null;
  bytes_downloaded?: number | null;
}

export interface BattlenetGame {
  uid: string;
  name: string;
  last_played: number | null;
  cover_url: string | null;
  multiplayer: boolean;
  update_pending: boolean;
}

export interface Poll {
  pollId: string;
  [field: string]: unknown;
}

// Calibration correction of one light.
export interface LightingCorrection {
  source: string;
  device_id: string;
  fan: number;
  gain: [number, number, number];
}
