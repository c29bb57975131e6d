// The lighting feature gate from the back end to the page: a bridge started
// with QM_TEST_FEATURES=lighting opens it for the page's views and the
// back end's commands alike; the build's own channel keeps it closed.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, signIn, startBridge, startFakeSteam, type Bridge, type FakeSteam } from "./support";

let browser: Browser;
let steam: FakeSteam;

const THEME = { effect: "static", colors: ["#ff5804"], brightness: 100 };

async function withBridge(env: Record<string, string>, body: (bridge: Bridge, page: Page) => Promise<void>) {
  const bridge = await startBridge({ steam_api: steam.origin }, env);
  try {
    await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" }, { lighting_enabled: "1" });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.goto(bridge.url);
    await page.getByRole("button", { name: "Lounge" }).waitFor();
    await body(bridge, page);
    await page.close();
  } finally {
    await bridge.stop();
  }
}

async function settingsTabs(page: Page): Promise<string[]> {
  await page.getByRole("button", { name: /Ada/ }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const tabs = page.getByRole("tablist", { name: "Settings sections" }).getByRole("tab");
  await tabs.first().waitFor();
  return tabs.allTextContents();
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await steam?.close();
});

describe.sequential("the lighting gate", () => {
  it("opened by the test switch, shows the lighting views and answers the lighting commands", async () => {
    await withBridge({ QM_TEST_FEATURES: "lighting" }, async (bridge, page) => {
      const status = await bridge.invoke<{ enabledFeatures: string[]; channel: string }>("account_status");
      expect(status.value.enabledFeatures).toEqual(["lighting"]);
      expect(status.value.channel).toBe("live");
      await page.getByRole("button", { name: "Sync lights to the screen" }).waitFor();
      expect(await settingsTabs(page)).toContain("Lighting");

      expect(await bridge.invoke("lighting_theme_set", { appId: 570, theme: THEME })).toEqual({ ok: true, value: null });
      expect(await bridge.invoke("lighting_theme_get", { appId: 570 })).toEqual({ ok: true, value: THEME });
      expect((await bridge.invoke("lighting_status")).value).toEqual({
        active: null,
        app_id: null,
        theme: null,
        color: null,
        sources: [],
        problems: [],
      });
    });
  });

  it("closed by the build's channel, hides them and the commands answer as a closed gate", async () => {
    await withBridge({}, async (bridge, page) => {
      const status = await bridge.invoke<{ enabledFeatures: string[] }>("account_status");
      expect(status.value.enabledFeatures).toEqual([]);
      expect(await settingsTabs(page)).not.toContain("Lighting");
      expect(await page.getByRole("button", { name: "Sync lights to the screen" }).count()).toBe(0);
      expect(await bridge.invoke("lighting_theme_set", { appId: 570, theme: THEME })).toEqual({
        ok: false,
        value: "feature_off",
      });
      expect(await bridge.invoke("lighting_theme_get", { appId: 570 })).toEqual({ ok: true, value: null });
      expect(await bridge.invoke("lighting_wallpaper_colors")).toEqual({ ok: true, value: [] });
    });
  });
});
