import { useCallback, useMemo, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { openBattlenetGame, openSteamGame } from "../api/direct";
import { keys } from "../api/keys";
import { useSteamUpdatePause, useSteamUpdateStart } from "../api/mutations";
import {
  battlenetGamesQuery,
  installedGamesQuery,
  speedLatestQuery,
  steamDirectStatusQuery,
  steamDownloadsQuery,
} from "../api/queries";
import {
  buildEntries,
  entryAction,
  mergeLive,
  steamFailureText,
  type DirectStatus,
  type SteamDownloads,
  type UpdateEntry,
} from "./model";

const MIN_REFRESH_MS = 1000;

// The model and actions of the game updates views. `cardShown`: the direct
// updates card is on screen.
export function useUpdatesController({ cardShown = false }: { cardShown?: boolean } = {}) {
  const qc = useQueryClient();
  const installed = useQuery(installedGamesQuery(true));
  const battlenet = useQuery(battlenetGamesQuery());
  const direct = useQuery(steamDirectStatusQuery<DirectStatus>(cardShown));
  const connected = direct.data?.connected === true;
  const enabled = direct.data?.enabled === true;
  const live = useQuery(steamDownloadsQuery<SteamDownloads>(connected));
  const speed = useQuery(speedLatestQuery<{ mbps: number } | null>());
  const start = useSteamUpdateStart();
  const pause = useSteamUpdatePause();
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const refreshingRef = useRef(false);

  const entries = useMemo(() => {
    const base = buildEntries(installed.data, battlenet.data);
    return connected && live.data && !live.isError ? mergeLive(base, live.data) : base;
  }, [installed.data, battlenet.data, connected, live.data, live.isError]);

  const updatable = entries.filter((e) => e.launcher === "steam" && entryAction(e, connected) === "update");

  const refresh = useCallback(async () => {
    if (refreshingRef.current) return;
    refreshingRef.current = true;
    setRefreshing(true);
    const started = Date.now();
    await Promise.all([
      qc.invalidateQueries({ queryKey: keys.installed() }),
      qc.invalidateQueries({ queryKey: keys.battlenet() }),
    ]).catch(() => {});
    const wait = MIN_REFRESH_MS - (Date.now() - started);
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    refreshingRef.current = false;
    setRefreshing(false);
  }, [qc]);

  const steamText = (e: unknown, fallback: string) => steamFailureText(errorText(e)) ?? fallback;

  const runAction = (entry: UpdateEntry) => {
    setError(null);
    const action = entryAction(entry, connected);
    if (action === "open-battlenet" && entry.bnet) {
      openBattlenetGame(entry.bnet.uid, "details").catch((e: unknown) =>
        setError(
          errorText(e) === "battlenet_not_installed"
            ? "Battle.net isn't installed on this machine."
            : "Couldn't open Battle.net.",
        ),
      );
    } else if (action === "open-steam") {
      openSteamGame(entry.appId, "downloads").catch((e: unknown) => setError(steamText(e, "Couldn't open Steam.")));
    } else if (action === "update") {
      start.mutate([entry.appId], { onError: (e) => setError(steamText(e, "Couldn't start the update.")) });
    } else if (action === "pause") {
      pause.mutate(entry.appId, { onError: (e) => setError(steamText(e, "Couldn't pause the update.")) });
    }
  };

  const openPatchNotes = (entry: UpdateEntry) => {
    setError(null);
    openSteamGame(entry.appId, "news").catch((e: unknown) => setError(steamText(e, "Couldn't open Steam.")));
  };

  const updateAll = () => {
    setError(null);
    start.mutate(
      updatable.map((e) => e.appId),
      { onError: (e) => setError(steamText(e, "Couldn't start the updates.")) },
    );
  };

  const mbps = speed.data?.mbps ?? null;
  return {
    entries,
    connected,
    enabled,
    direct: direct.data,
    mbps: mbps != null && mbps > 0 ? mbps : null,
    loading: installed.isPending || battlenet.isPending,
    refreshing,
    refresh,
    runAction,
    openPatchNotes,
    updateAll,
    canUpdateAll: connected && updatable.length > 0,
    busy: start.isPending || pause.isPending,
    error,
    // A failed read of the installed games (the list then lacks Steam games).
    installedError: installed.isError ? installed.error : null,
  };
}
