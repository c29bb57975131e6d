import type { QueryClient } from "@tanstack/react-query";
import { call, callIgnoringFailure } from "./call";
import { keys, type AppId } from "./keys";
import type { SignInPollAnswer } from "./types";

// Commands called directly, outside the cache.

// Puts the running game's name in the tray tooltip; failures are ignored.
export const trayPlayingSet = (name: string | null) => callIgnoringFailure("tray_playing_set", { name });

export const errorLogReveal = () => call<null>("error_log_reveal");

export const openExternal = (url: string) => call<null>("open_external", { url });

// One poll of the pending device code; "approved" refreshes the account.
export async function accountSignInPoll(qc: QueryClient): Promise<SignInPollAnswer> {
  const answer = await call<SignInPollAnswer>("account_sign_in_poll");
  if (answer.status === "approved") await qc.invalidateQueries({ queryKey: keys.accountStatus() });
  return answer;
}

export const playSyncRun = () => call<unknown>("play_sync_run");

// Answers true when Steam was not running.
export const openSteamGame = (appId: AppId, action: string) =>
  call<boolean | null>("open_steam_game", { appId, action });

export const openBattlenetGame = (uid: string, action: "play" | "details") =>
  call<null>("open_battlenet_game", { uid, action });

export const openSteamStorePage = (appId: AppId) => call<null>("open_steam_store_page", { appId });

export const openSteamFriendGame = (steamId: string) => call<null>("open_steam_friend_game", { steamId });

export const lightingSelect = (appId: AppId | null) => call<null>("lighting_select", { appId });

export const lightingCalibrate = (view: unknown) => call<null>("lighting_calibrate", { view });
