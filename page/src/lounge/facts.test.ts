import { describe, expect, it } from "vitest";
import type { BattlenetGame } from "../api/types";
import type { LoungeGame } from "./types";
import { detailActions, gameFacts, loungePlaytimeText, moreActions } from "./facts";

const GIB = 1024 ** 3;
const steam = (over: Partial<LoungeGame> = {}): LoungeGame => ({
  app_id: 10,
  name: "Harbor Lights",
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: false,
  size_bytes: null,
  ...over,
});
const bnetRecord = (update_pending: boolean): BattlenetGame =>
  ({ uid: "overseer", name: "Overseer", last_played: null, cover_url: null, multiplayer: true, update_pending }) as BattlenetGame;

describe("Lounge playtime text", () => {
  it.each([
    [0, "Never played"],
    [1, "1 minutes"],
    [59, "59 minutes"],
    [60, "1.0 hours"],
    [90, "1.5 hours"],
    [599, "10.0 hours"],
    [600, "10 hours"],
    [629, "10 hours"],
    [630, "11 hours"],
    [12_345, "206 hours"],
  ])("%i minutes read %s", (minutes, text) => {
    expect(loungePlaytimeText(minutes)).toBe(text);
  });
});

describe("facts of a game", () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const secs = (d: Date) => Math.floor(d.getTime() / 1000);
  it.each([
    ["never played, nothing known", steam(), [["Playtime", "Never played"]]],
    [
      "played yesterday late at night, installed",
      steam({ playtime_minutes: 95, last_played: secs(new Date(2026, 5, 14, 23, 50)), size_bytes: 5 * GIB, installed: true }),
      [
        ["Playtime", "1.6 hours"],
        ["Last played", "Yesterday"],
        ["On disk", "5.0 GB"],
      ],
    ],
    [
      "three days ago, size zero is not shown",
      steam({ playtime_minutes: 30, last_played: secs(new Date(2026, 5, 12, 8, 0)), size_bytes: 0 }),
      [
        ["Playtime", "30 minutes"],
        ["Last played", "3 days ago"],
      ],
    ],
    [
      "a Battle.net game names its launcher instead of a playtime",
      steam({ app_id: -5, bnet: bnetRecord(false), installed: true, last_played: secs(new Date(2026, 5, 15, 1, 0)) }),
      [
        ["Launcher", "Battle.net"],
        ["Last played", "Today"],
      ],
    ],
    ["terabytes get two decimals", steam({ size_bytes: 2 * 1024 ** 4 }), [["Playtime", "Never played"], ["On disk", "2.00 TB"]]],
  ])("%s", (_, game, want) => {
    expect(gameFacts(game, now).map((f) => [f.label, f.value])).toEqual(want);
  });
});

describe("actions", () => {
  it.each([
    ["installed Steam game", steam({ installed: true }), false, ["play", "more", "back"], ["details:Open in Steam", "controller:Controller layout", "news:Patch notes", "uninstall:Uninstall…"]],
    ["Steam game not installed", steam(), false, ["install", "more", "back"], ["details:Open in Steam", "controller:Controller layout", "news:Patch notes"]],
    ["Battle.net game", steam({ app_id: -5, installed: true, bnet: bnetRecord(false) }), false, ["play", "more", "back"], ["details:Open in Battle.net"]],
    ["Battle.net game with an update", steam({ app_id: -5, installed: true, bnet: bnetRecord(true) }), true, ["play", "more", "back"], ["details:Update in Battle.net"]],
  ])("%s", (_, game, pending, detail, more) => {
    expect(detailActions(game).map((a) => a.key)).toEqual(detail);
    expect(detailActions(game)[0]?.label).toBe(game.installed ? "Play" : "Install");
    expect(moreActions(game, pending).map((a) => `${a.key}:${a.label}`)).toEqual(more);
  });
});
