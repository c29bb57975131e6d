// The page's frame and first-run screens in Chromium against the real back end.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { answer, launchBrowser, screenshot, seedUser, startBridge, startFakeSteam, type Bridge, type FakeSteam } from "./support";

let browser: Browser;
let steam: FakeSteam;
let bridge: Bridge;
let page: Page;

beforeAll(async () => {
  steam = await startFakeSteam();
  bridge = await startBridge({ steam_api: steam.origin });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e.message));
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await steam?.close();
});

const root = () => page.locator("html");

// The steps build on each other: first start, key, sign-in, consent, frame.
describe.sequential("first run to the signed-in frame", () => {
  it("first start shows the key screen", async () => {
    await page.goto(bridge.url);
    await page.getByRole("heading", { name: "Welcome to Quillmarsh" }).waitFor();
    await page.getByPlaceholder("Paste your Steam Web API key").waitFor();
    expect(await root().getAttribute("data-theme")).toBeNull();
    await screenshot(page, "01-api-key-screen");
  });

  it("a key Steam rejects shows its message and is not stored", async () => {
    steam.acceptKeys = false;
    const field = page.getByPlaceholder("Paste your Steam Web API key");
    await field.fill("  not-a-key  ");
    await page.getByRole("button", { name: "Validate & save" }).click();
    await page.getByText("Steam rejected that key. Double-check you copied the entire string.").waitFor();
    expect(steam.requests.some((p) => p.startsWith("/ISteamUser/GetPlayerSummaries/"))).toBe(true);
    expect((await bridge.invoke("api_key_status")).value).toEqual({ present: false });
    await screenshot(page, "02-api-key-rejected");
  });

  it("an accepted key leads to the sign-in screen", async () => {
    steam.acceptKeys = true;
    await page.getByPlaceholder("Paste your Steam Web API key").fill("GOODKEY");
    await page.getByPlaceholder("Paste your Steam Web API key").press("Enter");
    await page.getByRole("button", { name: "Sign in with Steam" }).waitFor();
    expect((await bridge.invoke("api_key_status")).value).toEqual({ present: true });
    await screenshot(page, "03-sign-in-screen");
  });

  it("a signed-in user without onboarding sees the consent screen", async () => {
    seedUser(bridge, { steamId: "76561197960287930", personaName: "Ada" });
    await page.reload();
    await page.getByRole("heading", { name: "Help others estimate download times?" }).waitFor();
    await screenshot(page, "04-consent-screen");
  });

  it('"No thanks" reaches the frame even when the opt-out write fails', async () => {
    await page.route("**/__qm/invoke", async (route) => {
      const body = route.request().postDataJSON() as { cmd: string };
      if (body.cmd === "installation_sizes_opt_out") {
        await answer(route, false, "db_error");
      } else {
        await route.continue();
      }
    });
    await page.getByRole("button", { name: "No thanks" }).click();
    await page.getByRole("tab", { name: "Library", selected: true }).waitFor();
    await page.unroute("**/__qm/invoke");
    const settings = await bridge.invoke<{ onboarding_completed: boolean }>("settings_get");
    expect(settings.value.onboarding_completed).toBe(true);
    await page.getByRole("button", { name: "Ada" }).waitFor();
    await screenshot(page, "05-home-frame");
    for (const [width, height] of [
      [900, 600],
      [1920, 1080],
    ] as const) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `05-home-frame-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});

describe.sequential("signed-in frame", () => {
  it('accent "rose" sets data-theme, "sky" removes it', async () => {
    expect((await bridge.invoke("settings_set", { key: "theme_accent", value: "rose" })).ok).toBe(true);
    await page.reload();
    await page.getByRole("tab", { name: "Library" }).waitFor();
    await expect.poll(() => root().getAttribute("data-theme")).toBe("rose");
    await screenshot(page, "06-home-frame-rose");

    expect((await bridge.invoke("settings_set", { key: "theme_accent", value: "sky" })).ok).toBe(true);
    await page.reload();
    await page.getByRole("tab", { name: "Library" }).waitFor();
    // Give the theme application its turn before looking.
    await page.getByRole("button", { name: "Ada" }).waitFor();
    expect(await root().getAttribute("data-theme")).toBeNull();
  });

  it("F11 toggles the Lounge, also from the search field, and the window follows", async () => {
    const search = page.getByRole("searchbox", { name: "Search library" });
    await search.click();
    await search.press("F11");
    await page.locator('[data-pane="lounge"]').waitFor();
    expect(await search.isVisible()).toBe(false);
    await expect.poll(async () => (await bridge.invoke("plugin:window|is_fullscreen", { label: "main" })).value).toBe(true);

    await page.keyboard.press("F11");
    await page.locator('[data-pane="lounge"]').waitFor({ state: "detached" });
    expect(await search.isVisible()).toBe(true);
    await expect.poll(async () => (await bridge.invoke("plugin:window|is_fullscreen", { label: "main" })).value).toBe(false);
  });

  it("the user menu signs out back to the sign-in screen", async () => {
    await page.getByRole("button", { name: "Ada" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in with Steam" }).waitFor();
    expect((await bridge.invoke("api_key_status")).value).toEqual({ present: true });
  });
});
