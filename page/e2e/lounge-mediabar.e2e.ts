// The Lounge's media bar theme in Chromium against the real back end, a
// loopback Steam Web API and a fixture Steam client folder, walked with the
// keyboard: categories, a genre folder and the options panel.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { answer, launchBrowser, runSql, screenshot, screenshotBothSizes, signIn, startBridge, startFakeSteam, steamFixture, type Bridge, type FakeSteam } from "./support";

const now = Math.floor(Date.now() / 1000);
const DAY = 86400;
const GIB = 1024 ** 3;

const OWNED = [
  { appid: 10, name: "Harbor Lights", playtime_forever: 1250, rtime_last_played: now - 2 * DAY },
  { appid: 20, name: "Iron Tide", playtime_forever: 45, rtime_last_played: now - 40 * DAY },
  { appid: 30, name: "Glass Orchard", playtime_forever: 0 },
  { appid: 40, name: "Amber Wastes", playtime_forever: 600 },
  { appid: 50, name: "Bright Signal", playtime_forever: 59 },
  { appid: 60, name: "Copper Crown", playtime_forever: 90, rtime_last_played: now - 8 * DAY },
  { appid: 70, name: "Quiet Rivers", playtime_forever: 3000, rtime_last_played: now - 5 * DAY },
];

const BATTLENET = [
  {
    uid: "overseer",
    name: "Overseer Tactics",
    last_played: now - 3 * DAY,
    cover_url: "https://art.test/bnet-overseer.svg",
    multiplayer: true,
    update_pending: true,
  },
];

// The friends-playing result (one owned game), in its documented shape.
const FRIENDS_PLAYING = {
  games: [
    {
      app_id: 70,
      name: "Quiet Rivers",
      friends: [{ steam_id: "76561197960287931", persona_name: "Bo", avatar_url: "", minutes_2weeks: 30, playtime_minutes: 300, playing_now: false }],
      minutes_2weeks: 30,
      owned: true,
      installed: true,
      update_pending: false,
      price: null,
      download: null,
      cover_url: null,
      header_url: null,
    },
  ],
};

const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: BATTLENET,
  friends_playing_get: FRIENDS_PLAYING,
  friends_playing_presence: [],
  store_tags_get: [],
  download_estimate_get: { status: "ready", estimate_seconds: 3900, sample_count: 12, mbps: 183.44 },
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

function svg(label: string, hue: number, w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/><text x="50%" y="55%" text-anchor="middle" font-family="sans-serif" font-size="${Math.round(w / 9)}" fill="white" opacity="0.85">${label}</text></svg>`;
}

// The page's stand-ins: the test's art, Steam's asset host answering 404, the
// launch commands failing as without launchers, and the commands of other
// modules answered in their documented shapes.
async function prepare(p: Page) {
  p.on("pageerror", (e) => console.error("page error:", e.message));
  await p.route("https://art.test/**", (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    const wide = name.startsWith("header") || name.startsWith("hero");
    const size = name.startsWith("hero") ? [1920, 620] : wide ? [460, 215] : [600, 900];
    return route.fulfill({ contentType: "image/svg+xml", body: svg(name.replace(/\.svg$/, ""), hue, size[0] ?? 460, size[1] ?? 215) });
  });
  await p.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await p.route("**/__qm/invoke", async (route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    if (body.cmd === "open_steam_game" || body.cmd === "open_battlenet_game") {
      launches.push(body);
      const value = body.cmd === "open_battlenet_game" ? "battlenet_not_installed" : "steam_not_installed";
      return answer(route, false, value);
    }
    if (body.cmd in STAND_INS) {
      return answer(route, true, STAND_INS[body.cmd]);
    }
    return route.continue();
  });
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture([
    // Installed with an update pending (state bits 4 and 2).
    { appid: 10, name: "Harbor Lights", sizeOnDisk: 2 * 1024 ** 4, stateFlags: 6, lastPlayed: now - 1 * DAY },
    { appid: 20, name: "Iron Tide", sizeOnDisk: 1023 * 1024 ** 2, stateFlags: 4, lastPlayed: now - 10 * DAY },
    { appid: 70, name: "Quiet Rivers", sizeOnDisk: 5 * GIB, stateFlags: 4 },
  ]);
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" }, { big_screen_theme: "mediabar", big_screen_sound_volume: "0" });
  // Store metadata: genres Action (19) and RPG (122); art for a few games.
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      [
        `(10, 1, '[1]', ${now}, NULL, NULL, NULL, NULL, 'https://art.test/cover-10.svg', 'https://art.test/header-10.svg', '[19, 1000]', 'https://art.test/hero-10.svg')`,
        `(20, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, 'https://art.test/header-20.svg', '[122]', 'https://art.test/hero-20.svg')`,
        `(30, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, 'https://art.test/header-30.svg', '[19, 122]', NULL)`,
        `(40, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, 'https://art.test/header-40.svg', '[19]', NULL)`,
        `(50, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, NULL, '[]', NULL)`,
        `(60, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, 'https://art.test/header-60.svg', 'not json', NULL)`,
        `(70, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, 'https://art.test/header-70.svg', '[9]', 'https://art.test/hero-70.svg')`,
      ].join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await prepare(page);
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

const bar = () => page.getByTestId("mediabar");
const currentCategory = () => bar().locator('[data-category][aria-current="true"]').getAttribute("data-category");
const focusedEntry = () => page.getByTestId("mediabar-list").locator('li [aria-current="true"]');
const focusedText = () => focusedEntry().innerText();
const press = async (...keys: string[]) => {
  for (const k of keys) await page.keyboard.press(k);
};

describe.sequential("media bar", () => {
  it("opens on Installed with the first installed game focused and its facts", async () => {
    await page.goto(bridge.url);
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await page.keyboard.press("F11");
    await bar().waitFor();
    await focusedEntry().waitFor();
    expect(await currentCategory()).toBe("installed");
    expect(await bar().locator("[data-category]").evaluateAll((els) => els.map((e) => e.getAttribute("data-category")))).toEqual([
      "recent",
      "installed",
      "all",
      "friends",
      "genres",
    ]);
    const text = await focusedText();
    expect(text).toContain("Harbor Lights");
    expect(text).toContain("Installed · 21 h played · Update pending");
    // The hero picture shows once the focus has rested.
    await page.getByTestId("mediabar-hero").waitFor();
    await expect.poll(async () => Number(await page.getByTestId("mediabar-hero").evaluate((e) => getComputedStyle(e).opacity))).toBeCloseTo(0.4, 2);
    expect(await bar().locator("footer").innerText()).toMatch(/Options[\s\S]*Sort: Name[\s\S]*Menu/);
    await screenshotBothSizes(page, "mediabar-01-installed", { settleMs: 900 });
  });

  it("walks the categories without wrapping and keeps each category's focus", async () => {
    await press("ArrowDown");
    expect(await focusedText()).toContain("Iron Tide");
    await press("ArrowLeft");
    await expect.poll(currentCategory).toBe("recent");
    await press("ArrowLeft");
    expect(await currentCategory()).toBe("recent");
    expect(await focusedText()).toContain("Harbor Lights");
    await press("ArrowRight");
    await expect.poll(currentCategory).toBe("installed");
    expect(await focusedText()).toContain("Iron Tide");
    await press("ArrowRight");
    await expect.poll(currentCategory).toBe("all");
    // Not installed, never played.
    await press("ArrowDown", "ArrowDown");
    expect(await focusedText()).toContain("Copper Crown");
    await press("ArrowUp");
    expect(await focusedText()).toContain("Bright Signal");
    expect(await focusedText()).toContain("Not installed · 59 min played");
    await press("e");
    await expect.poll(currentCategory).toBe("friends");
    expect(await focusedText()).toContain("Quiet Rivers");
    await press("e");
    await expect.poll(currentCategory).toBe("genres");
    await press("e");
    expect(await currentCategory()).toBe("genres");
  });

  it("opens a genre folder and left returns to the folder list of Genres", async () => {
    expect(await focusedText()).toContain("Action");
    expect(await focusedText()).toContain("3 games");
    expect(await bar().locator("footer").innerText()).toContain("Open");
    await press("ArrowDown");
    expect(await focusedText()).toContain("RPG");
    await press("ArrowUp", "Enter");
    await page.getByRole("button", { name: "Back to Genres" }).waitFor();
    expect(await focusedText()).toContain("Amber Wastes");
    expect(await page.getByTestId("mediabar-list").innerText()).toContain("Glass Orchard");
    await screenshotBothSizes(page, "mediabar-02-folder", { settleMs: 400 });
    await press("ArrowDown");
    await press("ArrowLeft");
    await page.getByRole("button", { name: "Back to Genres" }).waitFor({ state: "detached" });
    expect(await currentCategory()).toBe("genres");
    expect(await focusedText()).toContain("Action");
    // Enter again, then Escape leaves too.
    await press("Enter");
    await page.getByRole("button", { name: "Back to Genres" }).waitFor();
    await press("Escape");
    await page.getByRole("button", { name: "Back to Genres" }).waitFor({ state: "detached" });
  });

  it("the options panel lists the actions, shows Information, steps games and launches", async () => {
    await press("q", "q"); // all games
    await expect.poll(currentCategory).toBe("all");
    await press("ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp");
    // Find Harbor Lights in "All games".
    for (let i = 0; i < 8 && !(await focusedText()).includes("Harbor Lights"); i++) await press("ArrowDown");
    await press("Enter");
    const panel = page.getByRole("dialog", { name: "Harbor Lights options" });
    await panel.waitFor();
    expect(await panel.getByRole("menuitem").allInnerTexts()).toEqual([
      "Play",
      "Open in Steam",
      "Controller layout",
      "Patch notes",
      "Uninstall…",
      "Information",
    ]);
    await screenshotBothSizes(page, "mediabar-03-options", { settleMs: 400 });
    // Information.
    for (let i = 0; i < 5; i++) await press("ArrowDown");
    await press("Enter");
    const info = page.getByTestId("mediabar-info");
    await info.waitFor();
    const rows = await info.innerText();
    expect(rows).toMatch(/Status\s+Installed/);
    expect(rows).toMatch(/Update\s+Pending/);
    expect(rows).toMatch(/Playtime\s+21 hours/);
    expect(rows).toMatch(/Last played\s+Yesterday/);
    expect(rows).toMatch(/On disk\s+2\.00 TB/);
    expect(await panel.innerText()).not.toContain("Select");
    await screenshot(page, "mediabar-04-information");
    await press("Escape");
    await info.waitFor({ state: "detached" });
    // Next game: the bar's focus follows.
    await press("e");
    const next = page.getByRole("dialog", { name: /options$/ });
    await expect.poll(() => next.getAttribute("aria-label")).not.toBe("Harbor Lights options");
    const nextName = (await next.getAttribute("aria-label"))?.replace(/ options$/, "") ?? "";
    expect(await focusedText()).toContain(nextName);
    await press("q");
    await page.getByRole("dialog", { name: "Harbor Lights options" }).waitFor();
    // Play goes through the launcher; its failure text shows under the list.
    await press("Enter");
    await page.getByText("Steam isn't installed on this machine.").waitFor();
    expect(launches.at(-1)).toEqual({ cmd: "open_steam_game", args: { appId: 10, action: "play" } });
    // Left closes the panel; the bar takes the keys again.
    await press("ArrowLeft");
    await panel.waitFor({ state: "detached" });
    await press("ArrowRight");
    await expect.poll(currentCategory).toBe("friends");
  });

  it("sort cycles without moving the focus and menu opens the Lounge menu", async () => {
    await press("ArrowLeft");
    await expect.poll(currentCategory).toBe("all");
    await press("s");
    await expect.poll(() => bar().locator("footer").innerText()).toContain("Sort: Last played");
    await press("m");
    await page.getByRole("dialog", { name: "Menu" }).waitFor();
    // The bar's hints ("Sort: Last played" under "Select", "Menu" under
    // "Close") are hidden under the menu's own.
    expect(await bar().locator("footer").evaluate((f) => getComputedStyle(f).visibility)).toBe("hidden");
    expect(await page.locator('[data-lounge-menu="centred"] footer').evaluate((f) => getComputedStyle(f).visibility)).toBe("visible");
    await press("Escape");
    await page.getByRole("dialog", { name: "Menu" }).waitFor({ state: "detached" });
    expect(await bar().locator("footer").evaluate((f) => getComputedStyle(f).visibility)).toBe("visible");
  });

  it("shows every list entry whole or not at all, at the smallest and the largest window", async () => {
    // "All games": the focus on the first of eight, with up to five after it.
    await press("s", "s");
    await press(...Array.from({ length: 8 }, () => "ArrowUp"));
    for (const [width, height] of [
      [900, 600],
      [1920, 1080],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      const { box, entries } = await page.getByTestId("mediabar-list-box").evaluate((el) => {
        const b = el.getBoundingClientRect();
        return {
          box: { top: b.top, bottom: b.bottom, left: b.left, right: b.right },
          entries: [...el.querySelectorAll("li")].map((li) => {
            const r = li.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
          }),
        };
      });
      const seen = entries.filter((e) => e.bottom > box.top && e.top < box.bottom && e.right > box.left && e.left < box.right);
      expect(seen.length).toBeGreaterThanOrEqual(3);
      // Not all of them fit: some are left out rather than cut.
      expect(seen.length).toBeLessThan(entries.length);
      for (const e of seen) {
        expect(e.top).toBeGreaterThanOrEqual(box.top - 0.5);
        expect(e.bottom).toBeLessThanOrEqual(box.bottom + 0.5);
      }
    }
    await screenshotBothSizes(page, "mediabar-05-all-games", { settleMs: 900 });
  });

  it("the backdrop moves at the device pixel ratio, and is drawn once with reduced motion", async () => {
    // Two pictures of the canvas 300 ms apart: equal or not.
    const still = (p: Page) =>
      p.getByTestId("ribbon-backdrop").evaluate(async (el) => {
        const canvas = el as HTMLCanvasElement;
        const first = canvas.toDataURL();
        await new Promise((r) => setTimeout(r, 300));
        return { same: first === canvas.toDataURL(), width: canvas.width, css: canvas.clientWidth };
      });
    const moving = await still(page);
    expect(moving.same).toBe(false);
    expect(moving.width).toBe(moving.css);

    const context = await browser.newContext({ viewport: { width: 900, height: 600 }, deviceScaleFactor: 2, reducedMotion: "reduce" });
    try {
      const calm = await context.newPage();
      await prepare(calm);
      await calm.goto(bridge.url);
      // The window is still fullscreen from the first page, so the Lounge opens by itself.
      await calm.getByTestId("ribbon-backdrop").waitFor();
      await calm.waitForTimeout(200);
      const drawn = await still(calm);
      expect(drawn.same).toBe(true);
      expect(drawn.width).toBe(2 * drawn.css);
    } finally {
      await context.close();
    }
  });
});
