// The Lounge with a gamepad in Chromium against the real back end: a scripted
// pad stands in for navigator.getGamepads, and the page's clock (timers and
// animation frames) runs only when the test moves it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, seedUser, startBridge, startFakeSteam, type Bridge, type FakeSteam } from "./support";

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;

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
  steam.ownedGames = [
    { appid: 10, name: "Harbor Lights", playtime_forever: 120 },
    { appid: 20, name: "Iron Tide", playtime_forever: 45 },
    { appid: 30, name: "Glass Orchard", playtime_forever: 0 },
  ];
  bridge = await startBridge({ steam_api: steam.origin });
  expect((await bridge.invoke<{ valid: boolean }>("api_key_set", { key: "GOODKEY" })).value.valid).toBe(true);
  seedUser(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  expect((await bridge.invoke("settings_set", { key: "onboarding_completed", value: "1" })).ok).toBe(true);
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
});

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
});
