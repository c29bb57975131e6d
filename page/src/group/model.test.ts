import { describe, expect, it } from "vitest";
import {
  addFailureText,
  downloadText,
  filterShared,
  friendsLine,
  hiddenNoticeLead,
  mergePresence,
  nextSort,
  resultAgeText,
  sortShared,
  statusLine,
  type PlayingFriend,
  type PlayingGame,
  type SharedGame,
} from "./model";

const friend = (id: string, minutes: number, playing = false): PlayingFriend => ({
  steam_id: id,
  persona_name: id,
  avatar_url: "",
  minutes_2weeks: minutes,
  playtime_minutes: minutes,
  playing_now: playing,
});

const game = (over: Partial<PlayingGame> = {}): PlayingGame => ({
  app_id: 10,
  name: "Harbor Lights",
  friends: [],
  minutes_2weeks: 0,
  owned: false,
  installed: false,
  update_pending: false,
  price: null,
  download: null,
  cover_url: null,
  header_url: null,
  ...over,
});

describe("presence merge and friend order", () => {
  const g = game({ friends: [friend("a", 30, true), friend("b", 300), friend("c", 10), friend("d", 300)] });
  it.each([
    ["nobody plays now: fortnight minutes descending, stable for equals", [], ["b", "d", "a", "c"], []],
    ["the one playing now comes first", [{ steam_id: "c", app_id: 10 }], ["c", "b", "d", "a"], ["c"]],
    ["presence in another game leaves the friend off", [{ steam_id: "a", app_id: 99 }], ["b", "d", "a", "c"], []],
    [
      "several playing now, then the rest",
      [
        { steam_id: "a", app_id: 10 },
        { steam_id: "d", app_id: 10 },
      ],
      ["d", "a", "b", "c"],
      ["d", "a"],
    ],
  ])("%s", (_name, presence, order, playing) => {
    const friends = mergePresence([g], presence)[0]?.friends ?? [];
    expect(friends.map((f) => f.steam_id)).toEqual(order);
    expect(friends.filter((f) => f.playing_now).map((f) => f.steam_id)).toEqual(playing);
  });
});

describe("friends line", () => {
  it.each([
    [1, 0, "1 friend"],
    [3, 0, "3 friends"],
    [2, 45, "2 friends · 45m this fortnight"],
    [2, 90, "2 friends · 1.5h this fortnight"],
    [2, 120, "2 friends · 2h this fortnight"],
    [2, 599, "2 friends · 10h this fortnight"],
    [2, 900, "2 friends · 15h this fortnight"],
  ])("%i friends, %i minutes", (n, minutes, text) => {
    const friends = Array.from({ length: n }, (_, i) => friend(String(i), 0));
    expect(friendsLine({ friends, minutes_2weeks: minutes })).toBe(text);
  });
});

describe("download and status texts", () => {
  it.each([
    [{ status: "size_unknown", size_bytes: null, size_source: null, estimate_seconds: null }, "Size unknown"],
    [
      { status: "needs_speed_test", size_bytes: 1_500_000_000, size_source: "requirement", estimate_seconds: null },
      "about 1.5 GB (listed requirement) · Test speed",
    ],
    [{ status: "needs_speed_test", size_bytes: 400_000, size_source: "crowd", estimate_seconds: null }, "1 MB · Test speed"],
    [{ status: "needs_speed_test", size_bytes: 2_000_000_000, size_source: "crowd", estimate_seconds: null }, "2 GB · Test speed"],
    [{ status: "ready", size_bytes: 5e9, size_source: "crowd", estimate_seconds: 600 }, "~10m"],
    [
      { status: "ready", size_bytes: 750_400_000, size_source: "requirement", estimate_seconds: 600 },
      "~10m, about 750 MB (listed requirement)",
    ],
  ])("%j", (d, text) => expect(downloadText(d)).toBe(text));

  const ready = { status: "ready", size_bytes: 5e9, size_source: "crowd", estimate_seconds: 600 };
  const price = { price_cents: 1999, price_currency: "USD", discount_percent: 0, price_fetched_at: 1 };
  it.each([
    ["installed with an update and an estimate", game({ installed: true, update_pending: true, download: ready }), "Update · ~10m"],
    ["installed, no update: the estimate is left out", game({ installed: true, download: ready }), "Installed"],
    ["owned, not installed", game({ owned: true, download: ready }), "Owned · ~10m"],
    ["not owned with a price", game({ price }), "$19.99"],
    ["not owned, price not read yet", game({ price: { ...price, price_fetched_at: null } }), ""],
    ["nothing known", game(), ""],
  ])("%s", (_name, g, text) => expect(statusLine(g)).toBe(text));
});

describe("notices", () => {
  it.each([
    [{ count: 1, names: ["Name"] }, "1 friend isn’t shown because their game details are private (Name). Ask them to set Game Details to "],
    [{ count: 3, names: [] }, "3 friends aren’t shown because their game details are private. Ask them to set Game Details to "],
    [{ count: 2, names: ["A", "B"] }, "2 friends aren’t shown because their game details are private (A, B). Ask them to set Game Details to "],
  ])("hidden friends %j", (hidden, text) => expect(hiddenNoticeLead(hidden)).toBe(text));

  const fetched = 1_700_000_000;
  it.each([
    [fetched * 1000 - 60_000, "0m ago"],
    [fetched * 1000 + 29_000, "0m ago"],
    [fetched * 1000 + 31_000, "1m ago"],
    [fetched * 1000 + 59 * 60_000, "59m ago"],
    [fetched * 1000 + 89 * 60_000, "1h ago"],
    [fetched * 1000 + 91 * 60_000, "2h ago"],
  ])("age at %i", (now, text) => expect(resultAgeText(fetched, now)).toBe(text));

  it.each([
    ["group_full", "Your group is already at 16 members."],
    ["vanity_not_resolved", "We couldn't find a Steam user with that vanity URL."],
    ["self_add", "You can't add yourself to your own group."],
    ["no_player", "Steam returned no profile for that SteamID."],
    ["invalid_api_key", "Your Steam API key was rejected."],
    ["network_error", "Could not reach Steam."],
    ["db_error", "Error: db_error"],
  ])("add failure %s", (code, text) => expect(addFailureText(code)).toBe(text));
});

const shared = (app_id: number, name: string, owners: number, all: boolean, installed = 0, minutes = 0): SharedGame => ({
  app_id,
  name,
  icon_url: null,
  host_installed: false,
  installed_count: installed,
  total_playtime_minutes: minutes,
  owners: Array.from({ length: owners }, (_, i) => ({ steam_id: String(i), playtime_minutes: 0 })),
  all_members_own: all,
});

describe("shared-games filters and order", () => {
  const games = [
    shared(1, "beta", 3, true, 2, 50),
    shared(2, "Alpha", 1, false, 0, 500),
    shared(3, "gamma", 2, false, 3, 0),
    shared(4, "Delta", 3, true, 1, 50),
  ];
  const multi = new Set([1, 3]);
  it.each([
    ["all members own", "all", false, [1, 4]],
    ["some members: never a single owner nor all", "some", false, [3]],
    ["all members and multiplayer", "all", true, [1]],
    ["some members and multiplayer", "some", true, [3]],
  ] as const)("%s", (_n, ownership, mp, ids) => {
    expect(filterShared(games, ownership, mp, (id) => multi.has(id)).map((g) => g.app_id)).toEqual(ids);
  });

  it.each([
    ["name ascending, case ignored", { column: "name", ascending: true }, [2, 1, 4, 3]],
    ["name descending", { column: "name", ascending: false }, [3, 4, 1, 2]],
    ["installed descending", { column: "installed", ascending: false }, [3, 1, 4, 2]],
    ["playtime descending keeps the order of equals", { column: "playtime", ascending: false }, [2, 1, 4, 3]],
  ] as const)("%s", (_n, sort, ids) => {
    expect(sortShared(games, sort).map((g) => g.app_id)).toEqual(ids);
  });

  it.each([
    ["same column flips", { column: "name", ascending: true }, "name", { column: "name", ascending: false }],
    ["another number column starts descending", { column: "name", ascending: true }, "installed", { column: "installed", ascending: false }],
    ["back to the name starts ascending", { column: "playtime", ascending: true }, "name", { column: "name", ascending: true }],
    ["playtime flips back up", { column: "playtime", ascending: false }, "playtime", { column: "playtime", ascending: true }],
  ] as const)("%s", (_n, current, column, next) => expect(nextSort(current, column)).toEqual(next));
});
