import { useEffect } from "react";
import { MutationObserver, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { settingsQuery } from "../api/queries";
import { settingWriteOptions } from "../api/settingsWrite";
import { process, updater } from "../shell";
import { useUpdateStore } from "./updateStore";

// A day in seconds: the automatic check runs when the last one is this old.
export const CHECK_INTERVAL_SECS = 86400;

const nowSecs = () => Math.floor(Date.now() / 1000);

function writeLastCheck(qc: QueryClient): void {
  new MutationObserver(qc, settingWriteOptions(qc, "last_update_check_at")).mutate(nowSecs()).catch(() => {});
}

// Asks the feed for a newer version; the time of the check is stored
// whatever the outcome.
export async function runCheck(qc: QueryClient): Promise<void> {
  const store = useUpdateStore.getState();
  store.setChecking();
  try {
    const update = await updater.check();
    if (update) store.setAvailable(update);
    else store.setUpToDate();
  } catch (e) {
    store.setError(errorText(e));
  }
  writeLastCheck(qc);
}

// Downloads and installs the update the last check offered (the shell
// keeps its handle), then restarts into it. A failure leaves the store in
// "error" with its message.
export async function installAndRelaunch(): Promise<void> {
  const store = useUpdateStore.getState();
  store.setInstalling(true);
  store.setDownloadProgress(0, null);
  let downloaded = 0;
  let total: number | null = null;
  try {
    await updater.downloadAndInstall((e) => {
      if (e.event === "Started") {
        total = e.data.contentLength ?? null;
        useUpdateStore.getState().setDownloadProgress(0, total);
      } else if (e.event === "Progress") {
        downloaded += e.data.chunkLength;
        useUpdateStore.getState().setDownloadProgress(downloaded, total);
      }
    });
    await process.restart();
  } catch (e) {
    const s = useUpdateStore.getState();
    s.setError(errorText(e));
    s.setInstallFailed();
    s.setInstalling(false);
  }
}

// Whether the automatic check is due with these settings at `now`.
export function automaticCheckDue(
  settings: { auto_update_check?: boolean | null; last_update_check_at?: number | null } | undefined,
  now: number,
): boolean {
  if (!settings) return false;
  if (settings.auto_update_check === false) return false;
  const last = settings.last_update_check_at;
  return last == null || now - last >= CHECK_INTERVAL_SECS;
}

let automaticStarted = false;

// Lets the automatic check run again (tests).
export function resetAutomaticCheck(): void {
  automaticStarted = false;
}

// The update-check operation of the views; with `automatic` it also runs the
// daily check, at most once per page load.
export function useUpdateCheck({ automatic = false }: { automatic?: boolean } = {}) {
  const qc = useQueryClient();
  const settings = useQuery({ ...settingsQuery(), enabled: automatic });
  useEffect(() => {
    if (!automatic || automaticStarted || !settings.isSuccess) return;
    if (!automaticCheckDue(settings.data, nowSecs())) return;
    automaticStarted = true;
    void runCheck(qc);
  }, [automatic, settings.isSuccess, settings.data, qc]);
  const state = useUpdateStore();
  return {
    ...state,
    runCheck: () => runCheck(qc),
    installAndRelaunch,
  };
}
