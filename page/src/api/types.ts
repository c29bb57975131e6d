// The JSON answers of the commands, as far as the page reads them.

import type { Settings } from "./settings.generated";

export type Accent = Settings["theme_accent"];
export type HomeTab = Settings["home_active_tab"];

// Lighting theme record.
export type { LightingTheme } from "./lightingTheme";

// The settings record of `settings_get`, generated from the back end's description.
export type { Settings } from "./settings.generated";

// A Steam person of the group or the friends list, as the group commands answer.
export interface Person {
  steam_id: string;
  persona_name: string;
  avatar_url: string;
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
