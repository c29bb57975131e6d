// The bookshelf theme of the Lounge in Chromium against the real back end, a
// loopback Steam Web API and a fixture Steam client folder: F11 opens it on
// the bookcase, the keyboard walks the shelves and categories, a book is
// pulled and opened into the open-book detail, and back.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import { PNG } from "pngjs";
import type { Browser, Page, Route } from "playwright-core";
import {
  answer,
  launchBrowser,
  OUTPUT,
  runSql,
  screenshotBothSizes,
  signIn,
  startBridge,
  startFakeSteam,
  steamFixture,
  type Bridge,
  type FakeSteam,
  type OwnedGame,
} from "./support";

const GIB = 1024 ** 3;
const now = Math.floor(Date.now() / 1000);
const DAY = 86400;

const WORDS = ["Amber", "Basalt", "Cinder", "Drift", "Ember", "Fathom", "Gale", "Hollow", "Isle", "Juniper"];
// 200 games, enough for three shelves of "All games" longer than the view:
// app 10 is "Harbor Lights" (the most played), the rest "{word} {n}".
const OWNED: OwnedGame[] = [
  { appid: 10, name: "Harbor Lights", playtime_forever: 6000, rtime_last_played: now - 2 * DAY },
  ...Array.from({ length: 199 }, (_, i) => ({
    appid: 100 + i,
    name: `${WORDS[i % 10]} ${String(Math.floor(i / 10) + 1).padStart(2, "0")}`,
    playtime_forever: (i * 37) % 11 === 0 ? 0 : (i * 613) % 3000,
  })),
];
const INSTALLED = [10, 100, 101, 102, 103];

const ABOUT = {
  description: "Keep the lamps lit along a stormy coast while the tide remembers every ship it took.",
  developers: ["Tidewright"],
  publishers: ["Gullwing Games"],
};

const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: [
    { uid: "overseer", name: "Overseer Tactics", last_played: now - 3 * DAY, cover_url: null, multiplayer: true, update_pending: false },
  ],
  store_tags_get: [],
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
  account_status: { signedIn: false, steamId: "", deviceName: "", features: [], enabledFeatures: [], channel: "stable" },
  store_about_get: ABOUT,
};

// A solid picture of one colour.
function solidPng(r: number, g: number, b: number): Buffer {
  const png = new PNG({ width: 60, height: 90 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([r, g, b, 255], i);
  return PNG.sync.write(png);
}

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;
let steamRoot: string;
const storeAsked: unknown[] = [];

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture(
    INSTALLED.map((appid, i) => ({
      appid,
      name: OWNED.find((g) => g.appid === appid)?.name ?? "",
      sizeOnDisk: (i + 1) * 7 * GIB,
      stateFlags: 4,
    })),
  );
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" }, { big_screen_theme: "bookshelf" });
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      OWNED.map((g) => `(${g.appid}, 0, '[]', ${now}, ${g.appid === 10 ? "'https://art.test/red.png'" : "NULL"}, NULL, '[]', NULL)`).join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  // The red cover may be read by the page (it allows any origin).
  const red = solidPng(255, 0, 0);
  await page.route("https://art.test/**", (route) =>
    route.fulfill({ contentType: "image/png", headers: { "Access-Control-Allow-Origin": "*" }, body: red }),
  );
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    if (body.cmd === "store_about_get") storeAsked.push(body.args);
    if (body.cmd === "open_steam_game" || body.cmd === "open_battlenet_game")
      return answer(route, false, "steam_not_installed");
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

const view = () => page.locator('[data-theme-view="bookshelf"]');
const plate = () => page.locator("[data-category]").innerText();
const focused = () => page.locator("[data-lifted][data-focused]");
const focusedId = async () => Number(await focused().getAttribute("data-book"));
const focusedShelf = async () => Number(await focused().getAttribute("data-shelf"));
const namePlate = () => focused().locator("[data-name-plate]").innerText();
const press = async (key: string, times = 1) => {
  for (let i = 0; i < times; i++) await page.keyboard.press(key);
};
// Lets the pull (600 ms) and the slide (300 ms) finish.
const settle = () => page.waitForTimeout(700);
const bothSizes = (name: string) => screenshotBothSizes(page, name, { settleMs: 800 });

describe.sequential("Lounge bookshelf", () => {
  it("F11 opens the bookcase on the installed books, the first one pulled", async () => {
    await page.goto(bridge.url);
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await page.keyboard.press("F11");
    await view().waitFor();
    expect(await plate()).toMatch(/^Installed\s+6$/);
    await settle();
    // By name: Amber 01, Basalt 01, Cinder 01, Drift 01, Harbor Lights, Overseer Tactics.
    expect(await focusedId()).toBe(100);
    expect(await namePlate()).toMatch(/^Amber 01\s*Never played$/);
    // The footer's hints.
    for (const text of ["Details", "Sort: Name", "Menu"]) expect(await view().getByText(text, { exact: true }).count()).toBe(1);
  });

  it("the first book's pulled cover stands inside the window at the smallest and the largest size", async () => {
    for (const [width, height] of [
      [900, 600],
      [1920, 1080],
      [1280, 800],
    ] as const) {
      await page.setViewportSize({ width, height });
      await settle();
      expect(await focusedId()).toBe(100);
      const cover = await focused().locator("[data-book-cover]").boundingBox();
      expect(cover).not.toBeNull();
      if (!cover) continue;
      expect(cover.x).toBeGreaterThanOrEqual(0);
      expect(cover.x + cover.width).toBeLessThanOrEqual(width);
      expect(cover.y).toBeGreaterThanOrEqual(0);
      expect(cover.y + cover.height).toBeLessThanOrEqual(height);
      // Its name plate too.
      const plate = await focused().locator("[data-name-plate]").boundingBox();
      expect(plate && plate.x >= 0 && plate.x + plate.width <= width).toBe(true);
      if (width !== 1280) await page.screenshot({ path: `${OUTPUT}/lounge-bookshelf-00-first-book-${width}x${height}.png` });
    }
  });

  it("colours a book from its cover and marks installed books with a ribbon", async () => {
    const harbor = page.locator('[data-book="10"]');
    // A red cover gives hsl(0, 70%, 30%).
    await expect.poll(() => harbor.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(130, 23, 23)");
    expect(await harbor.locator("[data-ribbon]").count()).toBe(1);
  });

  it("walks a shelf and stops at its end; Battle.net books show no playtime", async () => {
    await press("ArrowRight", 5);
    expect(await focusedId()).toBeLessThan(0);
    await settle();
    expect(await namePlate()).toBe("Overseer Tactics");
    await press("ArrowRight");
    expect(await focusedId()).toBeLessThan(0);
    // One shelf only: up and down go nowhere.
    await press("ArrowDown");
    await press("ArrowUp");
    expect(await focusedId()).toBeLessThan(0);
    await press("ArrowLeft");
    expect(await focusedId()).toBe(10);
    await settle();
    expect(await namePlate()).toMatch(/^Harbor Lights\s*100 hours$/);
    await bothSizes("lounge-bookshelf-01-installed");
  });

  it("opens the pulled book from where its cover stands", async () => {
    const cover = await focused().locator("[data-book-cover]").boundingBox();
    expect(cover).not.toBeNull();
    await press("Enter");
    await page.locator("[data-book-flyer]").waitFor();
    // The fly-in's first frame: the closed book (the right half of the
    // flyer) over the cover's rectangle.
    const start = await page.evaluate(() => {
      const flyer = document.querySelector("[data-book-flyer]") as HTMLElement;
      const animations = flyer.getAnimations();
      for (const a of animations) {
        a.pause();
        a.currentTime = 0;
      }
      const r = flyer.getBoundingClientRect();
      for (const a of animations) a.play();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, width: r.width / 2, height: r.height };
    });
    if (!cover) return;
    expect(Math.abs(start.x - (cover.x + cover.width / 2))).toBeLessThan(2);
    expect(Math.abs(start.y - (cover.y + cover.height / 2))).toBeLessThan(2);
    expect(Math.abs(start.width - cover.width)).toBeLessThan(2);
    expect(Math.abs(start.height - cover.height)).toBeLessThan(2);
  });

  it("the open book shows the store's words, the facts and the numbered actions", async () => {
    const detail = page.getByRole("dialog", { name: "Harbor Lights" });
    await detail.waitFor();
    await detail.getByText("About this game").waitFor();
    await detail.getByText("Developed by Tidewright · Published by Gullwing Games").waitFor();
    const left = await detail.locator('[data-page="left"]').innerText();
    // The first letter stands apart as a drop capital.
    expect(left.replace(/\s+/g, " ")).toMatch(/K ?eep the lamps lit along a stormy coast/);
    const right = await detail.locator('[data-page="right"]').innerText();
    expect(right).toContain("Installed");
    expect(right).toContain("100 hours");
    expect(right).toContain("7.0 GB");
    expect(await detail.locator("[data-action]").allTextContents()).toEqual(["iPlay", "iiMore", "iiiBack"]);
    expect(await detail.locator('[data-action][aria-current="true"]').textContent()).toBe("iPlay");
    expect(storeAsked).toEqual([{ appId: 10 }]);
    // The pulled book and its plate hide behind the open book.
    expect(await focused().isVisible()).toBe(false);
    await page.waitForTimeout(1500);
    await bothSizes("lounge-bookshelf-02-open-book");

    await press("ArrowDown");
    expect(await detail.locator('[data-action][aria-current="true"]').textContent()).toBe("iiMore");
    await press("Enter");
    await page.getByRole("dialog", { name: "Menu" }).waitFor();
    await press("Escape");
    await press("Escape");
    await detail.waitFor({ state: "detached" });
    expect(await focusedId()).toBe(10);
    expect(await focused().isVisible()).toBe(true);
  });

  it("a Battle.net book opens on a page that names its launcher", async () => {
    await press("ArrowRight");
    await settle();
    await press("Enter");
    const detail = page.getByRole("dialog", { name: "Overseer Tactics" });
    await detail.getByText("Played through Battle.net.").waitFor();
    expect(storeAsked).toHaveLength(1);
    await press("Escape");
    await detail.waitFor({ state: "detached" });
  });

  it("switches to All games, walks up and down the shelves and scrolls with the focus", async () => {
    await press("e", 2);
    expect(await plate()).toMatch(/^All games\s+201$/);
    expect(await focusedId()).toBe(100);
    expect(await focusedShelf()).toBe(0);
    await press("ArrowDown");
    expect(await focusedShelf()).toBe(1);
    await press("ArrowDown");
    expect(await focusedShelf()).toBe(2);
    await press("ArrowDown");
    expect(await focusedShelf()).toBe(2);
    await press("ArrowUp", 2);
    expect(await focusedShelf()).toBe(0);
    expect(await focusedId()).toBe(100);

    // Along the top shelf until the view has to scroll.
    const track = page.locator("[data-bookcase]");
    const scrolled = () => track.evaluate((el) => new DOMMatrix(getComputedStyle(el).transform).m41);
    await press("ArrowRight", 50);
    await settle();
    const x = await scrolled();
    expect(x).toBeLessThan(0);
    // The pulled cover and its margins are in view.
    const cover = await focused().locator("[data-book-cover]").boundingBox();
    expect(cover && cover.x >= 0 && cover.x + cover.width <= 1280).toBe(true);
    await bothSizes("lounge-bookshelf-03-all-games");

    await press("Backspace");
    expect(await focusedId()).toBe(100);
    await settle();
    expect(Math.abs(await scrolled())).toBeLessThan(0.5);
  });

  it("sorts from the first book and wraps around the categories", async () => {
    await press("ArrowRight", 3);
    await press("s");
    expect(await view().getByText("Sort: Last played").count()).toBe(1);
    expect(await focusedId()).toBe(10);
    await press("q", 3);
    expect(await plate()).toMatch(/^All games\s+201$/);
  });

  it("the pointer focuses the book under it and a click opens it", async () => {
    await settle();
    const spine = page.locator('[data-spines] [data-book="101"]');
    const box = await spine.boundingBox();
    expect(box).not.toBeNull();
    if (!box) return;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.8);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.7);
    await expect.poll(focusedId).toBe(101);
    await settle();
    const cover = await focused().locator("[data-book-cover]").boundingBox();
    if (!cover) throw new Error("no cover");
    await page.mouse.click(cover.x + cover.width / 2, cover.y + cover.height / 2);
    await page.getByRole("dialog", { name: "Basalt 01" }).waitFor();
    await press("Escape");
    await page.getByRole("dialog", { name: "Basalt 01" }).waitFor({ state: "detached" });
  });
});
