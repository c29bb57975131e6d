import { describe, expect, it } from "vitest";
import type { BattlenetGame, InstalledGame } from "../api/types";
import {
  buildEntries,
  diskSizeText,
  downloadSeconds,
  durationText,
  entryAction,
  mergeLive,
  speedText,
  statusLine,
  summaryLine,
  type DownloadItem,
  type DownloadsOverview,
  type UpdateEntry,
} from "./model";

const GIB = 1073741824;
const MIB = 1048576;

const game = (app_id: number, name: string, toDownload: number, downloaded = 0, flags = 2): InstalledGame => ({
  app_id,
  name,
  size_bytes: null,
  state_flags: flags,
  fully_installed: true,
  bytes_to_download: toDownload,
  bytes_downloaded: downloaded,
});
const bnet = (uid: string, name: string, pending = true): BattlenetGame => ({
  uid,
  name,
  last_played: null,
  cover_url: null,
  multiplayer: false,
  update_pending: pending,
});
const entry = (over: Partial<UpdateEntry>): UpdateEntry => ({
  appId: 1,
  name: "Game",
  launcher: "steam",
  totalBytes: 2 * GIB,
  downloadedBytes: 0,
  remainingBytes: 2 * GIB,
  state: "pending",
  speed: null,
  queueIndex: -1,
  percent: null,
  etaSeconds: null,
  phase: null,
  ...over,
});
const item = (over: Partial<DownloadItem>): DownloadItem => ({
  appId: 1,
  active: false,
  paused: false,
  completed: false,
  queueIndex: -1,
  totalBytes: 0,
  downloadedBytes: 0,
  percent: 0,
  etaSeconds: null,
  ...over,
});
const NO_OVERVIEW: DownloadsOverview = {
  appId: 0,
  phase: "None",
  paused: false,
  networkBytesPerSecond: 0,
  discBytesPerSecond: 0,
  percent: 0,
  etaSeconds: null,
};

describe("update list", () => {
  it("takes flagged Steam games and pending Battle.net games, downloaded first, then by name", () => {
    const entries = buildEntries(
      [game(10, "zeta", 100 * MIB), game(11, "Alpha", 0), game(12, "", 5 * MIB, 9 * MIB), game(13, "Omega", 5, 0, 0), game(14, "Beta", 4 * MIB, MIB)],
      [bnet("wow", "Éclair"), bnet("d4", "Diablo", false)],
    );
    expect(entries.map((e) => e.name)).toEqual(["App 12", "Beta", "Alpha", "Éclair", "zeta"]);
    const capped = entries[0];
    expect(capped).toMatchObject({ downloadedBytes: 5 * MIB, remainingBytes: 0, state: "started" });
    expect(entries[2]).toMatchObject({ totalBytes: null, remainingBytes: null, state: "pending" });
    expect(entries[3]?.appId).toBeLessThan(0);
    expect(entries[3]?.launcher).toBe("battlenet");
  });

  it.each<[string, Partial<DownloadItem> | null, Partial<DownloadsOverview>, Partial<UpdateEntry>, Partial<UpdateEntry>]>([
    ["a started entry without a live item is paused", null, {}, { state: "started", downloadedBytes: 5 }, { state: "paused" }],
    ["a pending entry without a live item stays", null, {}, {}, { state: "pending" }],
    [
      "an active item with a counting overview downloads",
      { active: true, totalBytes: 1000, downloadedBytes: 250, percent: 20 },
      { appId: 1, phase: "Downloading", networkBytesPerSecond: 5000, discBytesPerSecond: 9, percent: 25, etaSeconds: 30 },
      {},
      { state: "downloading", phase: "Downloading", speed: 5000, etaSeconds: 30, percent: 25, totalBytes: 1000, remainingBytes: 750 },
    ],
    [
      "another phase reports the disk speed",
      { active: true, totalBytes: 1000, downloadedBytes: 1000 },
      { appId: 1, phase: "Verifying", networkBytesPerSecond: 5000, discBytesPerSecond: 800 },
      {},
      { state: "downloading", phase: "Verifying", speed: 800, remainingBytes: 0 },
    ],
    [
      "an active item without a counting overview downloads with the item's estimate",
      { active: true, etaSeconds: 12, percent: 40 },
      { appId: 99, phase: "Downloading" },
      {},
      { state: "downloading", phase: "Downloading", speed: null, etaSeconds: 12, percent: 40, totalBytes: 2 * GIB },
    ],
    ["an active item under a paused overview is paused", { active: true }, { appId: 1, phase: "Downloading", paused: true }, {}, { state: "paused", phase: null }],
    ["a paused item is paused", { paused: true, queueIndex: 0 }, {}, {}, { state: "paused", queueIndex: 0 }],
    ["a queued item is queued", { queueIndex: 2 }, {}, {}, { state: "queued", queueIndex: 2 }],
    ["an item with progress and no place is paused", { percent: 3 }, {}, {}, { state: "paused", percent: 3 }],
    ["an item without anything is pending", {}, {}, {}, { state: "pending", percent: null }],
    ["a completed item counts as absent", { completed: true, active: true }, {}, { state: "started", downloadedBytes: 5 }, { state: "paused" }],
  ])("%s", (_name, it, ov, start, want) => {
    const merged = mergeLive([entry(start)], {
      overview: { ...NO_OVERVIEW, ...ov },
      items: it ? [item(it)] : [],
    });
    expect(merged[0]).toMatchObject(want);
  });

  it("orders by queue place, then downloaded bytes, then name", () => {
    const merged = mergeLive(
      [entry({ appId: 1, name: "A" }), entry({ appId: 2, name: "B" }), entry({ appId: 3, name: "C", downloadedBytes: 10, state: "started" }), entry({ appId: 4, name: "D" })],
      { overview: NO_OVERVIEW, items: [item({ appId: 4, queueIndex: 1 }), item({ appId: 2, queueIndex: 0 })] },
    );
    expect(merged.map((e) => e.name)).toEqual(["B", "D", "C", "A"]);
  });

  it.each<[Partial<UpdateEntry>, boolean, string]>([
    [{ launcher: "battlenet" }, true, "open-battlenet"],
    [{ state: "downloading" }, true, "pause"],
    [{ state: "queued" }, true, "pause"],
    [{ state: "paused" }, true, "update"],
    [{ state: "pending" }, true, "update"],
    [{ state: "downloading" }, false, "open-steam"],
  ])("entry %o, connected %s: %s", (e, connected, action) => expect(entryAction(entry(e), connected)).toBe(action));
});

describe("update texts", () => {
  it.each([
    [null, ""],
    [0, ""],
    [400 * 1024, "0 MB"],
    [1.4 * MIB, "1 MB"],
    [GIB, "1.0 GB"],
    [1.55 * GIB, "1.6 GB"],
    [1099511627776, "1.00 TB"],
  ])("disk size of %s is %s", (b, text) => expect(diskSizeText(b)).toBe(text));

  it.each([
    [59, "59s"],
    [80, "1m"],
    [3599, "60m"],
    [3600, "1h"],
    [3900, "1h 5m"],
  ])("%i s reads %s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [1_000_000_000, 100, 80],
    [1, 100, 1],
    [12_500_000, 1, 100],
  ])("%i bytes at %i Mbps take %i s", (b, mbps, s) => expect(downloadSeconds(b, mbps)).toBe(s));

  it.each([
    [5 * MIB, "5.0 MB/s"],
    [9.96 * MIB, "10.0 MB/s"],
    [10 * MIB, "10 MB/s"],
    [25.4 * MIB, "25 MB/s"],
  ])("speed %f reads %s", (b, text) => expect(speedText(b)).toBe(text));

  it.each<[string, UpdateEntry[], number | null, string]>([
    ["sizes and a speed", [entry({ remainingBytes: 2 * GIB }), entry({ remainingBytes: GIB })], 100, "3.0 GB to download · about 4m"],
    ["one unknown", [entry({ remainingBytes: GIB }), entry({ remainingBytes: null })], null, "1.0 GB+ to download · run a speed test in Settings for time estimates"],
    ["none known", [entry({ remainingBytes: null })], 50, "Sizes unknown · about 1s"],
    ["zero speed", [entry({ remainingBytes: GIB })], 0, "1.0 GB to download · run a speed test in Settings for time estimates"],
  ])("summary with %s", (_n, entries, mbps, text) => expect(summaryLine(entries, mbps)).toBe(text));

  it.each<[string, Partial<UpdateEntry>, number | null, string]>([
    ["unknown size", { remainingBytes: null, totalBytes: null }, 100, "size not reported"],
    ["pending with a speed test", { remainingBytes: 1_000_000_000, totalBytes: 1_000_000_000 }, 100, "954 MB · ~1m"],
    ["pending without a speed test", { remainingBytes: 2 * GIB }, null, "2.0 GB"],
    ["started", { state: "started", totalBytes: 4 * GIB, downloadedBytes: GIB, remainingBytes: 3 * GIB }, null, "3.0 GB left · 25%"],
    ["queued with nothing left", { state: "queued", queueIndex: 2, remainingBytes: 0 }, 100, "Queued · under 1 MB"],
    ["paused", { state: "paused", percent: 40, downloadedBytes: 5, remainingBytes: GIB }, null, "Paused · 1.0 GB left · 40%"],
    [
      "downloading with Steam's estimate",
      { state: "downloading", phase: "Downloading", speed: 20 * MIB, etaSeconds: 125, percent: 50, downloadedBytes: GIB, remainingBytes: GIB },
      100,
      "Downloading · 1.0 GB left · 20 MB/s · ~2m · 50%",
    ],
    [
      "downloading without an estimate",
      { state: "downloading", phase: "Downloading", speed: 2 * MIB, downloadedBytes: 5, remainingBytes: 240 * MIB, totalBytes: 2 * GIB },
      null,
      "Downloading · 240 MB left · 2.0 MB/s · ~2m · 0%",
    ],
    [
      "verifying with nothing left",
      { state: "downloading", phase: "Verifying", speed: 50 * MIB, downloadedBytes: GIB, remainingBytes: 0, totalBytes: GIB },
      100,
      "Verifying · 50 MB/s disk · 100%",
    ],
  ])("status line %s", (_n, e, mbps, text) => expect(statusLine(entry(e), mbps)).toBe(text));
});
