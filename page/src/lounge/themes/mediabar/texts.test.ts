import { describe, expect, it } from "vitest";
import type { LoungeGame } from "../../types";
import { factsLine, folderCountText, infoPlaytimeText, infoRows, listPlaytimeText } from "./texts";

const base: LoungeGame = {
  app_id: 10,
  name: "Ten",
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: true,
  size_bytes: null,
};
const bnet: LoungeGame = {
  ...base,
  app_id: -5,
  bnet: { uid: "pro", name: "Ten", last_played: null, cover_url: null, multiplayer: false, update_pending: true },
};

describe("media bar texts", () => {
  it.each([
    [0, "Never played", "Never played"],
    [1, "1 min played", "1 minutes"],
    [59, "59 min played", "59 minutes"],
    [60, "1 h played", "1.0 hours"],
    [89, "1 h played", "1.5 hours"],
    [90, "2 h played", "1.5 hours"],
    [599, "10 h played", "10.0 hours"],
    [600, "10 h played", "10 hours"],
    [629, "10 h played", "10 hours"],
    [630, "11 h played", "11 hours"],
  ])("%i minutes: list %s, information %s", (minutes, list, info) => {
    expect(listPlaytimeText(minutes)).toBe(list);
    expect(infoPlaytimeText(minutes)).toBe(info);
  });

  it.each<[string, LoungeGame, boolean, string]>([
    ["installed Steam game", { ...base, playtime_minutes: 200 }, false, "Installed · 3 h played"],
    ["not installed, pending", { ...base, installed: false, playtime_minutes: 5 }, true, "Not installed · 5 min played · Update pending"],
    ["Battle.net game", bnet, true, "Installed · Battle.net · Update pending"],
  ])("facts line of an %s", (_n, game, pending, text) => {
    expect(factsLine(game, pending)).toBe(text);
  });

  it("counts a folder's games", () => {
    expect(folderCountText(12)).toBe("12 games");
  });

  it("information rows: status, update only when pending, launcher or playtime, then the known facts", () => {
    const now = new Date(2026, 4, 10, 12).getTime();
    const yesterday = new Date(2026, 4, 9, 20).getTime() / 1000;
    expect(infoRows({ ...base, playtime_minutes: 45, last_played: yesterday, size_bytes: 3 * 1024 ** 3 }, false, now)).toEqual([
      { label: "Status", value: "Installed" },
      { label: "Playtime", value: "45 minutes" },
      { label: "Last played", value: "Yesterday" },
      { label: "On disk", value: "3.0 GB" },
    ]);
    expect(infoRows({ ...bnet, installed: false, size_bytes: 0 }, true, now)).toEqual([
      { label: "Status", value: "Not installed" },
      { label: "Update", value: "Pending" },
      { label: "Launcher", value: "Battle.net" },
    ]);
  });
});
