import { queryOptions } from "@tanstack/react-query";
import { call } from "./call";
import { NEVER_STALE } from "./client";
import { keys, normalizeSearchTerm, type AppId } from "./keys";
import type { LibraryResult, LightingCorrection, LightingTheme, Ping, Poll } from "./types";

// Cache bindings of the commands read through queries. Options that depend on
// the calling view (enabled flags, whether a view that polls is open) are
// parameters; everything else is fixed here. Those the home frame and the
// first screens read live in frameQueries.ts (re-exported here), so that
// this module loads with the views.

export {
  accountStatusQuery,
  apiKeyStatusQuery,
  backgroundUrlQuery,
  battlenetGamesQuery,
  crowdsourceStatusQuery,
  currentUserQuery,
  fetchRunningGame,
  installedGamesQuery,
  libraryQuery,
  runningGameQuery,
  sessionQuery,
  settingsQuery,
  takeFirstCalls,
} from "./frameQueries";

const SECOND = 1000;

// ---- app, settings and session ---------------------------------------------

export const pingQuery = () =>
  queryOptions({ queryKey: keys.ping(), queryFn: () => call<Ping>("ping") });

// ---- the maker's service, install sizes and speed --------------------------

// Enabled only while the setting `play_sync_enabled` is on.
export const machinesQuery = <T = unknown>(playSyncEnabled: boolean) =>
  queryOptions({
    queryKey: keys.machines(),
    queryFn: () => call<T>("machines_list"),
    staleTime: 300 * SECOND,
    retry: false,
    enabled: playSyncEnabled,
  });

export const speedLatestQuery = <T = unknown>() =>
  queryOptions({
    queryKey: keys.speedLatest(),
    queryFn: () => call<T>("speed_test_latest"),
    staleTime: NEVER_STALE,
  });

export const downloadEstimateQuery = <T = unknown>(appId: AppId | null | undefined, enabled = true) =>
  queryOptions({
    queryKey: keys.downloadEstimate(appId),
    queryFn: () => call<T>("download_estimate_get", { appId }),
    staleTime: 3600 * SECOND,
    retry: false,
    enabled: appId != null && enabled,
  });

// ---- library and store data ------------------------------------------------

// Keyed by the library's `fetched_at`; enabled once the library has loaded.
export const firstSeenQuery = <T = unknown>(library: LibraryResult | undefined) =>
  queryOptions({
    queryKey: keys.firstSeen(library?.fetched_at),
    queryFn: () => call<T>("games_first_seen_get"),
    enabled: library !== undefined,
  });

// Positive app ids only, ascending; disabled for an empty list.
export const metadataBundleQuery = <T = unknown>(appIds: readonly AppId[]) => {
  const sorted = [...appIds].sort((a, b) => a - b);
  return queryOptions({
    queryKey: keys.metadataBundle(sorted),
    queryFn: () => call<T>("app_metadata_get", { appIds: sorted }),
    staleTime: 300 * SECOND,
    enabled: sorted.length > 0,
  });
};

export const priceQuery = <T = unknown>(appId: AppId | null | undefined, enabled = true) =>
  queryOptions({
    queryKey: appId == null ? (["price", "none"] as const) : keys.price(appId),
    queryFn: () => call<T>("app_price_refresh", { appId }),
    staleTime: 3600 * SECOND,
    retry: false,
    enabled: appId != null && enabled,
  });

export const storeTagsQuery = <T = unknown>() =>
  queryOptions({
    queryKey: keys.storeTags(),
    queryFn: () => call<T>("store_tags_get"),
    staleTime: NEVER_STALE,
    retry: 1,
  });

export const storeAboutQuery = <T = unknown>(appId: AppId, enabled: boolean) =>
  queryOptions({
    queryKey: keys.storeAbout(appId),
    queryFn: () => call<T>("store_about_get", { appId }),
    staleTime: NEVER_STALE,
    retry: 1,
    enabled,
  });

// ---- Steam direct updates --------------------------------------------------

// `cardShown`: the direct updates card is on screen (refetch every 5 s).
export const steamDirectStatusQuery = <T = unknown>(cardShown = false) =>
  queryOptions({
    queryKey: keys.steamDirectStatus(),
    queryFn: () => call<T>("steam_direct_status"),
    staleTime: 5 * SECOND,
    refetchInterval: cardShown ? 5 * SECOND : false,
  });

// Read only while direct updates are connected.
export const steamDownloadsQuery = <T = unknown>(connected: boolean) =>
  queryOptions({
    queryKey: keys.steamDownloads(),
    queryFn: () => call<T>("steam_downloads_get"),
    enabled: connected,
    refetchInterval: connected ? SECOND : false,
    retry: false,
  });

// ---- friends and group -----------------------------------------------------

export const friendsPlayingQuery = <T = unknown>(scope: string) =>
  queryOptions({
    queryKey: keys.friendsPlaying(scope),
    queryFn: () => call<T>("friends_playing_get", { scope, force: false }),
    staleTime: 3600 * SECOND,
    retry: 1,
  });

// Enabled by the caller once the main result is there.
export const friendsPresenceQuery = <T = unknown>(scope: string, enabled: boolean) =>
  queryOptions({
    queryKey: keys.friendsPresence(scope),
    queryFn: () => call<T>("friends_playing_presence", { scope }),
    refetchInterval: 60 * SECOND,
    staleTime: 30 * SECOND,
    retry: false,
    enabled,
  });

export const groupFriendsQuery = <T = unknown>() =>
  queryOptions({
    queryKey: keys.groupFriends(),
    queryFn: () => call<T>("friends_list"),
    staleTime: 300 * SECOND,
  });

export const groupMembersQuery = <T = unknown>() =>
  queryOptions({
    queryKey: keys.groupMembers(),
    queryFn: () => call<T>("group_members_list"),
    staleTime: NEVER_STALE,
  });

export const groupSharedQuery = <T = unknown>() =>
  queryOptions({
    queryKey: keys.groupShared(),
    queryFn: () => call<T>("group_shared_games"),
    staleTime: 300 * SECOND,
  });

export const groupPlayingQuery = <T = unknown>(enabled: boolean) =>
  queryOptions({
    queryKey: keys.groupPlaying(),
    queryFn: () => call<T>("group_playing_get"),
    refetchInterval: 60 * SECOND,
    staleTime: 30 * SECOND,
    retry: 1,
    enabled,
  });

// ---- polls -----------------------------------------------------------------

export const pollsQuery = <T = unknown>(enabled = true) =>
  queryOptions({
    queryKey: keys.polls(),
    queryFn: () => call<T>("polls_list"),
    staleTime: 30 * SECOND,
    refetchInterval: 60 * SECOND,
    retry: false,
    enabled,
  });

export const pollQuery = <T extends Poll = Poll>(pollId: string | null | undefined) =>
  queryOptions({
    queryKey: keys.poll(pollId),
    queryFn: () => call<T>("poll_get", { pollId }),
    refetchInterval: 5 * SECOND,
    retry: false,
    enabled: !!pollId,
  });

export const storeSearchQuery = <T = unknown>(term: string) => {
  const normalized = normalizeSearchTerm(term);
  return queryOptions({
    queryKey: keys.storeSearch(normalized),
    queryFn: () => call<T>("store_search", { term: normalized }),
    staleTime: 600 * SECOND,
    retry: false,
    enabled: normalized.length >= 2,
  });
};

// ---- lighting --------------------------------------------------------------

export const lightingDiscoveryQuery = <T = unknown>(enabled: boolean) =>
  queryOptions({
    queryKey: keys.lightingDiscovery(),
    queryFn: () => call<T>("lighting_discover"),
    staleTime: NEVER_STALE,
    enabled,
  });

export const lightingStatusQuery = <T = unknown>(enabled: boolean) =>
  queryOptions({
    queryKey: keys.lightingStatus(),
    queryFn: () => call<T>("lighting_status"),
    refetchInterval: 2 * SECOND,
    enabled,
  });

export const lightingWallpaperQuery = (enabled: boolean) =>
  queryOptions({
    queryKey: keys.lightingWallpaper(),
    queryFn: () => call<string[]>("lighting_wallpaper_colors"),
    refetchInterval: 10 * SECOND,
    enabled,
  });

export const lightingThemeQuery = (appId: AppId, enabled = true) =>
  queryOptions({
    queryKey: keys.lightingTheme(appId),
    queryFn: () => call<LightingTheme | null>("lighting_theme_get", { appId }),
    staleTime: NEVER_STALE,
    enabled,
  });

export const lightingAutoPaletteQuery = (appId: AppId, enabled: boolean) =>
  queryOptions({
    queryKey: keys.lightingAutoPalette(appId),
    queryFn: () => call<string[] | null>("lighting_auto_palette", { appId }),
    staleTime: NEVER_STALE,
    enabled,
  });

export const lightingCalibrationQuery = (enabled = true) =>
  queryOptions({
    queryKey: keys.lightingCalibration(),
    queryFn: () => call<LightingCorrection[]>("lighting_calibration_get"),
    staleTime: NEVER_STALE,
    enabled,
  });

// ---- remote ----------------------------------------------------------------

export const remoteStatusQuery = <T = unknown>(enabled = true) =>
  queryOptions({
    queryKey: keys.remoteStatus(),
    queryFn: () => call<T>("remote_status"),
    refetchInterval: 3 * SECOND,
    enabled,
  });

export const remoteDevicesQuery = <T = unknown>(enabled = true) =>
  queryOptions({
    queryKey: keys.remoteDevices(),
    queryFn: () => call<T>("remote_devices_list"),
    refetchInterval: 3 * SECOND,
    enabled,
  });

