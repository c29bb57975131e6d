// The Lounge's game shelf in Chromium against the real back end, a loopback
// Steam Web API and a fixture Steam client folder: F11 opens the shelf, the
// keyboard walks its aisles and shelves, a game's detail turns its case, and
// the three shelf styles are shown, the neon one with the game's lighting
// colour.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import type { Browser, Page, Route } from "playwright-core";
import { answer, launchBrowser, runSql, screenshot, signIn, startBridge, startFakeSteam, steamFixture, type Bridge, type FakeSteam } from "./support";

const GIB = 1024 ** 3;
const now = Math.floor(Date.now() / 1000);
const DAY = 86400;

// 16 games, none played recently (the second aisle is empty); 1-5 installed,
// 3 with an update pending; 16 first seen yesterday, the rest long ago.
const NAMES = [
  "Amber Coast", "Brass Harbor", "Cinder Vale", "Drift Lanterns", "Echo Quarry", "Fable Mills", "Gale Runners",
  "Hollow Tide", "Iron Meadow", "Jade Circuit", "Kite Season", "Lumen Deep", "Moss Kingdom", "North Relay",
  "Opal Frontier", "Paper Comets",
];
const OWNED = NAMES.map((name, i) => ({ appid: (i + 1) * 10, name, playtime_forever: (i * 97) % 700 }));
const INSTALLED = [10, 20, 30, 40, 50];
const PENDING = 30;
const NEW = 160;

const ACCOUNT = { signedIn: false, steamId: "", deviceName: "", features: [], enabledFeatures: [] as string[], channel: "stable" };
const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: [],
  store_tags_get: [],
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
  account_status: ACCOUNT,
};
// The lighting theme a game answers with, when set (the lighting commands
// are otherwise left to the back end).
let lightingTheme: ((appId: number) => unknown) | null = null;
const lightingAsked: number[] = [];

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;
let steamRoot: string;

function svg(label: string, hue: number, w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/><text x="50%" y="55%" text-anchor="middle" font-family="sans-serif" font-size="${Math.round(w / 9)}" fill="white" opacity="0.85">${label}</text></svg>`;
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture(
    INSTALLED.map((appid) => ({
      appid,
      name: NAMES[appid / 10 - 1] as string,
      sizeOnDisk: (appid / 10) * GIB,
      stateFlags: appid === PENDING ? 6 : 4,
    })),
  );
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" }, { big_screen_theme: "shelf", big_screen_sound_volume: "0" });
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, cover_url, header_url, tag_ids, hero_url) VALUES ` +
      OWNED.map((g, i) => {
        const cover = i % 4 === 3 ? "NULL" : `'https://art.test/cover-${g.appid}.svg'`;
        const tags = i % 3 === 0 ? "'[19]'" : "'[]'";
        return `(${g.appid}, 0, '[]', ${now}, ${cover}, 'https://art.test/header-${g.appid}.svg', ${tags}, 'https://art.test/hero-${g.appid}.svg')`;
      }).join(", "),
  );
  runSql(
    bridge,
    `INSERT INTO game_first_seen (app_id, first_seen) VALUES ` +
      OWNED.map((g) => `(${g.appid}, ${g.appid === NEW ? now - DAY : now - 400 * DAY})`).join(", "),
  );

  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.route("https://art.test/**", (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
    const wide = name.startsWith("header") || name.startsWith("hero");
    return route.fulfill({ contentType: "image/svg+xml", body: svg(name.replace(/\.svg$/, ""), hue, wide ? 460 : 600, wide ? 215 : 900) });
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    const reply = (ok: boolean, value: unknown) =>
      answer(route, ok, value);
    if (body.cmd === "lighting_theme_get") lightingAsked.push(body.args.appId as number);
    if (body.cmd === "lighting_theme_get" && lightingTheme) return reply(true, lightingTheme(body.args.appId as number));
    if (body.cmd in STAND_INS) return reply(true, STAND_INS[body.cmd]);
    return route.continue();
  });
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

const shelf = () => page.locator('[data-theme-view="shelf"]');
const sign = () => page.locator("[data-aisle-sign]").innerText();
const focusedId = async () => Number(await page.locator("[data-case][data-focused]").getAttribute("data-case"));
const nameTag = () => page.locator("[data-name-tag]").innerText();
const stripShift = () =>
  page.locator("[data-shelf-strip]").evaluate((el) => new DOMMatrixReadOnly(getComputedStyle(el).transform).m41);
const ledColour = () => shelf().evaluate((el) => getComputedStyle(el).getPropertyValue("--shelf-led").trim());
const stickers = (appId: number) =>
  page.locator(`[data-case="${appId}"] [data-sticker]`).evaluateAll((els) => els.map((e) => e.getAttribute("data-sticker")));
// How far two screenshots of one size differ: the mean of each pixel's
// largest channel difference, and the pixels differing by more than 64
// (worked out on a blank page: the app's own does not fetch).
async function compareImages(a: Buffer, b: Buffer) {
  const on = await browser.newPage();
  try {
    return await on.evaluate(
      async ([x, y]) => {
        const pixels = async (b64: string) => {
          const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
          ctx.drawImage(bitmap, 0, 0);
          return ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
        };
        const [p, q] = [await pixels(x), await pixels(y)];
        let sum = 0;
        let far = 0;
        for (let i = 0; i < p.length; i += 4) {
          const d = Math.max(...[0, 1, 2].map((c) => Math.abs((p[i + c] ?? 0) - (q[i + c] ?? 0))));
          sum += d;
          if (d > 64) far++;
        }
        return { pixels: p.length / 4, mean: sum / (p.length / 4), far };
      },
      [a.toString("base64"), b.toString("base64")] as const,
    );
  } finally {
    await on.close();
  }
}
const press = async (...keys: string[]) => {
  for (const k of keys) await page.keyboard.press(k);
};

// Opens the Lounge with the shelf style given, from a fresh page.
async function openShelf(style: string) {
  // Leaving first: a page loaded in a fullscreen window opens the Lounge at once.
  if (await shelf().count()) {
    await page.keyboard.press("F11");
    await shelf().waitFor({ state: "detached" });
  }
  expect((await bridge.invoke("settings_set", { key: "big_screen_shelf_style", value: style })).ok).toBe(true);
  await page.goto(bridge.url);
  await page.getByRole("tab", { name: "Library" }).waitFor();
  await page.getByText("16 of 16").waitFor();
  await page.keyboard.press("F11");
  await shelf().waitFor();
  expect(await shelf().getAttribute("data-shelf-style")).toBe(style);
}

// Screenshots at 1920×1080, after the covers and the slide have settled.
async function look(name: string, sizes: readonly (readonly [number, number])[] = [[1920, 1080]]) {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await expect.poll(() => page.locator('[data-case] [data-cover="loading"]').count()).toBe(0);
    await page.waitForTimeout(400);
    await screenshot(page, `${name}-${width}x${height}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(300);
}

describe.sequential("Lounge game shelf", () => {
  it("F11 opens the shelf on the first aisle with its stickers", async () => {
    await openShelf("metal");
    expect(await sign()).toMatch(/^Aisle 1 · Installed\s*5$/);
    expect(await focusedId()).toBe(10);
    expect(await nameTag()).toBe("Amber Coast");
    // one highlight each: the update before everything else
    await expect.poll(() => stickers(PENDING)).toEqual(["update", "installed"]);
    // (read as text: the live case may stand hidden behind its picture)
    expect(await page.locator(`[data-case="${PENDING}"] [data-sticker="update"]`).textContent()).toMatch(/Update\s*ready/i);
    // 40 is among the ten most played; 20 and 10 are not
    expect(await stickers(40)).toEqual(["staff", "installed"]);
    expect(await stickers(20)).toEqual(["installed"]);
    expect(await page.getByTitle("Keyboard: Enter").innerText()).toContain("Details");
    expect(await page.getByTitle("Keyboard: S").innerText()).toContain("Sort: Name");
    expect(await page.getByTitle("Keyboard: M").innerText()).toContain("Menu");
    await look("lounge-shelf-01-metal", [
      [1920, 1080],
      [900, 600],
    ]);
    // 40's cover is landscape: its caption's text stands above the
    // "Installed" sticker (in the cover's own layout, before the turn)
    for (const [width, height] of [
      [900, 600],
      [1280, 800],
    ] as const) {
      await page.setViewportSize({ width, height });
      await expect.poll(() => page.locator('[data-case="40"] [data-cover="loaded"] > span').count()).toBe(1);
      const gap = await page.locator('[data-case="40"]').evaluate((el) => {
        const caption = el.querySelector<HTMLElement>('[data-cover="loaded"] > span');
        const sticker = el.querySelector<HTMLElement>('[data-sticker="installed"]');
        if (!caption || !sticker) return null;
        const cover = caption.parentElement as HTMLElement;
        const textBottom = cover.offsetTop + caption.offsetTop + caption.offsetHeight - parseFloat(getComputedStyle(caption).paddingBottom);
        return sticker.offsetTop - textBottom;
      });
      expect(gap, `${width}×${height}`).not.toBeNull();
      expect(gap, `${width}×${height}`).toBeGreaterThanOrEqual(0);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("walks the aisles with wrap-around and shows an empty aisle", async () => {
    await press("e", "e");
    // the new aisle's cases slide in
    expect(await page.locator("[data-case]").first().evaluate((el) => el.getAnimations().length)).toBe(1);
    await press("q");
    expect(await sign()).toMatch(/^Aisle 2 · Recently played\s*0$/);
    await page.getByText("This aisle is empty.").waitFor();
    await look("lounge-shelf-05-empty", [
      [1920, 1080],
      [900, 600],
    ]);
    await press("ArrowRight", "Enter");
    expect(await page.getByRole("dialog").count()).toBe(0);
    await press("q", "q");
    // installed, recent, all, Action: the previous of the first is the last
    expect(await sign()).toMatch(/^Aisle 4 · Action\s*6$/);
    await press("q");
    expect(await sign()).toMatch(/^Aisle 3 · All games\s*16$/);
    expect(await focusedId()).toBe(10);
    expect(await stickers(NEW)).toEqual(["new", "rent"]);
  });

  it("walks the shelves by columns and scrolls whole columns", async () => {
    // 1280 × 800: 6 or 7 visible of 8 columns; games 0-7 above, 8-15 below
    const columns = await page.locator("[data-case]").evaluateAll((els) => new Set(els.map((e) => (e as HTMLElement).style.left)).size);
    expect(columns).toBe(8);
    expect(await stripShift()).toBe(0);
    await press("ArrowDown");
    expect(await focusedId()).toBe(90);
    await press("ArrowUp", "ArrowLeft");
    expect(await focusedId()).toBe(10);
    for (let i = 0; i < 7; i++) await press("ArrowRight");
    expect(await focusedId()).toBe(80);
    expect(await nameTag()).toBe("Hollow Tide");
    // the last column came in at the last place
    await expect.poll(stripShift).toBeLessThan(0);
    await page.waitForTimeout(400);
    const shifted = await stripShift();
    // whole columns: the first visible column is 8 - visible
    const step = await page.locator("[data-case]").evaluateAll((els) => {
      const lefts = [...new Set(els.map((e) => parseFloat((e as HTMLElement).style.left)))].sort((a, b) => a - b);
      return (lefts[1] ?? 0) - (lefts[0] ?? 0);
    });
    expect([1, 2].map((n) => Math.round(n * step))).toContain(Math.round(-shifted));
    await press("ArrowRight");
    expect(await focusedId()).toBe(80);
    await page.waitForTimeout(400);
    expect(await stripShift()).toBe(shifted);
    await press("ArrowDown");
    expect(await focusedId()).toBe(160);
    await press("ArrowDown");
    expect(await focusedId()).toBe(160);
    await press("Escape");
    expect(await focusedId()).toBe(10);
    await expect.poll(stripShift).toBe(0);
  });

  it("moves down to the last game when the place below is empty", async () => {
    // the Action aisle: 6 games in 6 columns, one shelf; then a narrow view
    await press("e");
    expect(await sign()).toMatch(/^Aisle 4 · Action/);
    await press("ArrowDown");
    expect(await focusedId()).toBe(10);
    await page.setViewportSize({ width: 860, height: 800 });
    // 4 columns: games 10 40 70 100 above, 130 160 below
    await expect
      .poll(() => page.locator("[data-case]").evaluateAll((els) => new Set(els.map((e) => (e as HTMLElement).style.left)).size))
      .toBe(4);
    await press("ArrowRight", "ArrowRight", "ArrowRight");
    expect(await focusedId()).toBe(100);
    await press("ArrowDown");
    expect(await focusedId()).toBe(160);
    await press("ArrowDown");
    expect(await focusedId()).toBe(160);
    await press("ArrowUp");
    expect(await focusedId()).toBe(40);
    await page.setViewportSize({ width: 1280, height: 800 });
    await press("q");
  });

  it("Enter opens the detail with the turning case; the triggers turn it faster", async () => {
    await press("ArrowRight", "ArrowRight");
    expect(await focusedId()).toBe(30);
    await press("Enter");
    const detail = page.getByRole("dialog", { name: "Cinder Vale" });
    await detail.waitFor();
    const turn = detail.locator("[data-spinning-case] > div");
    const angle = () =>
      turn.evaluate((el) => {
        const m = new DOMMatrixReadOnly(getComputedStyle(el).transform);
        return (Math.atan2(-m.m13, m.m11) * 180) / Math.PI;
      });
    const spin = async (ms: number) => {
      const a = await angle();
      await page.waitForTimeout(ms);
      return (((await angle()) - a) % 360 + 360) % 360;
    };
    const idle = await spin(400);
    expect(idle).toBeGreaterThan(1);
    expect(idle).toBeLessThan(20);
    await page.keyboard.down("c");
    await page.waitForTimeout(300);
    const fast = await spin(200);
    await page.keyboard.up("c");
    expect(fast).toBeGreaterThan(25);
    expect(await detail.getByTitle("Keyboard: C").innerText()).toContain("Turn");
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForTimeout(600);
    await screenshot(page, "lounge-shelf-02-detail-1920x1080");
    // the back: the hero picture, the name, the facts and a bar code
    const back = detail.locator("[data-case-back]");
    expect(await back.innerText()).toContain("Cinder Vale");
    expect(await back.innerText()).toContain("On disk");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("the shelf follows the detail's game; Escape returns to it", async () => {
    await press("e");
    await page.getByRole("dialog", { name: "Drift Lanterns" }).waitFor();
    await press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await focusedId()).toBe(40);
  });

  it("the wood style", async () => {
    await openShelf("wood");
    await press("e", "e", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowDown");
    expect(await focusedId()).toBe(120);
    await look("lounge-shelf-03-wood");
  });

  it("resting cases show as pictures drawn in their pose, like the live cases", async () => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    // every case at rest in view shows its picture; the pulled one stays live
    const resting = page.locator("[data-case]:not([data-focused])");
    await expect
      .poll(async () => (await resting.count()) - (await page.locator('[data-case] [data-case-picture="showing"]').count()), { timeout: 10_000 })
      .toBe(0);
    expect(await page.locator('[data-case][data-focused] [data-case-picture="showing"]').count()).toBe(0);
    expect(await page.locator('[data-case][data-focused] [data-case-picture]').evaluate((el) => getComputedStyle(el).visibility)).toBe("hidden");
    // the shelves, below the header and above the hints
    const area = { x: 0, y: 100, width: 1920, height: 860 };
    const pictures = await page.screenshot({ clip: area });
    // the same cases live
    await page.addStyleTag({ content: "[data-case-picture]{visibility:hidden!important}.shelf-case{visibility:visible!important}" });
    await page.waitForTimeout(300);
    const live = await page.screenshot({ clip: area });
    await page.evaluate(() => document.head.lastElementChild?.remove());
    const diff = await compareImages(pictures, live);
    // text and edges are resampled twice in a picture (drawn flat, then
    // turned), so they differ by a shade (a mean of about 1.9 here); cases
    // whose middles stood 1–2 px off gave 3.4 and 1.2 % of pixels far off
    expect(diff.mean, JSON.stringify(diff)).toBeLessThan(2.8);
    expect(diff.far / diff.pixels, JSON.stringify(diff)).toBeLessThan(0.008);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("the neon style takes the focused game's lighting colour with the lighting feature", async () => {
    ACCOUNT.enabledFeatures = ["lighting"];
    lightingTheme = (appId) => ({ effect: "static", colors: [appId === 10 ? "#ff2bd6" : "#22ee88"], brightness: 100 });
    await openShelf("neon");
    await expect.poll(ledColour, { timeout: 3000 }).toBe("rgb(255, 43, 214)");
    await press("ArrowRight");
    await expect.poll(ledColour, { timeout: 3000 }).toBe("rgb(34, 238, 136)");
    expect(lightingAsked).toEqual([10, 20]);
    await press("ArrowLeft");
    await look("lounge-shelf-04-neon");
  });

  it("neon keeps the accent colour when lighting fails or the feature is missing", async () => {
    lightingTheme = null;
    await openShelf("neon");
    await expect.poll(() => lightingAsked.length, { timeout: 3000 }).toBe(3);
    await page.waitForTimeout(1000);
    expect(await ledColour()).toBe("rgb(125, 211, 252)");
    ACCOUNT.enabledFeatures = [];
    lightingTheme = () => ({ effect: "static", colors: ["#ff0000"], brightness: 100 });
    await openShelf("neon");
    await page.waitForTimeout(1200);
    expect(await ledColour()).toBe("rgb(125, 211, 252)");
    expect(lightingAsked.length).toBe(3);
  });
});
