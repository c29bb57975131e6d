// The Lounge in Chromium against the real back end, a loopback Steam Web API
// and a fixture Steam client folder: F11 opens it, the keyboard walks the
// grid, a game's detail, its More menu and the menu with its theme cycling,
// and Exit Lounge leaves it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import type { Browser, Page, Route } from "playwright-core";
import { answer, launchBrowser, runSql, screenshotBothSizes, signIn, startBridge, startFakeSteam, steamFixture, type Bridge, type FakeSteam } from "./support";

const GIB = 1024 ** 3;
const now = Math.floor(Date.now() / 1000);
const DAY = 86400;

const OWNED = [
  { appid: 10, name: "Harbor Lights", playtime_forever: 1250, rtime_last_played: now - 2 * DAY },
  { appid: 20, name: "Iron Tide", playtime_forever: 45, rtime_last_played: now - 40 * DAY },
  { appid: 30, name: "Glass Orchard", playtime_forever: 0 },
  { appid: 40, name: "Game 10", playtime_forever: 600 },
  { appid: 50, name: "Game 9", playtime_forever: 59 },
  { appid: 60, name: "Party Night", playtime_forever: 90, rtime_last_played: now - 8 * DAY },
  { appid: 70, name: "Quiet Rivers", playtime_forever: 3000, rtime_last_played: now - 3600 },
];

const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: [
    { uid: "overseer", name: "Overseer Tactics", last_played: now - 3 * DAY, cover_url: "https://art.test/bnet-overseer.svg", multiplayer: true, update_pending: true },
  ],
  store_tags_get: [],
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
  account_status: { signedIn: false, steamId: "", deviceName: "", features: [], enabledFeatures: [], channel: "stable" },
};

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;
let steamRoot: string;
const launches: { cmd: string; args: Record<string, unknown> }[] = [];
// Answers a test puts in place of the back end's, by command.
const answers = new Map<string, unknown>();
const scripts: string[] = [];

function svg(label: string, hue: number, w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/><text x="50%" y="55%" text-anchor="middle" font-family="sans-serif" font-size="${Math.round(w / 9)}" fill="white" opacity="0.85">${label}</text></svg>`;
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture([
    { appid: 10, name: "Harbor Lights", sizeOnDisk: 2 * 1024 ** 4, stateFlags: 6, lastPlayed: now - 1 * DAY },
    { appid: 20, name: "Iron Tide", sizeOnDisk: 1023 * 1024 ** 2, stateFlags: 4, lastPlayed: now - 10 * DAY },
    { appid: 70, name: "Quiet Rivers", sizeOnDisk: 5 * GIB, stateFlags: 4 },
  ]);
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      [
        `(10, 1, '[1]', ${now}, 'https://art.test/cover-10.svg', 'https://art.test/header-10.svg', '[19, 1000]', NULL)`,
        `(20, 0, '[2]', ${now}, NULL, 'https://art.test/header-20.svg', '[122]', NULL)`,
        `(30, NULL, '[9]', ${now}, 'https://art.test/cover-30.svg', NULL, '[19]', NULL)`,
        `(40, 1, '[]', ${now}, 'https://art.test/cover-40.svg', NULL, '[]', NULL)`,
        `(50, 0, '[]', ${now}, NULL, NULL, '[]', NULL)`,
        `(60, 1, '[]', ${now}, 'https://art.test/cover-60.svg', NULL, '[]', NULL)`,
        `(70, 0, '[]', ${now}, 'https://art.test/cover-70.svg', 'https://art.test/header-70.svg', '[122]', NULL)`,
      ].join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("request", (r) => {
    if (r.resourceType() === "script") scripts.push(new URL(r.url()).pathname);
  });
  await page.route("https://art.test/**", (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    const wide = name.startsWith("header");
    return route.fulfill({ contentType: "image/svg+xml", body: svg(name.replace(/\.svg$/, ""), hue, wide ? 460 : 600, wide ? 215 : 900) });
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    if (body.cmd === "open_steam_game" || body.cmd === "open_battlenet_game") {
      launches.push(body);
      return answer(route, false, "steam_not_installed");
    }
    if (answers.has(body.cmd))
      return answer(route, true, answers.get(body.cmd));
    if (body.cmd in STAND_INS)
      return answer(route, true, STAND_INS[body.cmd]);
    return route.continue();
  });
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

const lounge = () => page.locator('[data-pane="lounge"]');
const selectedTab = () => page.getByRole("tab", { selected: true }).innerText();
const focusedCover = () => page.locator("[data-app-id][data-focused]").getAttribute("aria-label");
const menu = () => page.getByRole("dialog", { name: "Menu" });
const menuItems = () => menu().getByRole("menuitem").allInnerTexts();
const bothSizes = (name: string) => screenshotBothSizes(page, name, { settleMs: 600 });
const themeSetting = async () => (await bridge.invoke<{ big_screen_theme: string }>("settings_get")).value.big_screen_theme;
// The hint bars of the Lounge that are drawn: the menu's ("covering") and the screens'.
const shownHints = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-pane="lounge"] footer[aria-label="Controls"]')]
      .filter((f) => getComputedStyle(f).visibility === "visible" && f.getBoundingClientRect().height > 0)
      .map((f) => (f.getAttribute("data-hints") === "covering" ? "menu" : "screen")),
  );

describe.sequential("Lounge", () => {
  it("F11 opens the Lounge, whose code loads only then, on the grid's first category", async () => {
    await page.goto(bridge.url);
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await page.getByText("8 of 8").waitFor();
    expect(scripts.some((s) => s.includes("LoungeScreen"))).toBe(false);

    await page.keyboard.press("F11");
    await page.locator('[data-theme-view="grid"]').waitFor();
    expect(scripts.some((s) => s.includes("LoungeScreen"))).toBe(true);
    expect(await selectedTab()).toBe("Installed 4");
    expect(await focusedCover()).toBe("Harbor Lights");
    await expect.poll(async () => (await bridge.invoke("plugin:window|is_fullscreen", { label: "main" })).value).toBe(true);
    expect(await page.getByRole("tab").allInnerTexts()).toEqual([
      "Installed 4",
      "Recently played 5",
      "All games 8",
      "Action 2",
      "RPG 2",
    ]);
    // Let the covers load before looking.
    await expect.poll(() => page.locator('[data-cover="loading"]').count()).toBe(0);
    await bothSizes("lounge-01-grid");
  });

  it("the keyboard walks the tabs and the covers", async () => {
    await page.keyboard.press("e");
    expect(await selectedTab()).toBe("Recently played 5");
    expect(await focusedCover()).toBe("Quiet Rivers");
    await page.keyboard.press("e");
    expect(await selectedTab()).toBe("All games 8");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await focusedCover()).toBe("Glass Orchard");
    await page.keyboard.press("s");
    expect(await page.getByTitle("Keyboard: S").innerText()).toContain("Sort: Last played");
    expect(await focusedCover()).toBe("Quiet Rivers");
    await page.keyboard.press("s");
    await page.keyboard.press("s");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    expect(await focusedCover()).toBe("Harbor Lights");
  });

  it("Enter opens the detail; Play reports that Steam is missing", async () => {
    await page.keyboard.press("Enter");
    const detail = page.getByRole("dialog", { name: "Harbor Lights" });
    await detail.waitFor();
    const text = await detail.innerText();
    expect(text).toContain("Installed");
    expect(text).toContain("Update pending");
    expect(text).toContain("Playtime");
    expect(text).toContain("21 hours");
    expect(text).toContain("2.00 TB");
    await page.keyboard.press("Enter");
    await detail.getByText("Steam isn't installed on this machine.").waitFor();
    expect(launches.at(-1)).toEqual({ cmd: "open_steam_game", args: { appId: 10, action: "play" } });
    await bothSizes("lounge-02-detail");
  });

  it("More opens the game's menu; Escape closes it, then the detail", async () => {
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await menu().waitFor();
    expect(await menuItems()).toEqual(["Open in Steam", "Controller layout", "Patch notes", "Uninstall…"]);
    // The detail's hints are hidden under the menu's (the grid's lie under
    // the opaque detail).
    const detailHints = page.locator('[data-lounge-detail] > footer[aria-label="Controls"]');
    expect(await detailHints.evaluate((f) => getComputedStyle(f).visibility)).toBe("hidden");
    expect(await page.locator('[data-lounge-menu="centred"] footer').evaluate((f) => getComputedStyle(f).visibility)).toBe("visible");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await menu().waitFor({ state: "detached" });
    expect(launches.at(-1)).toEqual({ cmd: "open_steam_game", args: { appId: 10, action: "controller" } });
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Harbor Lights" }).waitFor({ state: "detached" });
    expect(await focusedCover()).toBe("Harbor Lights");
  });

  it("M opens the menu; the theme item cycles the themes and keeps the menu open", async () => {
    await page.keyboard.press("m");
    await menu().waitFor();
    expect(await menuItems()).toEqual(["Resume", "Updates (2)", "Theme: Grid", "Exit Lounge"]);
    // Only the menu's hints are drawn: the grid's, in the same place, would
    // read through where the web view draws no blur behind the dimmed layer.
    expect(await shownHints()).toEqual(["menu"]);
    await bothSizes("lounge-03-menu");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    for (const [label, key] of [
      ["Media bar", "mediabar"],
      ["Game shelf", "shelf"],
      ["Bookshelf", "bookshelf"],
      ["Grid", "grid"],
    ] as const) {
      await page.keyboard.press("Enter");
      await menu().getByRole("menuitem", { name: `Theme: ${label}` }).waitFor();
      await expect.poll(themeSetting).toBe(key);
    }
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
    expect(await shownHints()).toEqual(["screen"]);
  });

  it("Updates in the menu lists the pending updates; Escape closes it", async () => {
    await page.keyboard.press("m");
    await menu().waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    const updates = page.getByRole("dialog", { name: "Updates" });
    await updates.getByRole("heading", { name: "2 pending updates" }).waitFor();
    const rows = await updates.getByRole("listitem").allInnerTexts();
    expect(rows.map((r) => r.split("\n")[0])).toEqual(["Harbor Lights", "Overseer Tactics"]);
    expect(rows[0]).toContain("Steam · ");
    expect(rows[0]).toContain("Open in Steam");
    expect(rows[1]).toContain("Update in Battle.net");
    await bothSizes("lounge-04-updates");
    await page.keyboard.press("Escape");
    await updates.waitFor({ state: "detached" });
    expect(await menu().count()).toBe(0);
  });

  it("a right-click opens the menu at the pointer, without Resume", async () => {
    await page.mouse.click(400, 300, { button: "right" });
    await menu().waitFor();
    expect(await menuItems()).toEqual(["Updates (2)", "Theme: Grid", "Exit Lounge"]);
    const box = await menu().boundingBox();
    expect(box?.x).toBe(400);
    expect(box?.y).toBe(300);
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
  });

  it("Exit Lounge in the menu leaves the Lounge and the fullscreen", async () => {
    await page.keyboard.press("m");
    await menu().waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await lounge().waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await expect.poll(async () => (await bridge.invoke("plugin:window|is_fullscreen", { label: "main" })).value).toBe(false);
  });
});

describe.sequential("now playing", () => {
  const LONG = "The Extraordinarily Long and Winding Chronicle of the Lighthouse Keepers of the Stormy Coast";

  it("keeps a long name to two lines at 900×600, every text and the hint inside the window", async () => {
    expect(LONG.length).toBeGreaterThanOrEqual(90);
    answers.set("library_get", {
      fetched_at: now,
      games: [...OWNED, { appid: 99, name: LONG, playtime_forever: 5 }].map((g) => ({
        app_id: g.appid,
        name: g.name,
        playtime_minutes: g.playtime_forever,
        icon_url: null,
        last_played: null,
      })),
    });
    answers.set("steam_running_app_get", 99);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.goto(bridge.url);
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await page.keyboard.press("F11");
    const overlay = page.getByRole("dialog", { name: "Now playing" });
    await overlay.waitFor();
    await page.waitForTimeout(500);
    const boxes = await overlay.evaluate((el) => {
      const box = (e: Element | null | undefined) => {
        const r = e?.getBoundingClientRect();
        return r ? { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height } : null;
      };
      const texts = [...el.querySelectorAll("p, h2")];
      const name = el.querySelector("h2");
      return {
        cover: box(el.querySelector("[data-now-playing-cover]")),
        texts: texts.map((t) => ({ text: t.textContent, ...box(t) })),
        nameLines: name ? Math.round(name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight)) : 0,
        hint: box(el.querySelector('footer [data-hint="back"]')),
        window: { width: innerWidth, height: innerHeight },
      };
    });
    expect(boxes.nameLines).toBe(2);
    expect(boxes.texts.map((t) => t.text)).toEqual(["Now playing", LONG, "Quillmarsh will come back when you quit the game."]);
    for (const b of [boxes.cover, boxes.hint, ...boxes.texts]) {
      expect(b).not.toBeNull();
      if (!b) continue;
      expect(b.top).toBeGreaterThanOrEqual(0);
      expect(b.bottom).toBeLessThanOrEqual(boxes.window.height);
      expect(b.left).toBeGreaterThanOrEqual(0);
      expect(b.right).toBeLessThanOrEqual(boxes.window.width);
    }
    // The texts stand under the cover and above the hints, without overlapping.
    const [label, title, line] = boxes.texts;
    expect(boxes.cover && label && boxes.cover.bottom <= (label.top ?? 0)).toBe(true);
    expect(label && title && (label.bottom ?? 0) <= (title.top ?? 0)).toBe(true);
    expect(title && line && (title.bottom ?? 0) <= (line.top ?? 0)).toBe(true);
    expect(line && boxes.hint && (line.bottom ?? 0) <= boxes.hint.top).toBe(true);
    await bothSizes("lounge-05-now-playing");
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    answers.clear();
  });
});
