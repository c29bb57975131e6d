import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { convertFileSrc } from "../shell";
import { battlenetGameId } from "./battlenetId";
import { call } from "./call";
import { NEVER_STALE } from "./client";
import { onFirstCall, takeFirstCall, type FirstCall } from "./first";
import { keys, type AppId } from "./keys";
import type {
  AccountStatus,
  ApiKeyStatus,
  BattlenetGame,
  CrowdsourceStatus,
  InstalledGame,
  LibraryResult,
  Session,
  Settings,
  User,
} from "./types";

// The cache bindings the home frame and the first screens read (the others,
// in queries.ts, load with the views that read them). Options that depend on
// the calling view are parameters; everything else is fixed here.

const SECOND = 1000;

// The running game: the Steam app, else the Battle.net game (its id), else
// null. A failing Battle.net lookup counts as none.
export async function fetchRunningGame(): Promise<AppId | null> {
  const steam = await call<AppId | null>("steam_running_app_get");
  if (steam != null) return steam;
  let uid: string | null = null;
  try {
    uid = await call<string | null>("battlenet_running_get");
  } catch {
    uid = null;
  }
  return uid ? battlenetGameId(uid) : null;
}

export const settingsQuery = () =>
  queryOptions({
    queryKey: keys.settings(),
    queryFn: () => takeFirstCall<Settings>("settings_get") ?? call<Settings>("settings_get"),
    staleTime: NEVER_STALE,
  });

// The custom background as a URL the page can load, or null.
export const backgroundUrlQuery = () =>
  queryOptions({
    queryKey: keys.backgroundUrl(),
    queryFn: async () => {
      const path = await call<string | null>("theme_background_path");
      return path ? convertFileSrc(path) : null;
    },
    staleTime: NEVER_STALE,
  });

export const sessionQuery = () =>
  queryOptions({
    queryKey: keys.session(),
    queryFn: () => call<Session>("session_get"),
    staleTime: NEVER_STALE,
  });

export const apiKeyStatusQuery = () =>
  queryOptions({
    queryKey: keys.apiKeyStatus(),
    queryFn: () => takeFirstCall<ApiKeyStatus>("api_key_status") ?? call<ApiKeyStatus>("api_key_status"),
    staleTime: NEVER_STALE,
  });

export const currentUserQuery = () =>
  queryOptions({
    queryKey: keys.currentUser(),
    queryFn: () => takeFirstCall<User | null>("auth_get_current_user") ?? call<User | null>("auth_get_current_user"),
    staleTime: NEVER_STALE,
  });

export const accountStatusQuery = () =>
  queryOptions({
    queryKey: keys.accountStatus(),
    queryFn: () => call<AccountStatus>("account_status"),
    staleTime: NEVER_STALE,
  });

export const crowdsourceStatusQuery = () =>
  queryOptions({
    queryKey: keys.crowdsourceStatus(),
    queryFn: () => call<CrowdsourceStatus>("installation_sizes_status"),
    staleTime: 30 * SECOND,
  });

export const libraryQuery = () =>
  queryOptions({
    queryKey: keys.library(),
    queryFn: () => takeFirstCall<LibraryResult>("library_get") ?? call<LibraryResult>("library_get", { forceRefresh: false }),
    staleTime: 1800 * SECOND,
  });

// `updatesViewOpen`: a view of pending game updates is shown (refetch every 10 s).
export const installedGamesQuery = (updatesViewOpen = false) =>
  queryOptions({
    queryKey: keys.installed(),
    queryFn: () => takeFirstCall<InstalledGame[]>("installed_games_get") ?? call<InstalledGame[]>("installed_games_get"),
    staleTime: 60 * SECOND,
    refetchInterval: updatesViewOpen ? 10 * SECOND : false,
  });

export const battlenetGamesQuery = () =>
  queryOptions({
    queryKey: keys.battlenet(),
    queryFn: () => takeFirstCall<BattlenetGame[]>("battlenet_games_get") ?? call<BattlenetGame[]>("battlenet_games_get"),
    staleTime: 300 * SECOND,
  });

export const runningGameQuery = (loungeActive: boolean) =>
  queryOptions({
    queryKey: keys.runningApp(),
    queryFn: fetchRunningGame,
    refetchInterval: loungeActive ? 1500 : 5000,
    refetchIntervalInBackground: true,
    retry: false,
  });

// The first screen's calls (api/first.ts) go into the cache as they are
// sent, so that the views find their answers there, or on their way. Settles
// once the answers of those sent so far are in the cache (a failure too).
export function takeFirstCalls(qc: QueryClient): Promise<void> {
  const prefetch: Record<FirstCall, () => Promise<void>> = {
    api_key_status: () => qc.prefetchQuery(apiKeyStatusQuery()),
    auth_get_current_user: () => qc.prefetchQuery(currentUserQuery()),
    settings_get: () => qc.prefetchQuery(settingsQuery()),
    library_get: () => qc.prefetchQuery(libraryQuery()),
    installed_games_get: () => qc.prefetchQuery(installedGamesQuery()),
    battlenet_games_get: () => qc.prefetchQuery(battlenetGamesQuery()),
  };
  const taking: Promise<void>[] = [];
  onFirstCall((cmd) => taking.push(prefetch[cmd]()));
  return Promise.all(taking).then(() => {});
}
