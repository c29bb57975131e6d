// The Lounge with a gamepad in Chromium against the real back end: a scripted
// pad stands in for navigator.getGamepads, and the page's clock (timers and
// animation frames) runs only when the test moves it. The combo toggles the
// Lounge, a held direction walks the grid with its repeats, Start alone opens
// the menu and the hints show the pad's own buttons.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rmSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, signIn, startBridge, startFakeSteam, steamFixture, type Bridge, type FakeSteam } from "./support";

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;
let steamRoot: string;

// Installed games, so the grid's first category holds them in name order.
const NAMES = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel", "India", "Juliet", "Kilo", "Lima"];

// The pad: button indices pressed now and the left stick, changed by the test.
const PAD_SCRIPT = `
(() => {
  const state = { pressed: [], axes: [0, 0, 0, 0] };
  window.__pad = state;
  const pad = () => ({
    index: 0,
    id: "DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)",
    mapping: "standard",
    connected: true,
    timestamp: 0,
    axes: state.axes.slice(),
    buttons: Array.from({ length: 17 }, (_, i) => {
      const on = state.pressed.includes(i);
      return { pressed: on, touched: on, value: on ? 1 : 0 };
    }),
  });
  Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [pad(), null, null, null] });
})();
`;

const press = (buttons: number[], axes: number[] = [0, 0, 0, 0]) =>
  page.evaluate(([b, a]) => {
    const pad = (window as unknown as { __pad: { pressed: number[]; axes: number[] } }).__pad;
    pad.pressed = b;
    pad.axes = a;
  }, [buttons, axes] as const);

const lounge = () => page.locator('[data-pane="lounge"]');
const fullscreen = async () => (await bridge.invoke("plugin:window|is_fullscreen", { label: "main" })).value;

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = NAMES.map((name, i) => ({ appid: 10 * (i + 1), name, playtime_forever: 60 }));
  steamRoot = steamFixture(NAMES.map((name, i) => ({ appid: 10 * (i + 1), name, sizeOnDisk: 1024 ** 3, stateFlags: 4 })));
  bridge = await startBridge({ steam_api: steam.origin }, { QM_TEST_STEAM_ROOT: steamRoot });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.addInitScript(PAD_SCRIPT);
  await page.clock.install();
  await page.goto(bridge.url);
  await page.getByRole("tab", { name: "Library", selected: true }).waitFor();
  // From here on the page's time moves only with the test.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.clock.runFor(100);
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

const focusedCover = () => page.locator("[data-app-id][data-focused]").getAttribute("aria-label");
const menu = () => page.getByRole("dialog", { name: "Menu" });
const run = (ms: number) => page.clock.runFor(ms);

describe.sequential("Lounge with a gamepad", () => {
  it("holding Select + Start for 700 ms opens the Lounge, once, and the window follows", async () => {
    await press([8, 9]);
    await page.clock.runFor(650);
    expect(await lounge().count()).toBe(0);
    await page.clock.runFor(100);
    await lounge().waitFor();
    await expect.poll(fullscreen).toBe(true);
    // Held on: no second toggle.
    await page.clock.runFor(1500);
    expect(await lounge().count()).toBe(1);
    // Releasing Start after the combo opens no menu and leaves the Lounge on.
    await press([8]);
    await page.clock.runFor(100);
    await press([]);
    await page.clock.runFor(100);
    expect(await lounge().count()).toBe(1);
    expect(await menu().count()).toBe(0);
  });

  it("the combo again closes the Lounge", async () => {
    await press([8, 9]);
    await page.clock.runFor(800);
    await press([]);
    await page.clock.runFor(50);
    await lounge().waitFor({ state: "detached" });
    await expect.poll(fullscreen).toBe(false);
    // Actions while the Lounge is off do not open it.
    await press([0]);
    await page.clock.runFor(100);
    await press([9]);
    await page.clock.runFor(100);
    await press([]);
    await page.clock.runFor(100);
    expect(await lounge().count()).toBe(0);
  });
  it("a held direction moves once, again after 400 ms, then every 110 ms", async () => {
    await press([8, 9]);
    await page.clock.runFor(750);
    await press([]);
    await page.locator('[data-theme-view="grid"]').waitFor();
    await page.clock.runFor(50);
    await expect.poll(focusedCover).toBe("Alpha");

    // Frames come every 16 ms: the first move within 16 ms of the press, the
    // repeats at 400, 512, 624 and 736 ms after it.
    await press([15]);
    await run(300);
    await expect.poll(focusedCover).toBe("Bravo");
    await run(150);
    await expect.poll(focusedCover).toBe("Charlie");
    await run(356);
    await expect.poll(focusedCover).toBe("Foxtrot");
    await press([]);
    await run(1000);
    expect(await focusedCover()).toBe("Foxtrot");
    // The stick moves like the d-pad.
    await press([], [-0.9, 0, 0, 0]);
    await run(100);
    await press([]);
    await run(50);
    await expect.poll(focusedCover).toBe("Echo");
  });

  it("the hints show the pad's own buttons", async () => {
    await expect.poll(() => page.getByTitle("Keyboard: Enter").first().innerText()).toContain("\u2715");
  });

  it("Start alone opens the menu on release, once; back closes it", async () => {
    await press([9]);
    await run(300);
    expect(await menu().count()).toBe(0);
    await press([]);
    await run(50);
    await menu().waitFor();
    await run(500);
    expect(await menu().count()).toBe(1);
    await press([1]);
    await run(50);
    await press([]);
    await run(50);
    await menu().waitFor({ state: "detached" });
    expect(await focusedCover()).toBe("Echo");
  });
});
