import { battlenetGameId } from "../api/battlenetId";
import { diskSizeText, durationText } from "../games/format";
import type { BattlenetGame, InstalledGame } from "../api/types";
import { pendingUpdateCount, steamWaiting } from "./pendingCount";

// The update list: installed games waiting for an update, merged with
// Steam's live download queue while direct updates are connected.

export type EntryState = "pending" | "started" | "queued" | "downloading" | "paused";
export type EntryAction = "update" | "pause" | "open-steam" | "open-battlenet";

export interface UpdateEntry {
  appId: number;
  name: string;
  launcher: "steam" | "battlenet";
  totalBytes: number | null;
  downloadedBytes: number;
  remainingBytes: number | null;
  state: EntryState;
  speed: number | null;
  queueIndex: number;
  percent: number | null;
  etaSeconds: number | null;
  phase: string | null;
  bnet?: BattlenetGame;
}

export interface DownloadsOverview {
  appId: number;
  phase: string;
  paused: boolean;
  networkBytesPerSecond: number;
  discBytesPerSecond: number;
  percent: number;
  etaSeconds: number | null;
}

export interface DownloadItem {
  appId: number;
  active: boolean;
  paused: boolean;
  completed: boolean;
  queueIndex: number;
  totalBytes: number;
  downloadedBytes: number;
  percent: number;
  etaSeconds: number | null;
}

export interface SteamDownloads {
  overview: DownloadsOverview;
  items: DownloadItem[];
}

export interface DirectStatus {
  enabled: boolean;
  connected: boolean;
  steamRunning: boolean;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });
const byName = (a: UpdateEntry, b: UpdateEntry) => collator.compare(a.name, b.name);
const downloadedFirst = (a: UpdateEntry, b: UpdateEntry) =>
  Number(b.downloadedBytes > 0) - Number(a.downloadedBytes > 0);

export { pendingUpdateCount };

// The entries from the scans, without the live queue.
export function buildEntries(
  installed: readonly InstalledGame[] | undefined,
  battlenet: readonly BattlenetGame[] | undefined,
): UpdateEntry[] {
  const steam: UpdateEntry[] = (installed ?? [])
    .filter(steamWaiting)
    .map((g) => {
      const total = g.bytes_to_download ? g.bytes_to_download : null;
      const downloaded = Math.min(g.bytes_downloaded ?? 0, total ?? 0);
      return {
        appId: g.app_id,
        name: g.name ? g.name : `App ${g.app_id}`,
        launcher: "steam",
        totalBytes: total,
        downloadedBytes: downloaded,
        remainingBytes: total == null ? null : total - downloaded,
        state: downloaded > 0 ? "started" : "pending",
        speed: null,
        queueIndex: -1,
        percent: null,
        etaSeconds: null,
        phase: null,
      };
    });
  const bnet: UpdateEntry[] = (battlenet ?? [])
    .filter((g) => g.update_pending)
    .map((g) => ({
      appId: battlenetGameId(g.uid),
      name: g.name,
      launcher: "battlenet",
      totalBytes: null,
      downloadedBytes: 0,
      remainingBytes: null,
      state: "pending",
      speed: null,
      queueIndex: -1,
      percent: null,
      etaSeconds: null,
      phase: null,
      bnet: g,
    }));
  return [...steam, ...bnet].sort((a, b) => downloadedFirst(a, b) || byName(a, b));
}

// The entries with Steam's live queue merged in.
export function mergeLive(entries: readonly UpdateEntry[], live: SteamDownloads): UpdateEntry[] {
  const items = new Map<number, DownloadItem>();
  for (const item of live.items) if (!item.completed) items.set(item.appId, item);
  const ov = live.overview;
  const merged = entries.map((e): UpdateEntry => {
    if (e.launcher !== "steam") return e;
    const item = items.get(e.appId);
    if (!item) return e.state === "started" ? { ...e, state: "paused" } : e;
    const total = item.totalBytes !== 0 ? item.totalBytes : e.totalBytes;
    const downloaded = item.totalBytes !== 0 ? item.downloadedBytes : e.downloadedBytes;
    const remaining = total == null ? null : Math.max(0, total - downloaded);
    const counts = ov.appId === e.appId && ov.phase !== "None";
    const active = item.active && !item.paused && !(counts && ov.paused);
    let state: EntryState;
    if (active) state = "downloading";
    else if (item.paused || (item.active && counts && ov.paused)) state = "paused";
    else if (item.queueIndex >= 0) state = "queued";
    else if (downloaded > 0 || item.percent > 0) state = "paused";
    else state = "pending";
    let phase: string | null = null;
    let speed: number | null = null;
    let eta: number | null = null;
    if (active) {
      phase = counts ? ov.phase : "Downloading";
      if (counts) {
        const s = phase === "Downloading" ? ov.networkBytesPerSecond : ov.discBytesPerSecond;
        speed = s ? s : null;
      }
      eta = (counts ? ov.etaSeconds : null) ?? item.etaSeconds ?? null;
    }
    const percent = counts && ov.percent !== 0 ? ov.percent : item.percent !== 0 ? item.percent : null;
    return {
      ...e,
      totalBytes: total,
      downloadedBytes: downloaded,
      remainingBytes: remaining,
      state,
      phase,
      speed,
      etaSeconds: eta,
      percent,
      queueIndex: item.queueIndex,
    };
  });
  const place = (e: UpdateEntry) => (e.queueIndex >= 0 ? e.queueIndex : Infinity);
  return merged.sort((a, b) => {
    const pa = place(a);
    const pb = place(b);
    if (pa !== pb) return pa < pb ? -1 : 1;
    return downloadedFirst(a, b) || byName(a, b);
  });
}

// What an entry's action button does.
export function entryAction(e: UpdateEntry, connected: boolean): EntryAction {
  if (e.launcher === "battlenet") return "open-battlenet";
  if (!connected) return "open-steam";
  return e.state === "downloading" || e.state === "queued" ? "pause" : "update";
}

export const ACTION_LABELS: Record<EntryAction, string> = {
  update: "Update",
  pause: "Pause",
  "open-steam": "Open in Steam",
  "open-battlenet": "Update in Battle.net",
};

// Texts of Steam's failure codes; null for other codes.
export function steamFailureText(code: string): string | null {
  switch (code) {
    case "steam_not_installed":
      return "Steam isn't installed on this machine.";
    case "steam_not_connected":
      return "Couldn't reach Steam. Check that Steam is running with direct updates connected.";
    case "steam_store_missing":
      return "Steam's download list wasn't found. Steam may have changed; try Open in Steam.";
    default:
      return null;
  }
}

// ---- texts -----------------------------------------------------------------

const MIB = 1048576;

// The size and duration texts are the game views' own.
export { diskSizeText, durationText };

// Seconds to download `bytes` at the measured speed.
export function downloadSeconds(bytes: number, mbps: number): number {
  return Math.max(1, Math.round((bytes * 8) / (mbps * 1_000_000)));
}

// The line above the list.
export function summaryLine(entries: readonly UpdateEntry[], mbps: number | null): string {
  const known = entries.filter((e) => e.remainingBytes != null);
  const sum = known.reduce((n, e) => n + (e.remainingBytes ?? 0), 0);
  const size = diskSizeText(sum);
  const head = size === "" ? "Sizes unknown" : `${size}${known.length < entries.length ? "+" : ""} to download`;
  if (mbps == null || !(mbps > 0)) return `${head} · run a speed test in Settings for time estimates`;
  return `${head} · about ${durationText(downloadSeconds(sum, mbps))}`;
}

// A speed in bytes per second as MiB per second.
export function speedText(bytesPerSecond: number): string {
  const v = bytesPerSecond / MIB;
  return `${v >= 10 ? Math.round(v) : v.toFixed(1)} MB/s`;
}

// The status line of one entry.
export function statusLine(e: UpdateEntry, mbps: number | null): string {
  if (e.remainingBytes == null) return "size not reported";
  const parts: string[] = [];
  const downloading = e.state === "downloading";
  if (downloading && e.phase) parts.push(e.phase);
  else if (e.state === "queued") parts.push("Queued");
  else if (e.state === "paused") parts.push("Paused");
  if (!(downloading && e.remainingBytes === 0)) {
    const size = diskSizeText(e.remainingBytes) || "under 1 MB";
    parts.push(e.downloadedBytes > 0 ? `${size} left` : size);
  }
  if (downloading && e.speed) parts.push(`${speedText(e.speed)}${e.phase !== "Downloading" ? " disk" : ""}`);
  let seconds: number | null = null;
  if (downloading) {
    if (e.etaSeconds != null && e.etaSeconds > 0) seconds = e.etaSeconds;
    else if (e.phase === "Downloading" && e.speed && e.remainingBytes > 0) seconds = Math.round(e.remainingBytes / e.speed);
  } else if (e.remainingBytes > 0 && mbps != null && mbps > 0) {
    seconds = downloadSeconds(e.remainingBytes, mbps);
  }
  if (seconds != null && seconds > 0) parts.push(`~${durationText(seconds)}`);
  const percent =
    e.percent != null
      ? e.percent
      : e.totalBytes && e.downloadedBytes > 0
        ? Math.round((e.downloadedBytes / e.totalBytes) * 100)
        : null;
  if (percent != null) parts.push(`${Math.round(percent)}%`);
  return parts.join(" · ");
}
