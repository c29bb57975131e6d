import type { QueryClient } from "@tanstack/react-query";
import { call } from "./call";
import { keys, type AppId } from "./keys";
import { hook, invalidate, type Options } from "./mutationBind";
import { installationSizesSubmitMutation } from "./frameMutations";
import type {
  ApiKeySetAnswer,
  DeviceCode,
  LibraryResult,
  LightingCorrection,
  LightingTheme,
  Poll,
} from "./types";

// Cache bindings of the commands called as mutations. Each factory takes the
// query cache and returns the mutation's options with its invalidations; the
// `use…` hooks bind them to the page's cache. Those the home frame itself
// runs live in frameMutations.ts, so that this module loads with the views.

export {
  authSignOutMutation,
  installationSizesSubmitMutation,
  metadataRefreshMutation,
  useAuthSignOut,
  useMetadataRefresh,
  type MetadataRefreshVars,
} from "./frameMutations";

// ---- app, settings and session ---------------------------------------------

export const backgroundSetCustomMutation = (qc: QueryClient): Options<null, string> => ({
  mutationFn: (path) => call("theme_background_set_custom", { path }),
  onSuccess: () => invalidate(qc, keys.settings(), keys.backgroundUrl()),
});

export const backgroundClearMutation = (qc: QueryClient): Options<null, void> => ({
  mutationFn: () => call("theme_background_clear"),
  onSuccess: () => invalidate(qc, keys.settings(), keys.backgroundUrl()),
});

// ---- Steam key and sign-in -------------------------------------------------

// The key is sent as typed.
export const apiKeySetMutation = (qc: QueryClient): Options<ApiKeySetAnswer, string> => ({
  mutationFn: (key) => call("api_key_set", { key }),
  onSuccess: async (answer) => {
    if (answer.valid) await invalidate(qc, keys.apiKeyStatus());
  },
});

// Asks for Steam's sign-in page and opens it in the system browser.
export const authSignInStartMutation = (): Options<string, void> => ({
  mutationFn: async () => {
    const url = await call<string>("auth_sign_in_start");
    await call("open_external", { url });
    return url;
  },
});

// ---- the maker's service, install sizes and speed --------------------------

export const accountSignInStartMutation = (): Options<DeviceCode, void> => ({
  mutationFn: () => call("account_sign_in_start"),
});

export const accountSignOutMutation = (qc: QueryClient): Options<null, void> => ({
  mutationFn: () => call("account_sign_out"),
  onSettled: () => invalidate(qc, keys.accountStatus()),
});

export const installationSizesOptOutMutation = (qc: QueryClient): Options<unknown, boolean> => ({
  mutationFn: (optOut) => call("installation_sizes_opt_out", { optOut }),
  onSuccess: () => invalidate(qc, keys.crowdsourceStatus()),
});

export const speedTestRunMutation = (qc: QueryClient): Options<unknown, void> => ({
  mutationFn: () => call("speed_test_run"),
  onSuccess: () => invalidate(qc, keys.speedLatest()),
});

// ---- library and store data ------------------------------------------------

// A forced library refresh; its result becomes the library entry.
export const libraryRefreshMutation = (qc: QueryClient): Options<LibraryResult, void> => ({
  mutationFn: () => call("library_get", { forceRefresh: true }),
  onSuccess: async (result) => {
    qc.setQueryData(keys.library(), result);
    await invalidate(qc, keys.installed());
  },
});

// ---- Steam direct updates --------------------------------------------------

export const steamDirectSetMutation = (qc: QueryClient): Options<null, boolean> => ({
  mutationFn: (enabled) => call("steam_direct_set", { enabled }),
  onSettled: () => invalidate(qc, keys.steamDirectStatus(), keys.settings()),
});

export const steamRestartMutation = (qc: QueryClient): Options<unknown, void> => ({
  mutationFn: () => call("steam_restart"),
  onSettled: () => invalidate(qc, keys.steamDirectStatus()),
});

export const steamUpdateStartMutation = (qc: QueryClient): Options<unknown, AppId[]> => ({
  mutationFn: (appIds) => call("steam_update_start", { appIds }),
  onSettled: () => invalidate(qc, keys.steamDownloads(), keys.installed()),
});

export const steamUpdatePauseMutation = (qc: QueryClient): Options<unknown, AppId> => ({
  mutationFn: (appId) => call("steam_update_pause", { appId }),
  onSettled: () => invalidate(qc, keys.steamDownloads(), keys.installed()),
});

// ---- friends and group -----------------------------------------------------

// The manual refresh of one scope: fetched with `force`, written into the
// scope's entry, then its presence is read again.
export const friendsPlayingRefreshMutation = (qc: QueryClient): Options<unknown, string> => ({
  mutationFn: (scope) => call("friends_playing_get", { scope, force: true }),
  onSuccess: async (result, scope) => {
    qc.setQueryData(keys.friendsPlaying(scope), result);
    await invalidate(qc, keys.friendsPresence(scope));
  },
});

const groupKeys = () => [keys.groupMembers(), keys.groupPlaying(), keys.groupFriends(), keys.groupShared()];

export const friendAddMutation = (qc: QueryClient): Options<unknown, string> => ({
  mutationFn: (input) => call("friend_add", { input }),
  onSuccess: () => invalidate(qc, ...groupKeys()),
});

export const friendRemoveMutation = (qc: QueryClient): Options<null, string> => ({
  mutationFn: (steamId) => call("friend_remove", { steamId }),
  onSuccess: () => invalidate(qc, ...groupKeys()),
});

// ---- polls -----------------------------------------------------------------

// Every poll change answers the poll as it now stands.
const pollWritten = (qc: QueryClient) => async (poll: Poll) => {
  qc.setQueryData(keys.poll(poll.pollId), poll);
  await invalidate(qc, keys.polls());
};

export const pollCreateMutation = <TInput = unknown>(qc: QueryClient): Options<Poll, TInput> => ({
  mutationFn: (input) => call("poll_create", { input }),
  onSuccess: pollWritten(qc),
});

export const pollSuggestMutation = (
  qc: QueryClient,
): Options<Poll, { pollId: string; appId: AppId; name: string }> => ({
  mutationFn: (args) => call("poll_suggest", { ...args }),
  onSuccess: pollWritten(qc),
});

export const pollBallotMutation = (qc: QueryClient): Options<Poll, { pollId: string; appIds: AppId[] }> => ({
  mutationFn: (args) => call("poll_ballot", { ...args }),
  onSuccess: pollWritten(qc),
});

export const pollReportMutation = (qc: QueryClient): Options<Poll, { pollId: string; appIds: AppId[] }> => ({
  mutationFn: (args) => call("poll_report", { ...args }),
  onSuccess: pollWritten(qc),
});

export const pollCloseMutation = (qc: QueryClient): Options<Poll, string> => ({
  mutationFn: (pollId) => call("poll_close", { pollId }),
  onSuccess: pollWritten(qc),
});

// ---- lighting --------------------------------------------------------------

export const lightingThemeSetMutation = (
  qc: QueryClient,
): Options<null, { appId: AppId; theme: LightingTheme | null }> => ({
  mutationFn: ({ appId, theme }) => call("lighting_theme_set", { appId, theme }),
  onSuccess: (_data, { appId, theme }) => {
    qc.setQueryData(keys.lightingTheme(appId), theme);
  },
});

export const lightingCalibrationSetMutation = (qc: QueryClient): Options<null, LightingCorrection[]> => ({
  mutationFn: (corrections) => call("lighting_calibration_set", { corrections }),
  onSuccess: (_data, corrections) => {
    qc.setQueryData(keys.lightingCalibration(), corrections);
  },
});

export const lightingPreviewMutation = (): Options<null, LightingTheme> => ({
  mutationFn: (theme) => call("lighting_preview", { theme }),
});

// `null` forgets the stored key.
export const lightingGoveeKeySetMutation = (qc: QueryClient): Options<null, string | null> => ({
  mutationFn: (key) => call("lighting_govee_key_set", { key }),
  onSuccess: () => invalidate(qc, keys.lightingDiscovery()),
});

// ---- remote ----------------------------------------------------------------

export const remoteSetEnabledMutation = (qc: QueryClient): Options<unknown, boolean> => ({
  mutationFn: (enabled) => call("remote_set_enabled", { enabled }),
  onSettled: () => invalidate(qc, keys.remoteStatus()),
});

export const remoteDeviceRemoveMutation = (qc: QueryClient): Options<unknown, string> => ({
  mutationFn: (id) => call("remote_device_remove", { id }),
  onSettled: () => invalidate(qc, keys.remoteDevices(), keys.remoteStatus()),
});

// ---- hooks -----------------------------------------------------------------

export const useBackgroundSetCustom = hook(backgroundSetCustomMutation);
export const useBackgroundClear = hook(backgroundClearMutation);
export const useApiKeySet = hook(apiKeySetMutation);
export const useAuthSignInStart = hook(authSignInStartMutation);
export const useAccountSignInStart = hook(accountSignInStartMutation);
export const useAccountSignOut = hook(accountSignOutMutation);
export const useInstallationSizesOptOut = hook(installationSizesOptOutMutation);
export const useInstallationSizesSubmit = hook(installationSizesSubmitMutation);
export const useSpeedTestRun = hook(speedTestRunMutation);
export const useLibraryRefresh = hook(libraryRefreshMutation);
export const useSteamDirectSet = hook(steamDirectSetMutation);
export const useSteamRestart = hook(steamRestartMutation);
export const useSteamUpdateStart = hook(steamUpdateStartMutation);
export const useSteamUpdatePause = hook(steamUpdatePauseMutation);
export const useFriendsPlayingRefresh = hook(friendsPlayingRefreshMutation);
export const useFriendAdd = hook(friendAddMutation);
export const useFriendRemove = hook(friendRemoveMutation);
export const usePollCreate = hook(pollCreateMutation);
export const usePollSuggest = hook(pollSuggestMutation);
export const usePollBallot = hook(pollBallotMutation);
export const usePollReport = hook(pollReportMutation);
export const usePollClose = hook(pollCloseMutation);
export const useLightingThemeSet = hook(lightingThemeSetMutation);
export const useLightingCalibrationSet = hook(lightingCalibrationSetMutation);
export const useLightingPreview = hook(lightingPreviewMutation);
export const useLightingGoveeKeySet = hook(lightingGoveeKeySetMutation);
export const useRemoteSetEnabled = hook(remoteSetEnabledMutation);
export const useRemoteDeviceRemove = hook(remoteDeviceRemoveMutation);
