// The lighting views in Chromium against the real back end: the settings
// section, the theme editor and its preview, the colour-matching wizard and
// the game's lighting card, with the gate opened by the test build's switch
// (QM_TEST_FEATURES=lighting), and none of them with it closed.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import type { Browser, Page, Route } from "playwright-core";
import {
  answer,
  launchBrowser,
  runSql,
  screenshotBothSizes,
  signIn,
  startBridge,
  startFakeSteam,
  steamFixture,
  type Bridge,
  type FakeSteam,
} from "./support";

const now = Math.floor(Date.now() / 1000);

const OWNED = [
  { appid: 10, name: "Harbor Lights", playtime_forever: 1250, rtime_last_played: now - 86400 },
  { appid: 20, name: "Iron Tide", playtime_forever: 45 },
];

// Commands whose back end is built in other modules, answered with their
// documented result shapes.
const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: [],
  store_tags_get: [],
  download_estimate_get: { status: "ready", estimate_seconds: 3900, sample_count: 12, mbps: 183.44 },
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
};

// A discovery as the lighting discovery answers it, with a device name that
// carries markup: it must show as text.
const DISCOVERY = {
  supported: true,
  sources: [
    {
      source: "icue",
      status: { state: "connected" },
      devices: [
        { id: "core", name: "Commander <i>Core</i>", led_count: 24, fans: [8, 8, 8] },
        { id: "ram", name: "Vengeance RGB", led_count: 10, fans: [] },
      ],
    },
    { source: "aura", status: { state: "connected" }, devices: [{ id: "board", name: "ROG Board", led_count: 8, fans: [] }] },
    { source: "chroma", status: { state: "needs_action", reason: "chroma_apps_off" }, devices: [{ id: "synapse", name: "Synapse", led_count: 0, fans: [] }] },
    {
      source: "govee",
      status: { state: "connected" },
      devices: [
        { id: "AA:01", name: "Desk bar", led_count: 1, fans: [] },
        { id: "AA:02", name: "Floor lamp", led_count: 1, fans: [] },
      ],
    },
    { source: "dualsense", status: { state: "not_installed" }, devices: [] },
  ],
  govee_groups: [{ name: "Living room", members: ["AA:01", "AA:02", "AA:09"] }],
  govee_lan: ["AA:01"],
  govee_key: false,
};

// A picture of two colour bands, the game's library art: the automatic
// palette comes from it.
function fixturePicture(file: string) {
  const png = new PNG({ width: 64, height: 36 });
  for (let y = 0; y < png.height; y++)
    for (let x = 0; x < png.width; x++) {
      const i = (y * png.width + x) * 4;
      const [r, g, b] = x < 40 ? [214, 40, 30] : [30, 90, 220];
      png.data[i] = r;
      png.data[i + 1] = g;
      png.data[i + 2] = b;
      png.data[i + 3] = 255;
    }
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, PNG.sync.write(png));
}

let browser: Browser;
let steam: FakeSteam;
let steamRoot: string;

interface Run {
  bridge: Bridge;
  page: Page;
  // Page calls as sent, in order, and their outcomes.
  calls: { cmd: string; args: Record<string, unknown> }[];
  outcomes: { cmd: string; outcome: string | null }[];
  // The scripts the page loaded.
  scripts: string[];
  // Answers in place of the back end's, by command.
  answers: Map<string, unknown>;
}

async function open(features: string | null): Promise<Run> {
  const env: Record<string, string> = { QM_TEST_STEAM_ROOT: steamRoot };
  if (features) env.QM_TEST_FEATURES = features;
  const bridge = await startBridge({ steam_api: steam.origin }, env);
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" }, { lighting_enabled: "1" });
  runSql(
    bridge,
    `INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, tag_ids) VALUES (10, 1, '[1]', ${now}, '[]'), (20, 0, '[2]', ${now}, '[]')`,
  );
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const run: Run = { bridge, page, calls: [], outcomes: [], scripts: [], answers: new Map() };
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("request", (r) => {
    if (r.resourceType() === "script") run.scripts.push(new URL(r.url()).pathname);
  });
  page.on("response", (r) => {
    if (!r.url().endsWith("/__qm/invoke")) return;
    const body = r.request().postDataJSON() as { cmd: string };
    run.outcomes.push({ cmd: body.cmd, outcome: r.headers()["quillmarsh-outcome"] ?? null });
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    run.calls.push(body);
    if (run.answers.has(body.cmd)) return answer(route, true, run.answers.get(body.cmd));
    if (body.cmd in STAND_INS) return answer(route, true, STAND_INS[body.cmd]);
    return route.continue();
  });
  await page.goto(bridge.url);
  await page.getByRole("button", { name: "Lounge" }).waitFor();
  return run;
}

async function close(run: Run | undefined) {
  await run?.page.close();
  await run?.bridge.stop();
}

async function openSettings(page: Page) {
  await page.getByRole("button", { name: /Ada/ }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("tablist", { name: "Settings sections" }).getByRole("tab").first().waitFor();
}

const lightingChunks = (run: Run) => run.scripts.filter((s) => /LightingSection|GameLightingCard/.test(s));
const sent = (run: Run, cmd: string) => run.calls.filter((c) => c.cmd === cmd);

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = OWNED;
  steamRoot = steamFixture([
    { appid: 10, name: "Harbor Lights", sizeOnDisk: 2 * 1024 ** 3, stateFlags: 4, lastPlayed: now - 86400 },
    { appid: 20, name: "Iron Tide", sizeOnDisk: 1024 ** 3, stateFlags: 4 },
  ]);
  // The decoder knows a picture by its bytes, not its name.
  fixturePicture(path.join(steamRoot, "appcache", "librarycache", "10", "library_hero.jpg"));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await steam?.close();
  if (steamRoot) rmSync(steamRoot, { recursive: true, force: true });
});

describe.sequential("lighting views with the gate open", () => {
  let run: Run;
  beforeAll(async () => {
    run = await open("lighting");
  });
  afterAll(() => close(run));

  it("loads the section's code only when it is opened, and shows what the bridge's discovery answers", async () => {
    const { page } = run;
    await page.getByRole("list", { name: "Games" }).getByRole("listitem").first().waitFor();
    expect(lightingChunks(run)).toEqual([]);
    await openSettings(page);
    expect(lightingChunks(run)).toEqual([]);
    await page.getByRole("tab", { name: "Lighting" }).click();
    await page.getByRole("checkbox", { name: "Enable game lighting" }).waitFor();
    expect(lightingChunks(run).some((s) => s.includes("LightingSection"))).toBe(true);
    expect((await page.getByRole("checkbox", { name: "Enable game lighting" }).isChecked())).toBe(true);
    // The back end's own discovery on a machine without lighting devices or
    // vendor software (and no network but loopback): every source listed,
    // each row with the state the back end gave it.
    const scan = page.getByRole("button", { name: "Scan again" });
    await scan.waitFor();
    await expect.poll(() => run.outcomes.some((o) => o.cmd === "lighting_discover")).toBe(true);
    const today = await run.bridge.invoke<{ supported: boolean; sources: { source: string; status: { state: string } }[] }>(
      "lighting_discover",
    );
    expect(today.ok).toBe(true);
    if (!today.ok) return;
    expect(today.value.supported).toBe(true);
    expect(today.value.sources.map((s) => s.source)).toEqual(["icue", "aura", "chroma", "govee", "dualsense"]);
    await page.getByRole("list", { name: "Lighting sources" }).waitFor();
    for (const s of today.value.sources) await page.locator(`[data-source="${s.source}"]`).waitFor();
    expect(today.value.sources.find((s) => s.source === "icue")?.status.state).toBe("not_installed");
    await expect.poll(() => scan.isEnabled()).toBe(true);
    await screenshotBothSizes(page, "lighting-01-section-bridge-discovery", { settleMs: 200 });
  });

  it("lists the sources of a discovery, the device names as text", async () => {
    const { page } = run;
    run.answers.set("lighting_discover", DISCOVERY);
    await page.getByRole("button", { name: "Scan again" }).click();
    // The list of the back end's own discovery is there already: wait for
    // this answer's rows, not for a list.
    await page.locator('[data-source="icue"]', { hasText: "Commander <i>Core</i> (3 fans), Vengeance RGB" }).waitFor();
    expect(await page.locator('[data-source="icue"] i').count()).toBe(0);
    expect(await page.locator('[data-source="chroma"] [data-state]').innerText()).toBe("Needs attention");
    expect(await page.getByRole("checkbox", { name: "DualSense lightbar" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Living room (2)" }).waitFor();
    await page.getByText("Motherboard between games").waitFor();
    await screenshotBothSizes(page, "lighting-02-section", { settleMs: 200 });
  });

  it("the calibration wizard sends the reference colour to the back end and saves the corrections", async () => {
    const { page, bridge } = run;
    const before = sent(run, "lighting_calibrate").length;
    await page.getByRole("button", { name: "Match colours" }).click();
    await expect.poll(() => sent(run, "lighting_calibrate").length).toBe(before + 1);
    expect(sent(run, "lighting_calibrate").at(-1)?.args.view).toEqual({ color: "#ff00ff", corrections: [], only: null });
    await page.getByRole("button", { name: "Commander <i>Core</i>, fan 2" }).click();
    await page.getByRole("slider", { name: "Red strength" }).fill("60");
    await page.getByRole("checkbox", { name: "Light only the selected ones" }).check();
    await expect
      .poll(() => sent(run, "lighting_calibrate").at(-1)?.args.view)
      .toEqual({
        color: "#ff00ff",
        corrections: [{ source: "icue", device_id: "core", fan: 2, gain: [0.6, 1, 1] }],
        only: [{ source: "icue", device_id: "core", fan: 2 }],
      });
    // The back end took every one of them.
    const calibrateOutcomes = run.outcomes.filter((o) => o.cmd === "lighting_calibrate");
    expect(calibrateOutcomes.length).toBeGreaterThan(0);
    expect(calibrateOutcomes.every((o) => o.outcome === "resolved")).toBe(true);
    await page.getByRole("button", { name: "Discard and close" }).waitFor();
    await page.getByText("Match colours").first().scrollIntoViewIfNeeded();
    await screenshotBothSizes(page, "lighting-03-wizard", { settleMs: 200, focus: page.locator('[data-calibration="open"]') });

    await page.getByRole("button", { name: "Save", exact: true }).last().click();
    await page.getByRole("button", { name: "Close", exact: true }).last().waitFor();
    expect(await bridge.invoke("lighting_calibration_get")).toEqual({
      ok: true,
      value: [{ source: "icue", device_id: "core", fan: 2, gain: [0.6, 1, 1] }],
    });
    await page.getByRole("button", { name: "Close", exact: true }).last().click();
    await expect.poll(() => sent(run, "lighting_calibrate").at(-1)?.args.view).toBeNull();
    await page.getByText(" 1 saved correction.", { exact: false }).waitFor();
  });

  it("previews the default theme through the back end and saves it", async () => {
    const { page, bridge } = run;
    await page.getByRole("checkbox", { name: "Use a theme when no game is running" }).check();
    const editor = page.locator("[data-theme-editor]");
    await editor.waitFor();
    await editor.getByRole("button", { name: "Gradient" }).click();
    await editor.getByRole("button", { name: "Add colour" }).click();
    await editor.getByRole("button", { name: "Preview for 10 seconds" }).click();
    await expect.poll(() => run.outcomes.filter((o) => o.cmd === "lighting_preview").map((o) => o.outcome)).toEqual(["resolved"]);
    expect(sent(run, "lighting_preview")[0]?.args.theme).toEqual({ effect: "gradient", colors: ["#7c3aed", "#ffffff"], brightness: 100 });
    await screenshotBothSizes(page, "lighting-04-editor", { settleMs: 200, focus: editor });
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect
      .poll(async () => ((await bridge.invoke<Record<string, unknown>>("settings_get")).value).lighting_default_theme)
      .toEqual({ effect: "gradient", colors: ["#7c3aed", "#ffffff"], brightness: 100 });
    await page.getByRole("button", { name: "Close settings" }).click();
  });

  it("gives a game its own theme from the Lighting… item, then its Auto colours from its art", async () => {
    const { page, bridge } = run;
    expect(lightingChunks(run).some((s) => s.includes("GameLightingCard"))).toBe(false);
    await page.locator('[data-app-id="10"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Lighting…" }).click();
    const dialog = page.getByRole("dialog", { name: "Harbor Lights" });
    const card = dialog.getByRole("region", { name: "Game lighting" });
    const editor = card.locator("[data-theme-editor]");
    // Opened at once, on the game's palette: its art's colours.
    await editor.waitFor();
    expect(lightingChunks(run).some((s) => s.includes("GameLightingCard"))).toBe(true);
    const palette = (await bridge.invoke<string[]>("lighting_auto_palette", { appId: 10 })).value;
    expect(palette.length).toBeGreaterThan(0);
    expect(await editor.getByLabel("Primary colour").inputValue()).toBe(palette[0]);
    await screenshotBothSizes(page, "lighting-05-card-editor", { settleMs: 200, focus: card });

    await editor.getByRole("button", { name: "Breathing" }).click();
    await editor.getByLabel("Primary colour").fill("#22cc88");
    await card.getByRole("button", { name: "Save" }).click();
    await editor.waitFor({ state: "detached" });
    expect(await card.locator("[data-lighting-summary]").innerText()).toContain("Breathing");
    const own = { effect: "breathing", colors: palette.slice(0, 3).map((c, i) => (i === 0 ? "#22cc88" : c)), brightness: 100 };
    expect(await bridge.invoke("lighting_theme_get", { appId: 10 })).toEqual({ ok: true, value: own });

    await card.getByRole("button", { name: "Edit" }).click();
    await card.getByRole("button", { name: "Use Auto colours" }).click();
    await card.getByText("Auto, from the game's art").waitFor();
    expect(await bridge.invoke("lighting_theme_get", { appId: 10 })).toEqual({ ok: true, value: null });
    const swatches = await card.locator("[data-lighting-summary] [role=img]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
    expect(swatches).toEqual(palette.slice(0, 3));
    await screenshotBothSizes(page, "lighting-06-card", { settleMs: 200, focus: card });
    await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
  });
});

describe.sequential("lighting views with the gate closed", () => {
  let run: Run;
  beforeAll(async () => {
    run = await open(null);
  });
  afterAll(() => close(run));

  it("shows no section, no Lighting… item and no card, and loads none of their code", async () => {
    const { page } = run;
    await page.locator('[data-app-id="10"]').click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Game actions" });
    await menu.waitFor();
    expect(await menu.getByRole("menuitem").allInnerTexts()).not.toContain("Lighting…");
    await page.keyboard.press("Escape");
    await page.locator('[data-app-id="10"]').click();
    const dialog = page.getByRole("dialog", { name: "Harbor Lights" });
    await dialog.waitFor();
    await page.waitForTimeout(300);
    expect(await dialog.getByRole("region", { name: "Game lighting" }).count()).toBe(0);
    await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
    await openSettings(page);
    expect(await page.getByRole("tab", { name: "Lighting" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Sync lights to the screen" }).count()).toBe(0);
    expect(lightingChunks(run)).toEqual([]);
    expect(run.calls.filter((c) => c.cmd.startsWith("lighting_")).map((c) => c.cmd)).toEqual([]);
  });
});
