// The settings overlay, the maker's account sign-in, the app update check
// and prompt, and the game updates panel, in Chromium against the back end.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page, Route, WebSocketRoute } from "playwright-core";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import {
  answer,
  launchBrowser,
  runSql,
  screenshotBothSizes,
  signIn,
  startBridge,
  startFakeSteam,
  type Bridge,
  type FakeSteam,
} from "./support";
import { startFakeMaker, startFakeSpeed, type FakeMaker } from "./fakes";

let browser: Browser;
let steam: FakeSteam;
let maker: FakeMaker;
let speed: { origin: string; close(): Promise<void> };
let bridge: Bridge;
let page: Page;

const UPDATE = {
  currentVersion: "0.6.0",
  version: "0.7.0",
  date: "2026-12-01T00:00:00Z",
  body: "Faster library loads.\nNew Lounge shelves.\n\nFixes:\n- the tray text after sign-out",
  rawJson: {},
};

// The shell's updater and process calls, which the window-less bridge lacks,
// are answered here; so are command answers a test replaces.
const shellCalls: string[] = [];
let installScript: (events: (event: unknown) => void) => Promise<{ ok: boolean; value: unknown }> = async () => ({
  ok: true,
  value: null,
});
const replaced = new Map<string, () => Promise<{ ok: boolean; value: unknown }>>();
let events: WebSocketRoute | null = null;
// Events of the stand-in install, numbered 0: no answer waits for them.
const sendEvent = (event: string, payload: unknown) => events?.send(JSON.stringify({ seq: 0, event, payload }));

async function onInvoke(route: Route) {
  const { cmd } = route.request().postDataJSON() as { cmd: string };
  const reply = (r: { ok: boolean; value: unknown }) => answer(route, r.ok, r.value);
  if (cmd.startsWith("plugin:updater|") || cmd.startsWith("plugin:process|")) shellCalls.push(cmd);
  if (cmd === "plugin:updater|check") return reply({ ok: true, value: UPDATE });
  if (cmd === "plugin:updater|download_and_install")
    return reply(await installScript((e) => sendEvent("updater://download-progress", e)));
  if (cmd === "plugin:process|restart") return reply({ ok: true, value: null });
  const replacement = replaced.get(cmd);
  if (replacement) return reply(await replacement());
  return route.continue();
}

const checks = () => shellCalls.filter((c) => c === "plugin:updater|check").length;
const now = () => Math.floor(Date.now() / 1000);

// The page's clock stands still at this Unix time where a test fixes it.
const T = 1_900_000_000;

async function openPage(fixedTime = false) {
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  if (fixedTime) await page.clock.setFixedTime(new Date(T * 1000));
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.route("**/__qm/invoke", onInvoke);
  // Art: the test's own picture; Steam's asset host answers 404.
  await page.route("https://art.test/**", (route) =>
    route.fulfill({
      contentType: "image/svg+xml",
      body: '<svg xmlns="http://www.w3.org/2000/svg" width="460" height="215"><rect width="100%" height="100%" fill="#b45309"/></svg>',
    }),
  );
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.routeWebSocket(/\/__qm\/events/, (ws) => {
    events = ws;
    ws.connectToServer();
  });
  await page.goto(bridge.url);
  await page.getByRole("button", { name: "Lounge" }).waitFor();
}

// Screenshots at both window sizes, with `focus` scrolled into view.
const both = (name: string, focus?: Locator) => screenshotBothSizes(page, name, { focus });

async function openSettings(section = "Account") {
  if (!(await page.getByRole("tablist", { name: "Settings sections" }).isVisible())) {
    await page.getByRole("button", { name: /Ada/ }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
  }
  await page.getByRole("tab", { name: section }).click();
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  maker = await startFakeMaker();
  speed = await startFakeSpeed();
  bridge = await startBridge({
    steam_api: steam.origin,
    hestmoor_api: maker.origin,
    hestmoor_site: maker.origin,
    speed_test: speed.origin,
  });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await maker?.close();
  await speed?.close();
  await steam?.close();
});

describe.sequential("automatic update check and prompt", () => {
  it("a check 86399 s ago is not repeated at start", async () => {
    await bridge.invoke("settings_set", { key: "last_update_check_at", value: String(T - 86399) });
    await openPage(true);
    await page.waitForTimeout(1500);
    expect(checks()).toBe(0);
    expect(await page.getByRole("dialog", { name: "Update available" }).count()).toBe(0);
    await page.close();
  });

  it("a check 86400 s ago runs once at start and offers the update", async () => {
    await bridge.invoke("settings_set", { key: "last_update_check_at", value: String(T - 86400) });
    await openPage(true);
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.waitFor();
    await dialog.getByText("v0.6.0 → v0.7.0").waitFor();
    await dialog.getByText("New Lounge shelves.", { exact: false }).waitFor();
    expect(checks()).toBe(1);
    await expect
      .poll(async () => (await bridge.invoke<{ last_update_check_at: number }>("settings_get")).value.last_update_check_at)
      .toBe(T);
    await both("20-update-prompt");
  });

  it("a dismissed prompt comes back after a manual check", async () => {
    await page.getByRole("button", { name: "Later" }).click();
    await page.getByRole("dialog", { name: "Update available" }).waitFor({ state: "detached" });
    await openSettings("Account");
    await page.getByText("Update available: v0.7.0").waitFor();
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByRole("dialog", { name: "Update available" }).waitFor();
    expect(checks()).toBe(2);
  });

  it("install progress with a length shows percent and bar; a failure keeps the prompt with its message", async () => {
    let release: (r: { ok: boolean; value: unknown }) => void = () => {};
    installScript = (emit) => {
      emit({ event: "Started", data: { contentLength: 2048 } });
      emit({ event: "Progress", data: { chunkLength: 1024 } });
      return new Promise((r) => (release = r));
    };
    await page.getByRole("button", { name: "Install and restart" }).click();
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.getByText("Downloading… 50% (1.0 KB / 2.0 KB)").waitFor();
    expect(await dialog.getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Dismiss update prompt" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await both("21-update-installing-with-length");
    release({ ok: false, value: "signature verification failed" });
    await dialog.getByText("Install failed: signature verification failed").waitFor();
    await dialog.getByRole("button", { name: "Install and restart" }).waitFor();
    await both("22-update-install-failed");
  });

  it("install progress without a length shows the bytes alone, then restarts", async () => {
    let step: () => void = () => {};
    installScript = async (emit) => {
      emit({ event: "Started", data: {} });
      await new Promise<void>((r) => (step = r));
      emit({ event: "Progress", data: { chunkLength: 1536 } });
      await new Promise<void>((r) => (step = r));
      emit({ event: "Finished" });
      return { ok: true, value: null };
    };
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.getByRole("button", { name: "Install and restart" }).click();
    await dialog.getByText("Downloading…", { exact: true }).waitFor();
    step();
    await dialog.getByText("Downloading… 1.5 KB", { exact: true }).waitFor();
    expect(await dialog.locator(".bg-accent-400.h-full").count()).toBe(0);
    await both("23-update-installing-without-length");
    step();
    await expect.poll(() => shellCalls.includes("plugin:process|restart")).toBe(true);
    await page.close();
  });
});

describe.sequential("settings overlay", () => {
  it("takes the focus when opened from the user menu and gives it back when closed", async () => {
    await openPage();
    const userButton = page.getByRole("button", { name: /Ada/ });
    await userButton.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Settings" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("tablist", { name: "Settings sections" }).waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
    expect(await focused()).toBe("Close settings");
    await page.keyboard.press("Escape");
    await page.getByRole("tablist", { name: "Settings sections" }).waitFor({ state: "detached" });
    expect(await userButton.evaluate((e) => e === document.activeElement)).toBe(true);
    // The updates overlay likewise, from its header button.
    await page.getByRole("button", { name: /^Updates/ }).click();
    await page.getByRole("button", { name: "Close updates" }).waitFor();
    expect(await focused()).toBe("Close updates");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Close updates" }).waitFor({ state: "detached" });
    expect(await page.getByRole("button", { name: /^Updates/ }).evaluate((e) => e === document.activeElement)).toBe(true);
  });

  it("shows every section", async () => {
    await openSettings("Account");
    await page.getByText("API key:").waitFor();
    await page.getByText(/^Quillmarsh v/).waitFor();
    await both("10-settings-account");
    for (const [section, marker, name] of [
      ["Appearance", "Open Lounge", "11-settings-appearance"],
      ["Notifications", "Notify me when installed games have updates", "12-settings-notifications"],
      ["Connection", "Not measured yet.", "13-settings-connection"],
      ["Remote", "Allow Quillmarsh Remote", "14-settings-remote"],
      ["Privacy", "Sync play activity across my machines", "15-settings-privacy"],
    ] as const) {
      await openSettings(section);
      if (marker) await page.getByText(marker).first().waitFor();
      await both(name);
    }
    expect(await page.getByRole("tab", { name: "Lighting" }).count()).toBe(0);
  });

  it("writes a setting at once and keeps it", async () => {
    await openSettings("Appearance");
    await page.getByRole("button", { name: "Violet" }).click();
    await expect.poll(async () => page.locator("html").getAttribute("data-theme")).toBe("violet");
    await expect
      .poll(async () => (await bridge.invoke<{ theme_accent: string }>("settings_get")).value.theme_accent)
      .toBe("violet");
    await page.getByRole("radio", { name: /Game shelf/ }).click();
    await page.getByRole("radiogroup", { name: "Game shelf style" }).waitFor();
    await both("16-settings-appearance-shelf", page.getByRole("radiogroup", { name: "Game shelf style" }));
    await page.getByRole("button", { name: "Sky" }).click();
  });

  it("the connection test measures and shows its result", async () => {
    await openSettings("Connection");
    await page.getByRole("button", { name: "Test Connection" }).click();
    await page.getByText("Measured just now").waitFor({ timeout: 30_000 });
    await page.getByText(/^\d+(\.\d)? Mbps$/).waitFor();
    await both("17-settings-connection-measured");
  });

  it("a failing play sync after a machine name keeps the stored name and says so", async () => {
    await openSettings("Privacy");
    const field = page.locator("#machine-name");
    await field.fill("   ");
    expect(await page.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    await field.fill("Den PC");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText(/Saved, but play activity couldn.t sync right now/).waitFor();
    expect((await bridge.invoke<{ machine_name: string }>("settings_get")).value.machine_name).toBe("Den PC");
    expect(await field.inputValue()).toBe("Den PC");
  });
});

async function decodeQr(): Promise<string | null> {
  const img = page.getByRole("img", { name: "QR code for the sign-in link" });
  const png = PNG.sync.read(await img.screenshot());
  return jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data ?? null;
}

function lastFlow() {
  const flow = maker.flows[maker.flows.length - 1];
  if (!flow) throw new Error("no device code was requested");
  return flow;
}

describe.sequential("device sign-in", () => {
  it("a code is shown with its QR code and countdown, and approval signs the device in", async () => {
    await openSettings("Account");
    const before = maker.flows.length;
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    // The click only starts the request: wait until the service has seen it.
    await expect.poll(() => maker.flows.length, { timeout: 10_000 }).toBeGreaterThan(before);
    const flow = () => lastFlow();
    await page.getByText(flow().userCode ?? "none").waitFor();
    await page.getByText(/Expires in 1[45]:\d\d\. Waiting for approval…/).waitFor();
    expect(await decodeQr()).toBe(`${maker.origin}/device?code=${flow().userCode}`);
    await both("30-account-device-code", page.getByText("On your phone or computer, go to"));
    const polls = maker.tokenPolls;
    await expect.poll(() => maker.tokenPolls, { timeout: 5000 }).toBeGreaterThan(polls);
    maker.approve(flow());
    await page.getByText("76561198000000001").waitFor({ timeout: 10_000 });
    await page.getByText("Game lighting, cloud-saves").waitFor();
    await page.getByText("Beta features are off in this build.").waitFor();
    expect(await page.getByText(flow().userCode).count()).toBe(0);
    await both("31-account-signed-in", page.getByText("76561198000000001"));
    await page.getByRole("button", { name: "Sign out of this device" }).click();
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  });

  it("a code that runs out shows that it expired and offers a new one", async () => {
    maker.expiresIn = 3;
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByText("That code expired.").waitFor({ timeout: 8000 });
    expect(await page.getByRole("img", { name: "QR code for the sign-in link" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Open in browser" }).count()).toBe(0);
    await both("32-account-code-expired", page.getByText("That code expired."));
    maker.expiresIn = 900;
    await page.getByRole("button", { name: "New code" }).click();
    await page.getByRole("img", { name: "QR code for the sign-in link" }).waitFor();
    expect(await decodeQr()).toBe(`${maker.origin}/device?code=${lastFlow().userCode}`);
    await page.getByRole("button", { name: "Close settings" }).click();
  });
});

const GIB = 1073741824;
const INSTALLED = [
  { app_id: 10, name: "Hollow Harbor", size_bytes: 5 * GIB, state_flags: 6, fully_installed: true, bytes_to_download: 3 * GIB, bytes_downloaded: GIB },
  { app_id: 20, name: "Ridge Racer Mini", size_bytes: GIB, state_flags: 6, fully_installed: true, bytes_to_download: 900 * 1048576, bytes_downloaded: 0 },
  { app_id: 30, name: "Quiet Fields", size_bytes: GIB, state_flags: 6, fully_installed: true, bytes_to_download: 0, bytes_downloaded: 0 },
  { app_id: 40, name: "Done Already", size_bytes: GIB, state_flags: 4, fully_installed: true, bytes_to_download: 0, bytes_downloaded: 0 },
];
const BNET = [{ uid: "wow", name: "Frost Saga", last_played: null, cover_url: null, multiplayer: true, update_pending: true }];
const QUEUE = {
  overview: { appId: 10, phase: "Downloading", paused: false, networkBytesPerSecond: 24 * 1048576, discBytesPerSecond: 0, percent: 41, etaSeconds: 95 },
  items: [
    { appId: 10, active: true, paused: false, completed: false, queueIndex: -1, totalBytes: 3 * GIB, downloadedBytes: 1.25 * GIB, percent: 41, etaSeconds: 95 },
    { appId: 20, active: false, paused: false, completed: false, queueIndex: 1, totalBytes: 0, downloadedBytes: 0, percent: 0, etaSeconds: null },
  ],
};
const ok = (value: unknown) => async () => ({ ok: true, value });

describe.sequential("game updates panel", () => {
  it("shows loading, then the list with sizes and the speed-test hint", async () => {
    let releaseInstalled: () => void = () => {};
    replaced.set("installed_games_get", () => new Promise((r) => (releaseInstalled = () => r({ ok: true, value: INSTALLED }))));
    replaced.set("battlenet_games_get", ok(BNET));
    replaced.set("steam_direct_status", ok({ enabled: false, marker: false, connected: false, steamRunning: true }));
    // Store art for one of the Steam games.
    runSql(
      bridge,
      `INSERT OR REPLACE INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, header_url, tag_ids) VALUES (10, 0, '[]', ${now()}, 'https://art.test/header-10.svg', '[]')`,
    );
    await page.reload();
    await page.getByRole("button", { name: /^Updates/ }).click();
    await page.getByRole("status", { name: "Loading updates" }).waitFor();
    await both("40-updates-loading");
    releaseInstalled();
    replaced.set("installed_games_get", ok(INSTALLED));
    await page.getByText("4 pending updates").waitFor();
    await page.getByText("Start Steam updates from here").waitFor();
    await page.getByText(/any program on this computer can use that port to control Steam/).waitFor();
    await page.getByText("Steam · size not reported").waitFor();
    await page.getByText("Battle.net · size not reported").waitFor();
    expect(await page.getByRole("button", { name: "Update all" }).count()).toBe(0);
    await page.getByRole("button", { name: "Open in Steam Hollow Harbor" }).waitFor();
    // The Steam game with store art shows it as the large thumbnail; the
    // others their letter.
    const row = (name: string) => page.locator("li").filter({ hasText: name });
    const art = row("Hollow Harbor").locator('img[src="https://art.test/header-10.svg"]');
    await expect.poll(() => art.evaluate((img) => (img as HTMLImageElement).naturalWidth).catch(() => 0)).toBeGreaterThan(0);
    expect(await art.boundingBox()).toMatchObject({ width: 192, height: 90 });
    await expect.poll(() => row("Frost Saga").innerText()).toMatch(/^F\n/);
    await both("41-updates-not-connected");
  });

  it("follows Steam's queue while connected and offers the restart with a confirmation", async () => {
    replaced.set("steam_direct_status", ok({ enabled: true, marker: true, connected: true, steamRunning: true }));
    replaced.set("steam_downloads_get", ok(QUEUE));
    replaced.set("speed_test_latest", ok({ mbps: 100, measured_at: now() - 60 }));
    await page.reload();
    await page.getByRole("button", { name: /^Updates/ }).click();
    await page.getByText("Direct Steam updates: connected").waitFor();
    await page.getByText(/Downloading · 1\.8 GB left · 24 MB\/s · ~2m · 41%/).waitFor();
    await page.getByText(/Queued · 900 MB · ~1m/).waitFor();
    await page.getByRole("button", { name: "Pause Hollow Harbor" }).waitFor();
    await page.getByRole("button", { name: "Update all" }).waitFor();
    const rows = await page.locator("li p.font-medium").allTextContents();
    expect(rows.slice(0, 2)).toEqual(["Ridge Racer Mini", "Hollow Harbor"]);
    await both("42-updates-connected");
    replaced.set("steam_direct_status", ok({ enabled: true, marker: true, connected: false, steamRunning: true }));
    replaced.set("steam_update_start", async () => ({ ok: false, value: "steam_not_connected" }));
    await page.getByRole("button", { name: "Update all" }).click();
    await page.getByText("Couldn't reach Steam. Check that Steam is running with direct updates connected.").waitFor();
    await page.getByText("Restart Steam to finish turning on direct updates.").waitFor({ timeout: 8000 });
    await page.getByRole("button", { name: "Restart Steam" }).click();
    await page.getByRole("alertdialog", { name: "Restart Steam?" }).waitFor();
    await both("43-updates-restart-confirmation");
  });

  it("says when nothing waits", async () => {
    replaced.set("installed_games_get", ok([]));
    replaced.set("battlenet_games_get", ok([]));
    replaced.set("steam_direct_status", ok({ enabled: false, marker: false, connected: false, steamRunning: false }));
    await page.reload();
    await page.getByRole("button", { name: "Updates" }).click();
    await page.getByText("Everything is up to date").waitFor();
    await page.getByText("No installed game on Steam or Battle.net is waiting for an update.").waitFor();
    await both("44-updates-empty");
  });

  it("shows a failed read of the installed games", async () => {
    replaced.set("installed_games_get", async () => ({ ok: false, value: "steam_not_installed" }));
    await page.reload();
    await page.getByRole("button", { name: "Updates" }).click();
    await page.getByText("Error: steam_not_installed").waitFor({ timeout: 10_000 });
    expect(await page.getByText("Everything is up to date").count()).toBe(0);
    await both("45-updates-error");
    replaced.clear();
  });
});
