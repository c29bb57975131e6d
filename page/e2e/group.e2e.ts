// The group tab, the friends-playing section and the game-night polls in
// Chromium against the real back end and a loopback Steam Web API.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page, Route } from "playwright-core";
import {
  answer,
  launchBrowser,
  OUTPUT,
  runSql,
  screenshot,
  signIn,
  startBridge,
  startFakeSteam,
  type Bridge,
  type FakeSteam,
  type OwnedGame,
  screenshotBothSizes,
} from "./support";

const HOST = "76561197960287930";
const id = (n: number) => `765611980000000${String(n).padStart(2, "0")}`;
const BO = id(1);
const CY = id(2);
const NAMES = ["Bo", "Cy", "Dee <b>bold</b>", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kai", "Lu", "Mo", "Ned", "Oz", "Pip", "Quin"];

const game = (appid: number, name: string, minutes = 60): OwnedGame => ({ appid, name, playtime_forever: minutes });
const HARBOR = game(10, "Harbor Lights", 1250);
const IRON = game(20, "Iron Tide", 45);
const GLASS = game(30, "Glass Orchard", 0);
const RIVERS = game(70, "Quiet Rivers", 300);

// The friends-playing result: built on another branch, answered here in its documented shape.
const friend = (n: number, minutes: number) => ({
  steam_id: id(n),
  persona_name: NAMES[n - 1],
  avatar_url: `https://art.test/avatar-${n}.svg`,
  minutes_2weeks: minutes,
  playtime_minutes: minutes * 10,
  playing_now: false,
});
const FRIENDS_PLAYING = {
  games: [
    {
      app_id: 10,
      name: "Harbor Lights",
      friends: [
        friend(1, 30),
        friend(2, 200),
        // A name long enough to wrap in the detail dialog's list of owners.
        { ...friend(4, 10), persona_name: "Eli of the Lighthouse on the Far Side of the Stormy Northern Coast, Keeper of Lamps" },
        friend(5, 5),
        friend(6, 1),
        friend(7, 1),
      ],
      minutes_2weeks: 247,
      owned: true,
      installed: true,
      update_pending: true,
      price: null,
      download: { status: "ready", size_bytes: 5e9, size_source: "crowd", estimate_seconds: 600 },
      cover_url: null,
      header_url: "https://art.test/header-10.svg",
    },
    {
      app_id: 80,
      name: "Orbit Couriers",
      friends: [friend(3, 90)],
      minutes_2weeks: 90,
      owned: false,
      installed: false,
      update_pending: false,
      price: { price_cents: 1499, price_currency: "USD", discount_percent: 0, price_fetched_at: 1 },
      download: { status: "needs_speed_test", size_bytes: 1_500_000_000, size_source: "requirement", estimate_seconds: null },
      cover_url: null,
      header_url: "https://art.test/header-80.svg",
    },
  ],
  friend_count: 7,
  hidden_friends: { count: 1, names: ["Name"] },
  failed_friends: 0,
  fetched_at: Math.floor(Date.now() / 1000),
};

// The maker's poll service, answered here by a small in-test store.
interface Option {
  appId: number;
  name: string;
  voters: string[];
  owners: string[];
  installedBy: string[];
  suggestedAt: number;
}
interface Poll {
  pollId: string;
  title: string;
  status: string;
  sessionAt: number | null;
  creatorSteamId: string;
  people: Record<string, { name: string }>;
  participants: string[];
  options: Option[];
  leader: number | null;
  myBallot: number[];
}
const polls: Poll[] = [];
const pollCalls: { cmd: string; args: Record<string, unknown> }[] = [];
let pollSeq = 0;
let suggested = 0;

function leader(p: Poll): number | null {
  const best = [...p.options].sort((a, b) => b.voters.length - a.voters.length || a.suggestedAt - b.suggestedAt)[0];
  return best ? best.appId : null;
}

function pollCommand(cmd: string, args: Record<string, unknown>): { ok: boolean; value: unknown } | null {
  const find = () => polls.find((p) => p.pollId === args.pollId);
  switch (cmd) {
    case "polls_list":
      return { ok: true, value: polls };
    case "poll_get":
      return find() ? { ok: true, value: find() } : { ok: false, value: "not_found" };
    case "poll_create": {
      const input = args.input as { title: string; sessionAt?: number; invitees: string[]; options: { appId: number; name: string }[] };
      const p: Poll = {
        pollId: `poll-${++pollSeq}`,
        title: input.title,
        status: "open",
        sessionAt: input.sessionAt ?? null,
        creatorSteamId: HOST,
        people: { [HOST]: { name: "Ada" } },
        participants: [HOST, ...input.invitees],
        options: input.options.map((o) => ({ ...o, voters: [], owners: [], installedBy: [], suggestedAt: ++suggested })),
        leader: null,
        myBallot: [],
      };
      p.leader = leader(p);
      polls.unshift(p);
      return { ok: true, value: p };
    }
    case "poll_suggest": {
      const p = find();
      if (!p) return { ok: false, value: "not_found" };
      p.options.push({ appId: args.appId as number, name: args.name as string, voters: [], owners: [], installedBy: [], suggestedAt: ++suggested });
      return { ok: true, value: p };
    }
    case "poll_ballot": {
      const p = find();
      if (!p) return { ok: false, value: "not_found" };
      if (p.status !== "open") return { ok: false, value: "closed" };
      p.myBallot = args.appIds as number[];
      for (const o of p.options) {
        o.voters = o.voters.filter((v) => v !== HOST);
        if (p.myBallot.includes(o.appId)) o.voters.push(HOST);
      }
      p.leader = leader(p);
      return { ok: true, value: p };
    }
    case "poll_report": {
      const p = find();
      if (!p) return { ok: false, value: "not_found" };
      for (const o of p.options) if ([10, 20].includes(o.appId) && !o.owners.includes(HOST)) o.owners.push(HOST);
      for (const o of p.options) if (o.appId === 10 && !o.installedBy.includes(HOST)) o.installedBy.push(HOST);
      return { ok: true, value: p };
    }
    case "poll_close": {
      const p = find();
      if (!p) return { ok: false, value: "not_found" };
      p.status = "closed";
      return { ok: true, value: p };
    }
    case "store_search":
      return {
        ok: true,
        value: [
          { appId: 10, name: "Harbor Lights" },
          { appId: 900, name: "Harbor Siege" },
        ].filter((g) => g.name.toLowerCase().includes(String(args.term).toLowerCase())),
      };
    default:
      return null;
  }
}

const STAND_INS: Record<string, unknown> = {
  friends_playing_get: FRIENDS_PLAYING,
  friends_playing_presence: [{ steam_id: BO, app_id: 10 }],
  download_estimate_get: { status: "ready", estimate_seconds: 3900, sample_count: 12, mbps: 183.44 },
  account_status: { signedIn: true, steamId: HOST, deviceName: "Desk", features: [], enabledFeatures: [], channel: "stable" },
  app_price_refresh: { price_cents: 999, price_currency: "USD", discount_percent: 0, price_fetched_at: 1_700_000_000 },
  battlenet_games_get: [],
  store_tags_get: [],
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
};

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;
const overrides = new Map<string, (route: Route) => Promise<void>>();
const joins: unknown[] = [];

function svg(label: string, hue: number, w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><rect width="100%" height="100%" fill="hsl(${hue},55%,35%)"/><text x="50%" y="55%" text-anchor="middle" font-family="sans-serif" font-size="${Math.round(w / 8)}" fill="white">${label}</text></svg>`;
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  bridge = await startBridge({ steam_api: steam.origin });
  await signIn(bridge, { steamId: HOST, personaName: "Ada" }, { home_active_tab: "group" });
  steam.players = { [HOST]: { name: "Ada" } };
  NAMES.forEach((name, i) => {
    steam.players[id(i + 1)] = { name, avatar: `https://art.test/avatar-${i + 1}.svg` };
  });
  steam.players[BO] = { name: "Bo", avatar: "https://art.test/avatar-1.svg", gameid: "10", game: "Harbor Lights" };
  steam.friends = NAMES.map((_, i) => id(i + 1));
  steam.vanity = { cyvanity: CY, myself: HOST };
  steam.ownedGames = [HARBOR];
  steam.ownedBy = {
    [HOST]: [HARBOR, IRON, GLASS],
    [BO]: [HARBOR, IRON, RIVERS],
    [CY]: [HARBOR, RIVERS],
  };
  const now = Math.floor(Date.now() / 1000);
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      [
        `(10, 1, '[1]', ${now}, 1999, 'USD', 0, ${now}, NULL, 'https://art.test/header-10.svg', '[]', NULL)`,
        `(20, 0, '[2]', ${now}, 0, 'USD', 0, ${now}, NULL, NULL, '[]', NULL)`,
        `(30, NULL, '[]', ${now}, NULL, NULL, NULL, NULL, NULL, NULL, '[]', NULL)`,
        `(70, 1, '[1]', ${now}, 999, 'USD', 0, ${now}, NULL, 'https://art.test/header-70.svg', '[]', NULL)`,
      ].join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.route("https://art.test/**", (route) => {
    const name = new URL(route.request().url()).pathname.slice(1).replace(/\.svg$/, "");
    const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    const avatar = name.startsWith("avatar");
    return route.fulfill({ contentType: "image/svg+xml", body: svg(avatar ? name.slice(7) : name, hue, avatar ? 64 : 460, avatar ? 64 : 215) });
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    const override = overrides.get(body.cmd);
    if (override) return override(route);
    const reply = (value: unknown, ok = true) =>
      answer(route, ok, value);
    if (body.cmd === "open_steam_friend_game" || body.cmd === "open_steam_game" || body.cmd === "open_external") {
      joins.push(body);
      return reply("steam_not_installed", false);
    }
    const poll = pollCommand(body.cmd, body.args);
    if (poll) {
      pollCalls.push(body);
      return reply(poll.value, poll.ok);
    }
    if (body.cmd in STAND_INS) return reply(STAND_INS[body.cmd]);
    return route.continue();
  });
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
});

const bothSizes = (name: string) => screenshotBothSizes(page, name, { settleMs: 200 });


const members = () => page.getByRole("region", { name: "Your group" });
const addFailure = () => page.getByRole("form", { name: "Or add by SteamID / vanity URL" }).getByRole("alert");

describe.sequential("group tab", () => {
  it("starts empty: the host alone, the friends list and the table's skeleton", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    overrides.set("group_shared_games", async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(bridge.url);
    await page.getByRole("status", { name: "Fetching each member's library" }).waitFor();
    await members().getByText("You (host)").waitFor();
    expect(await members().getByRole("heading").innerText()).toMatch(/your group \(1 \/ 16\)/i);
    await members().getByText("No friends in the group yet. Add some below.").waitFor();
    await page.getByRole("button", { name: "Add Bo" }).waitFor();
    await bothSizes("30-group-loading");
    overrides.delete("group_shared_games");
    release();
    await page.getByRole("table").waitFor();
  });

  it("adds from the friends list and by a vanity name, with every failure shown", async () => {
    await page.getByRole("button", { name: "Add Bo" }).click();
    await members().getByText("Bo", { exact: true }).waitFor();
    expect(await members().getByRole("heading").innerText()).toMatch(/\(2 \/ 16\)/);
    // The list now marks Bo as in the group.
    const boLine = page.getByRole("list", { name: "Friends" }).getByRole("listitem").filter({ hasText: "Bo" });
    await boLine.getByText("In group").waitFor();
    // Bo plays now: a Join button; Steam is missing here.
    await members().getByRole("button", { name: "Join Bo in Harbor Lights" }).click();
    await members().getByRole("alert").getByText("Steam isn't installed on this machine.").waitFor();

    const field = page.getByPlaceholder("76561197960287930 or gabelogannewell");
    const add = page.getByRole("button", { name: "Add", exact: true });
    await field.fill("   ");
    expect(await add.isDisabled()).toBe(true);
    await field.fill("  nobody-here ");
    await add.click();
    await addFailure().getByText("We couldn't find a Steam user with that vanity URL.").waitFor();
    await field.fill("myself");
    await add.click();
    await addFailure().getByText("You can't add yourself to your own group.").waitFor();
    await field.fill("76561198999999999");
    await add.click();
    await addFailure().getByText("Steam returned no profile for that SteamID.").waitFor();
    await field.fill("  cyvanity  ");
    await add.click();
    await members().getByText("Cy", { exact: true }).waitFor();
    // The field empties once the add has settled, which may be a frame after
    // the refreshed member list shows.
    await expect.poll(() => field.inputValue()).toBe("");
    expect(await addFailure().count()).toBe(0);
  });

  it("shows the shared games with their filters, sorts and owners", async () => {
    const table = page.getByRole("table");
    // All three own only Harbor Lights.
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    expect(await table.locator("tbody tr").first().innerText()).toContain("Harbor Lights");
    await page.getByText("1 of 4 shared").first().waitFor();
    await page.getByRole("radio", { name: "Some members" }).click();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 2);
    const names = () => table.locator("tbody tr td:first-child span.truncate").allInnerTexts();
    expect(await names()).toEqual(["Iron Tide", "Quiet Rivers"]);
    expect(await table.locator("tbody tr").nth(1).getByLabel("Steam price available").count()).toBe(1);
    expect(await table.locator("tbody tr").nth(0).getByLabel("Steam price available").count()).toBe(0);
    const owners = table.locator("tbody tr").nth(1);
    expect(await owners.getByRole("img", { name: "Ada does not own this game" }).count()).toBe(1);
    expect(await owners.getByRole("img", { name: "Bo owns this game" }).count()).toBe(1);
    await table.getByRole("button", { name: "Total playtime" }).click();
    expect(await names()).toEqual(["Quiet Rivers", "Iron Tide"]);
    await page.getByRole("radio", { name: "Multiplayer" }).click();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    await page.getByRole("radio", { name: "All games" }).click();
    await bothSizes("31-group-some-members");
    // A shared game the host does not own: its dialog says so.
    await table.getByText("Quiet Rivers").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Steam price").waitFor();
    await dialog.getByText("$9.99").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("radio", { name: "All members" }).click();
  });

  it("shows friends' games with presence, the notices and the cards", async () => {
    const section = page.getByRole("region", { name: "Friends are playing" });
    const harbor = section.getByRole("button", { name: /^Harbor Lights: 6 friends · 4\.1h this fortnight, Update · ~10m$/ });
    await harbor.waitFor();
    // Bo plays now (presence), so Bo comes first with a ring and a Join line.
    expect(await harbor.locator("span[title]").first().getAttribute("title")).toBe("Bo · Playing now");
    await harbor.getByText("+2").waitFor();
    await section.getByRole("button", { name: "Join Bo in Harbor Lights" }).waitFor();
    await section
      .getByRole("button", { name: "Orbit Couriers: 1 friend · 1.5h this fortnight, $14.99 · about 1.5 GB (listed requirement) · Test speed" })
      .waitFor();
    await section.getByText(/1 friend isn’t shown because their game details are private \(Name\)/).waitFor();
    await bothSizes("32-group-cards");
  });

  it("lines the owners' playtimes up in one column, a long name wrapping beside it", async () => {
    const section = page.getByRole("region", { name: "Friends are playing" });
    await section.getByRole("button", { name: /^Harbor Lights: / }).click();
    const dialog = page.getByRole("dialog", { name: "Harbor Lights" });
    await dialog.getByText("Owners").waitFor();
    for (const [width, height] of [
      [900, 600],
      [1920, 1080],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      const rows = await dialog.locator("[data-owner]").evaluateAll((els) =>
        els.map((li) => {
          const name = li.children[1] as HTMLElement;
          const time = li.querySelector("[data-owner-playtime]") as HTMLElement;
          return {
            name: name.textContent,
            lines: Math.round(name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight)),
            nameRight: name.getBoundingClientRect().right,
            timeLeft: time.getBoundingClientRect().left,
            timeRight: time.getBoundingClientRect().right,
            listRight: (li.parentElement as HTMLElement).getBoundingClientRect().right,
          };
        }),
      );
      expect(rows).toHaveLength(6);
      const left = rows[0]?.timeLeft ?? 0;
      for (const r of rows) {
        expect(Math.abs(r.timeLeft - left)).toBeLessThan(0.5);
        expect(r.nameRight).toBeLessThanOrEqual(r.timeLeft);
        expect(r.timeRight).toBeLessThanOrEqual(r.listRight + 0.5);
      }
      expect(rows.find((r) => r.name?.startsWith("Eli"))?.lines).toBeGreaterThan(1);
      await dialog.getByText("Owners").scrollIntoViewIfNeeded();
      await page.screenshot({ path: `${OUTPUT}/32b-friends-game-owners-${width}x${height}.png` });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("removes a member and keeps the rest", async () => {
    await members().getByRole("button", { name: "Remove Cy" }).click();
    await members().getByText("Cy", { exact: true }).waitFor({ state: "detached" });
    expect(await members().getByRole("heading").innerText()).toMatch(/\(2 \/ 16\)/);
  });

  it("a full group reads 16 / 16 and refuses one more", async () => {
    for (let n = 2; n <= 15; n++) {
      const r = await bridge.invoke("friend_add", { input: id(n) });
      expect(r.ok).toBe(true);
    }
    await page.reload();
    await members().getByText("You (host)").waitFor();
    await page.waitForFunction(() => /\(16 \/ 16\)/.test(document.body.innerText));
    // Outside names are text, never markup.
    await members().getByText("Dee <b>bold</b>").waitFor();
    expect(await page.locator("aside b").count()).toBe(0);
    await page.getByRole("button", { name: "Add Quin" }).click();
    await addFailure().getByText("Your group is already at 16 members.").waitFor();
    await page.getByRole("table").waitFor();
    await bothSizes("33-group-full");
  });

  it("shows the failures of the shared games and of friends' games", async () => {
    const failing = (route: Route) =>
      answer(route, false, "network_error");
    overrides.set("group_shared_games", failing);
    overrides.set("friends_playing_get", failing);
    await page.reload();
    await page.getByRole("alert").filter({ hasText: "Could not compute shared games: network_error" }).waitFor();
    await page.getByText("Couldn’t load friends’ games.").waitFor();
    await bothSizes("35-group-errors");
    overrides.delete("group_shared_games");
    overrides.delete("friends_playing_get");
    await page.reload();
    await page.getByRole("table").waitFor();
  });

  it("opens the panel as a drawer below 1024 pixels", async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    await page.getByRole("button", { name: "Filters & group" }).click();
    const drawer = page.getByRole("complementary", { name: "Filters & group" });
    await drawer.getByText("You (host)").waitFor();
    await screenshot(page, "34-group-drawer-900x600");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "hidden" });
    await page.getByRole("button", { name: "Filters & group" }).click();
    await page.getByTestId("drawer-backdrop").click({ position: { x: 880, y: 300 } });
    await drawer.waitFor({ state: "hidden" });
    await page.getByRole("button", { name: "Filters & group" }).click();
    await drawer.getByRole("button", { name: "Close panel" }).click();
    await drawer.waitFor({ state: "hidden" });
    await page.setViewportSize({ width: 1280, height: 800 });

  });
});

describe.sequential("game-night polls", () => {
  const list = () => page.getByRole("region", { name: "Game night polls" });

  it("starts a poll with a quick time, invitees and a suggestion", async () => {
    await list().getByText("No polls yet.").waitFor();
    await list().getByRole("button", { name: "Start a poll" }).click();
    const dialog = page.getByRole("dialog", { name: "Start a poll" });
    await dialog.getByRole("button", { name: "Tomorrow" }).click();
    expect(await dialog.getByRole("button", { name: "Tomorrow" }).getAttribute("aria-pressed")).toBe("true");
    const title = dialog.getByRole("textbox").first();
    await title.fill("   ");
    expect(await dialog.getByRole("button", { name: "Start poll" }).isDisabled()).toBe(true);
    await title.fill("  Friday <i>fun</i>  ");
    await dialog.getByRole("button", { name: "Bo", exact: true }).click();
    await dialog.getByRole("searchbox", { name: "Search for a game to suggest" }).fill("h");
    await page.waitForTimeout(400);
    expect(pollCalls.filter((c) => c.cmd === "store_search").length).toBe(0);
    await dialog.getByRole("searchbox", { name: "Search for a game to suggest" }).fill("harb");
    const results = dialog.getByRole("list", { name: "Search results" });
    await results.getByText("Harbor Siege").waitFor();
    await results.getByText("Harbor Lights").waitFor();
    await bothSizes("40-poll-create");
    await results.getByRole("button", { name: /Harbor Lights/ }).click();
    await dialog.getByRole("button", { name: "Remove Harbor Lights" }).waitFor();
    await dialog.getByRole("button", { name: "Start poll" }).click();

    const poll = page.getByRole("dialog", { name: "Friday <i>fun</i>" });
    await poll.getByText("Started by Ada").waitFor();
    const create = pollCalls.find((c) => c.cmd === "poll_create")?.args.input as {
      title: string;
      sessionAt: number;
      invitees: string[];
      options: unknown[];
    };
    expect(create.title).toBe("Friday <i>fun</i>");
    expect(create.sessionAt % 900_000).toBe(0);
    expect(new Date(create.sessionAt).getHours()).toBe(19);
    expect(create.invitees.length).toBe(14);
    expect(create.invitees).not.toContain(BO);
    expect(create.options).toEqual([{ appId: 10, name: "Harbor Lights" }]);
    // The ownership report goes once for the option list.
    await poll.getByText("Owned by 1 of 15, installed by 1").waitFor();
    expect(pollCalls.filter((c) => c.cmd === "poll_report").length).toBe(1);
  });

  it("suggests, votes and closes the poll", async () => {
    const poll = page.getByRole("dialog", { name: "Friday <i>fun</i>" });
    await poll.getByRole("searchbox", { name: "Search for a game to suggest" }).fill("harbor");
    await poll.getByRole("list", { name: "Search results" }).getByRole("button", { name: /Harbor Siege/ }).click();
    await poll.getByRole("checkbox", { name: "I'd play Harbor Siege" }).waitFor();
    // The tick follows the answered record, so it shows once the ballot answers.
    await poll.getByRole("checkbox", { name: "I'd play Harbor Siege" }).click();
    await poll.getByText("1 vote · Ada").waitFor();
    expect(await poll.getByRole("checkbox", { name: "I'd play Harbor Siege" }).isChecked()).toBe(true);
    expect(pollCalls.filter((c) => c.cmd === "poll_ballot").map((c) => c.args.appIds)).toEqual([[900]]);
    // The voted game leads and comes first.
    const names = await poll.getByRole("list", { name: "Games" }).getByRole("checkbox").evaluateAll((els) =>
      els.map((e) => e.getAttribute("aria-label")),
    );
    expect(names).toEqual(["I'd play Harbor Siege", "I'd play Harbor Lights"]);
    expect(pollCalls.filter((c) => c.cmd === "poll_report").length).toBe(2);
    await bothSizes("41-poll-open");
    await poll.getByRole("button", { name: "Close poll now" }).click();
    await poll.getByText("Winner").waitFor();
    await poll.getByRole("button", { name: "Install" }).waitFor();
    expect(await poll.getByRole("checkbox", { name: "I'd play Harbor Siege" }).isDisabled()).toBe(true);
    await bothSizes("42-poll-closed");
    await poll.getByRole("button", { name: "Close" }).click();
    await list().getByText("Closed").waitFor();
    await list().getByText("Won: Harbor Siege", { exact: false }).waitFor();
  });

  it("shows the poll messages of failures", async () => {
    overrides.set("polls_list", (route) =>
      answer(route, false, "network_error"),
    );
    await page.reload();
    await list().getByText("Couldn't reach Quillmarsh. Try again in a moment.").waitFor();
    overrides.delete("polls_list");
  });
});
