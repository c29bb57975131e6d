// The library and Stats tabs, the game detail dialog and the game actions
// menu in Chromium against the real back end, a loopback Steam Web API and a
// fixture Steam client folder.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import type { Browser, Page, Route } from "playwright-core";
import { answer, launchBrowser, runSql, screenshot, signIn, startBridge, startFakeSteam, steamFixture, type Bridge, type FakeSteam, screenshotBothSizes } from "./support";

const GIB = 1024 ** 3;
const now = Math.floor(Date.now() / 1000);
const DAY = 86400;

const OWNED = [
  { appid: 10, name: "Harbor Lights", playtime_forever: 1250, rtime_last_played: now - 2 * DAY },
  { appid: 20, name: "Iron Tide", playtime_forever: 45, rtime_last_played: now - 40 * DAY },
  { appid: 30, name: "Glass Orchard", playtime_forever: 0 },
  { appid: 40, name: "Game 10", playtime_forever: 600 },
  { appid: 50, name: "Game 9", playtime_forever: 59 },
  { appid: 60, name: "\u{1F3AE} Party Night", playtime_forever: 90, rtime_last_played: now - 8 * DAY },
  { appid: 70, name: "Quiet Rivers", playtime_forever: 3000, rtime_last_played: now - 1 * DAY },
];

// Battle.net games as the launcher's local data gives them.
const BATTLENET = [
  { uid: "overseer", name: "Overseer Tactics", last_played: now - 3 * DAY, cover_url: "https://art.test/bnet-overseer.svg", multiplayer: true, update_pending: true },
];

// Commands whose back end is built in other modules, answered here with
// their documented result shapes.
const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: BATTLENET,
  store_tags_get: [
    { tagid: 1000, name: "Atmospheric" },
    { tagid: 1001, name: "Pixel Graphics" },
    { tagid: 19, name: "Action" },
  ],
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
const launches: unknown[] = [];
// Commands answered by the test instead of the back end, by name.
const overrides = new Map<string, (route: Route) => Promise<void>>();

function svg(label: string, hue: number, w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/><text x="50%" y="55%" text-anchor="middle" font-family="sans-serif" font-size="${Math.round(w / 9)}" fill="white" opacity="0.85">${label}</text></svg>`;
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture([
    // Installed with an update pending (state bits 4 and 2).
    { appid: 10, name: "Harbor Lights", sizeOnDisk: 2 * 1024 ** 4, stateFlags: 6, lastPlayed: now - 1 * DAY },
    { appid: 20, name: "Iron Tide", sizeOnDisk: 1023 * 1024 ** 2, stateFlags: 4, lastPlayed: now - 10 * DAY },
    // Listed but not fully installed: counts as not installed, no update.
    { appid: 30, name: "Glass Orchard", sizeOnDisk: GIB, stateFlags: 2 },
    { appid: 70, name: "Quiet Rivers", sizeOnDisk: 5 * GIB, stateFlags: 4 },
  ]);
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  // Store metadata, fresh, so that nothing needs fetching.
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      [
        `(10, 1, '[1, 9, 38]', ${now}, 1999, 'USD', 0, ${now}, 'https://art.test/cover-10.svg', 'https://art.test/header-10.svg', '[19, 1000]', 'https://art.test/hero-10.svg')`,
        `(20, 0, '[2, 22]', ${now}, 0, 'USD', 0, ${now}, NULL, NULL, '[122, 1001]', NULL)`,
        `(30, NULL, '[9]', ${now}, NULL, NULL, NULL, NULL, 'https://art.test/cover-30.svg', NULL, '[1000]', NULL)`,
        `(40, 1, 'not json', ${now}, 499, 'USD', 75, ${now}, 'https://art.test/cover-40.svg', NULL, '[19]', NULL)`,
        `(50, 0, '[2]', ${now}, NULL, NULL, NULL, NULL, NULL, NULL, '[]', NULL)`,
        `(60, 1, '[1, 44]', ${now}, NULL, NULL, NULL, NULL, NULL, NULL, '[1000, 1001]', NULL)`,
        `(70, 0, '[2, 28]', ${now}, NULL, NULL, NULL, NULL, 'https://art.test/cover-70.svg', NULL, '[9]', NULL)`,
      ].join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  // Art: the test's own images; Steam's asset host answers 404 (letter tiles).
  await page.route("https://art.test/**", (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    const wide = name.startsWith("header") || name.startsWith("hero");
    return route.fulfill({ contentType: "image/svg+xml", body: svg(name.replace(/\.svg$/, ""), hue, wide ? 460 : 600, wide ? 215 : 900) });
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    const override = overrides.get(body.cmd);
    if (override) return override(route);
    if (body.cmd === "open_steam_game" || body.cmd === "open_battlenet_game" || body.cmd === "open_steam_store_page") {
      launches.push(body);
      const value = body.cmd === "open_battlenet_game" ? "battlenet_not_installed" : "steam_not_installed";
      return answer(route, false, value);
    }
    if (body.cmd in STAND_INS) {
      return answer(route, true, STAND_INS[body.cmd]);
    }
    return route.continue();
  });
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

// Art and estimates start once a row has stayed a moment (250 ms): the pictures wait longer.
const bothSizes = (name: string) => screenshotBothSizes(page, name, { settleMs: 400 });

const rows = () => page.getByRole("list", { name: "Games" }).getByRole("listitem");
const rowNames = () => page.getByRole("list", { name: "Games" }).locator("[data-game-name]").allInnerTexts();

describe.sequential("library tab", () => {
  it("shows the skeleton while loading, then the joined list", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    overrides.set("library_get", async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(bridge.url);
    await page.getByRole("status", { name: "Loading library" }).waitFor();
    await bothSizes("10-library-loading");
    overrides.delete("library_get");
    release();
    await rows().first().waitFor();
    expect(await page.getByText("8 of 8").count()).toBe(1);
    expect(await rowNames()).toEqual([
      "\u{1F3AE} Party Night",
      "Game 9",
      "Game 10",
      "Glass Orchard",
      "Harbor Lights",
      "Iron Tide",
      "Overseer Tactics",
      "Quiet Rivers",
    ]);
    await bothSizes("11-library-list");
  });

  it("rows carry the subtitle, badges, install state and estimate", async () => {
    const harbor = page.locator('[data-app-id="10"]');
    const text = await harbor.innerText();
    expect(text).toContain("Multi");
    expect(text).toContain("Steam · 21h played · Last played yesterday · 2.00 TB on disk");
    expect(text).toContain("Update pending");
    expect(text).toContain("Installed");
    // Not fully installed: no update, not installed, an estimate.
    const glass = await page.locator('[data-app-id="30"]').innerText();
    expect(glass).toContain("?");
    expect(glass).not.toContain("Update pending");
    expect(glass).toContain("Not installed");
    expect(glass).toContain("~1h 5m");
    expect(await page.locator('[data-app-id="30"]').getByTitle("Based on 12 reported installs at 183.4 Mbps").count()).toBe(1);
    const bnet = page.locator("[data-app-id^='-']");
    const bnetText = await bnet.innerText();
    expect(bnetText).toContain("Battle.net · Last played 3 days ago");
    expect(bnetText).toContain("Installed");
    expect(Number(await bnet.getAttribute("data-app-id"))).toBeLessThan(0);
    expect(await page.locator('[data-app-id="20"]').innerText()).toContain("1023 MB on disk");
  });

  it("filters, searches and sorts", async () => {
    await page.getByRole("radio", { name: "Multiplayer" }).click();
    expect(await rowNames()).toEqual(["\u{1F3AE} Party Night", "Game 10", "Harbor Lights", "Overseer Tactics"]);
    await page.getByRole("radio", { name: "All games" }).click();

    await page.getByRole("button", { name: "Filters" }).click();
    const panel = page.getByRole("dialog", { name: "Filters" });
    expect(await panel.getByText("Category data is still loading.").count()).toBe(0);
    await panel.getByLabel("Co-op").first().check();
    await panel.getByLabel("Online co-op").check();
    await screenshot(page, "12-filters-open");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Filters, 2 active" }).waitFor();
    expect(await rowNames()).toEqual(["Harbor Lights"]);
    await page.getByRole("button", { name: "Filters, 2 active" }).click();
    await page.getByRole("dialog", { name: "Filters" }).getByRole("button", { name: "Clear" }).click();
    await page.mouse.click(5, 595);

    await page.getByRole("button", { name: "Tags" }).click();
    const tags = page.getByRole("dialog", { name: "Tags" });
    expect(await tags.getByRole("searchbox", { name: "Search tags" }).evaluate((e) => e === document.activeElement)).toBe(true);
    // Genres are not tags; by count, then name.
    expect((await tags.locator("label").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim())).toEqual([
      "Atmospheric 3",
      "Pixel Graphics 2",
    ]);
    await tags.getByLabel("Pixel Graphics").check();
    await page.keyboard.press("Escape");
    expect(await rowNames()).toEqual(["\u{1F3AE} Party Night", "Iron Tide"]);
    await page.getByRole("button", { name: "Tags, 1 active" }).click();
    await page.getByRole("dialog", { name: "Tags" }).getByRole("button", { name: "Clear" }).click();
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Sort by Name" }).click();
    await page.getByRole("radio", { name: "Playtime" }).click();
    // Sort and installed filter are settings written optimistically: the rows follow a moment later.
    await expect.poll(async () => (await rowNames()).slice(0, 3)).toEqual(["Quiet Rivers", "Harbor Lights", "Game 10"]);
    await expect.poll(async () => (await bridge.invoke<{ library_sort: string }>("settings_get")).value.library_sort).toBe("playtime");
    await page.getByRole("button", { name: "Sort by Playtime" }).click();
    await page.getByRole("radio", { name: "Name" }).click();

    await page.getByRole("radio", { name: "Not installed", exact: true }).click();
    await expect.poll(rowNames).toEqual(["\u{1F3AE} Party Night", "Game 9", "Game 10", "Glass Orchard"]);
    await page.getByRole("radio", { name: "All", exact: true }).click();

    const search = page.getByRole("searchbox", { name: "Search library" });
    await search.fill("  HARBOR ");
    expect(await rowNames()).toEqual(["Harbor Lights"]);
    await search.fill("nothing like this");
    await page.getByText("No games match your filters.").waitFor();
    expect(await page.getByText("0 of 8").count()).toBe(1);
    await bothSizes("13-library-no-matches");
    await search.fill("");
  });

  it("covers view shows cases with art and letter tiles", async () => {
    await page.getByRole("radio", { name: "Covers" }).click();
    await page.locator('[role="button"][data-app-id="10"]').waitFor();
    // Art from the metadata loads; a game without art falls through to its letter.
    await expect
      .poll(() => page.locator('[data-app-id="10"] img').evaluate((img) => (img as HTMLImageElement).naturalWidth))
      .toBeGreaterThan(0);
    await expect.poll(() => page.locator('[data-app-id="60"]').innerText()).toContain("\u{1F3AE}");
    const letter = await page.locator('[data-app-id="60"] [aria-hidden="true"]').filter({ hasText: "\u{1F3AE}" }).first().innerText();
    expect(letter).toBe("\u{1F3AE}");
    expect(await page.locator('[data-app-id="10"]').innerText()).toContain("STEAM");
    expect(await page.locator("[data-app-id^='-']").innerText()).toContain("BATTLE.NET");
    await page.waitForTimeout(300);
    await bothSizes("14-library-covers");
    await page.getByRole("radio", { name: "List" }).click();
  });

  it("a right click opens the actions menu of a Steam game only", async () => {
    await page.locator("[data-app-id^='-']").click({ button: "right" });
    expect(await page.getByRole("menu", { name: "Game actions" }).count()).toBe(0);

    await page.locator('[data-app-id="10"]').click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Game actions" });
    await menu.waitFor();
    expect(await menu.getByRole("menuitem").allInnerTexts()).toEqual([
      "Open Steam store page",
      "Patch notes",
      "Copy SteamID",
      "Copy store URL",
      "Uninstall…",
    ]);
    await screenshot(page, "15-actions-menu");
    // Wrap-around: up from the first item reaches the last.
    await page.keyboard.press("ArrowUp");
    expect(await menu.locator('[data-active="true"]').innerText()).toBe("Uninstall…");
    await page.keyboard.press("ArrowDown");
    expect(await menu.locator('[data-active="true"]').innerText()).toBe("Open Steam store page");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    // Not installed: no "Uninstall…".
    await page.locator('[data-app-id="30"]').click({ button: "right" });
    expect(await menu.getByRole("menuitem").allInnerTexts()).not.toContain("Uninstall…");
    await page.mouse.click(5, 5);
    await menu.waitFor({ state: "detached" });
  });

  it("the detail dialog shows facts, badges and launch failures", async () => {
    await page.locator('[data-app-id="10"]').click();
    const dialog = page.getByRole("dialog", { name: "Harbor Lights" });
    await dialog.waitFor();
    expect(await dialog.getByRole("button", { name: "Close" }).evaluate((e) => e === document.activeElement)).toBe(true);
    const text = await dialog.innerText();
    for (const part of ["Installed", "Update pending", "Multi", "INSTALL SIZE", "2048.0 GB"]) expect(text).toContain(part);
    expect(await dialog.getByTitle("Steam reports an update is available").count()).toBe(1);
    await dialog.getByRole("button", { name: "Update in Steam" }).waitFor();
    await page.waitForTimeout(300);
    await bothSizes("16-detail-dialog");
    await dialog.getByRole("button", { name: "Play" }).click();
    await dialog.getByRole("alert").filter({ hasText: "Steam isn't installed on this machine." }).waitFor();
    expect(launches.at(-1)).toEqual({ cmd: "open_steam_game", args: { appId: 10, action: "play" } });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    // The focus is back on the row that opened the dialog.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-app-id"))).toBe("10");

    await page.locator("[data-app-id^='-']").click();
    const bnet = page.getByRole("dialog", { name: "Overseer Tactics" });
    await bnet.waitFor();
    await bnet.getByRole("button", { name: "Update in Battle.net" }).click();
    await bnet.getByRole("alert").filter({ hasText: "Battle.net isn't installed on this machine." }).waitFor();
    expect(launches.at(-1)).toEqual({ cmd: "open_battlenet_game", args: { uid: "overseer", action: "details" } });
    expect(await bnet.getByTitle("Battle.net reports an update is available").count()).toBe(1);
    await screenshot(page, "17-detail-dialog-battlenet");
    await page.mouse.click(3, 3);
    await bnet.waitFor({ state: "detached" });
  });
});

describe.sequential("stats tab", () => {
  it("counts installed games, recent plays and disk use", async () => {
    await page.getByRole("tab", { name: "Stats" }).click();
    await page.getByText("Played in the last 30 days").waitFor();
    const text = await page.locator('[data-pane="stats"]').innerText();
    expect(text).toContain("Installed games\n3");
    expect(text).toContain("Played · last 30 days\n2");
    expect(text).toContain("2.01 TB");
    expect(text).toContain("Harbor Lights");
    expect(text).toContain("Iron Tide");
    expect(text).toMatch(/Iron Tide\n?\s*10 days ago · 1023 MB on disk|Iron Tide[\s\S]*Mar|Iron Tide[\s\S]*1023 MB on disk/);
    await bothSizes("18-stats");
  });

  it("names each machine's platform, this system's too", async () => {
    overrides.set("machines_list", (route) =>
      answer(route, true, {
        this_client_id: "den",
        machines: [
          { client_id: "den", machine_name: "Den PC", platform: "linux", updated_at: now - 60, games: [{ app_id: 10, last_played: now - 3600 }] },
          { client_id: "work", machine_name: "Work laptop", platform: "windows", updated_at: now - 7200, games: [{ app_id: 20, last_played: now - 2 * DAY }] },
          { client_id: "deck", machine_name: "Couch", platform: "steamos", updated_at: now - 3 * DAY, games: [{ app_id: 70, last_played: now - 4 * DAY }] },
        ],
      }),
    );
    await page.reload();
    await page.getByText("Your machines").waitFor();
    const card = (name: string) => page.locator('[data-pane="stats"]').getByText(name, { exact: true }).locator("xpath=../..");
    expect(await card("Den PC").innerText()).toMatch(/^Den PC\s*This machine\s*Linux\n/);
    expect(await card("Work laptop").innerText()).toMatch(/^Work laptop\s*Windows\n/);
    expect(await card("Couch").innerText()).toMatch(/^Couch\s*Steam Deck\n/);
    const text = await page.locator('[data-pane="stats"]').innerText();
    expect(text).not.toMatch(/\blinux\b|\bsteamos\b|\bwindows\b/);
    await bothSizes("18-stats-machines");
    overrides.delete("machines_list");
  });
});

describe.sequential("the running game in the tray", () => {
  it("names the game once its library name is known, never the install scan's on the way", async () => {
    const tray: unknown[] = [];
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    overrides.set("tray_playing_set", async (route) => {
      tray.push((route.request().postDataJSON() as { args: { name?: unknown } }).args.name ?? null);
      await answer(route, true, null);
    });
    overrides.set("steam_running_app_get", (route) =>
      answer(route, true, 10),
    );
    // The install scan names the game otherwise, and answers before the library.
    overrides.set("installed_games_get", (route) =>
      answer(route, true, [{ app_id: 10, name: "harbor_lights_scan", size_bytes: GIB, state_flags: 4, fully_installed: true, last_played: null }]),
    );
    overrides.set("library_get", async (route) => {
      await held;
      await route.continue();
    });
    await bridge.invoke("settings_set", { key: "home_active_tab", value: "stats" });
    await page.reload();
    await page.getByRole("tab", { name: "Stats", selected: true }).waitFor();
    // The scan has answered; the library has not.
    await page.waitForTimeout(1500);
    expect(tray).toEqual([]);
    expect(await page.getByRole("button", { name: /^Playing / }).count()).toBe(0);
    release();
    await page.getByRole("button", { name: "Playing Harbor Lights. Show details" }).waitFor();
    await expect.poll(() => tray).toEqual(["Harbor Lights"]);
    for (const cmd of ["tray_playing_set", "steam_running_app_get", "installed_games_get", "library_get"]) overrides.delete(cmd);
    await bridge.invoke("settings_set", { key: "home_active_tab", value: "library" });
  });
});

describe.sequential("failures and empty states", () => {
  it("a failing library shows its code and Try again recovers", async () => {
    let failing = true;
    overrides.set("library_get", (route) =>
      failing
        ? answer(route, false, "network_error")
        : route.continue(),
    );
    await bridge.invoke("settings_set", { key: "home_active_tab", value: "library" });
    await page.reload();
    await page.getByText("Could not load your Steam library.").waitFor({ timeout: 20_000 });
    expect(await page.getByText("network_error").count()).toBe(1);
    await bothSizes("19-library-error");
    failing = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await rows().first().waitFor();
    overrides.delete("library_get");
  });

  it("an empty library offers a refresh", async () => {
    overrides.set("library_get", (route) =>
      answer(route, true, { games: [], fetched_at: now }),
    );
    overrides.set("battlenet_games_get", (route) =>
      answer(route, true, []),
    );
    await page.reload();
    await page.getByText("Your library has no games yet.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Refresh" }).waitFor();
    await bothSizes("20-library-empty");
    overrides.delete("library_get");
    overrides.delete("battlenet_games_get");
  });
});

describe.sequential("private profile", () => {
  it("warns above the tabs and still shows the library", async () => {
    runSql(bridge, "UPDATE user SET game_details_private = 1");
    await page.reload();
    const warning = page.getByRole("alert").filter({ hasText: "Quillmarsh can't read your Steam library." });
    await warning.waitFor();
    expect(await warning.innerText()).toContain("change “Game Details” to Public, then restart Quillmarsh.");
    await warning.getByRole("button", { name: "Open Steam privacy settings" }).waitFor();
    await rows().first().waitFor();
    await bothSizes("21-private-profile");
    runSql(bridge, "UPDATE user SET game_details_private = 0");
  });
});

describe.sequential("a very large library", () => {
  const N = 20_000;
  const big = {
    fetched_at: now,
    games: Array.from({ length: N }, (_, i) => ({
      app_id: 100_000 + i,
      name: `Title ${i}`,
      playtime_minutes: (i * 37) % 5000,
      icon_url: null,
      last_played: i % 3 === 0 ? null : now - (i % 900) * 3600,
    })),
  };

  // Scrolls the window 240 px per frame for 300 frames (or to the bottom)
  // and answers the p95 frame time in ms and the most list items seen in the
  // page at once; with `still`, the same frames without scrolling.
  const scrollFrames = (still = false) =>
    page.evaluate(async (still) => {
      window.scrollTo(0, 0);
      const times: number[] = [];
      let most = 0;
      await new Promise<void>((done) => {
        let last = performance.now();
        const step = (t: number) => {
          times.push(t - last);
          last = t;
          most = Math.max(most, document.querySelectorAll('[role="listitem"]').length);
          const bottom = document.documentElement.scrollHeight - window.innerHeight;
          if (window.scrollY >= bottom || times.length > 300) return done();
          if (!still) window.scrollBy(0, 240);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      const sorted = times.slice(2).sort((a, b) => a - b);
      return { p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0, frames: sorted.length, most };
    }, still);

  it("renders only the rows near the screen and scrolls smoothly", { timeout: 180_000 }, async () => {
    overrides.set("library_get", (route) =>
      answer(route, true, big),
    );
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.reload();
    await page.getByText(`${N + 1} of ${N + 1}`).waitFor({ timeout: 30_000 });
    const idle = await scrollFrames(true);
    console.log(`idle page: p95 frame ${idle.p95.toFixed(1)} ms over ${idle.frames} frames`);
    const list = await scrollFrames();
    console.log(`list view, ${N + 1} games: p95 frame ${list.p95.toFixed(1)} ms over ${list.frames} frames, at most ${list.most} rows in the page`);
    expect(list.most).toBeLessThan(60);
    await page.getByRole("radio", { name: "Covers" }).click();
    await page.locator('[role="button"][data-app-id]').first().waitFor();
    const covers = await scrollFrames();
    console.log(`covers view: p95 frame ${covers.p95.toFixed(1)} ms over ${covers.frames} frames, at most ${covers.most} cards in the page`);
    expect(covers.most).toBeLessThan(150);
    // The same without the blur behind the header, which software rendering
    // recomputes on every scrolled frame.
    await page.addStyleTag({ content: "*{backdrop-filter:none!important}" });
    const coversFlat = await scrollFrames();
    await page.getByRole("radio", { name: "List" }).click();
    const listFlat = await scrollFrames();
    console.log(`without backdrop blur: list p95 ${listFlat.p95.toFixed(1)} ms, covers p95 ${coversFlat.p95.toFixed(1)} ms`);
    // A search keystroke over the whole list.
    const search = page.getByRole("searchbox", { name: "Search library" });
    await search.fill("title 19999");
    await page.getByText("1 of 20001").waitFor();
    await search.fill("");
    overrides.delete("library_get");
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
