// The remote settings section in Chromium against the real back end: turning
// the remote server on (inside the test run's own network namespace), the
// pairing code and its QR picture, expiry on the page's clock, "New code" and
// "Cancel", the paired list and removing a device, switching off; the TV
// search and send of the back end, and the outcomes of TVs it cannot reach
// here answered by stand-ins.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import jsQR from "jsqr";
import WebSocket from "ws";
import { PNG } from "pngjs";
import type { Browser, Page, Route } from "playwright-core";
import { answer, launchBrowser, runSql, screenshotBothSizes, signIn, startBridge, startFakeSteam, type Bridge, type FakeSteam } from "./support";

// Commands whose back end is built in other modules, answered with their
// documented result shapes.
const STAND_INS: Record<string, unknown> = {
  battlenet_games_get: [],
  store_tags_get: [],
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
};

interface Run {
  bridge: Bridge;
  page: Page;
  calls: { cmd: string; args: Record<string, unknown> }[];
  // The back end's answers to remote_pair_start, in order.
  codes: { url: string; expiresIn: number }[];
  scripts: string[];
  // Answers in place of the back end's, by command: resolved or rejected.
  answers: Map<string, { ok: boolean; value: unknown }>;
}

let browser: Browser;
let steam: FakeSteam;

async function open(): Promise<Run> {
  const bridge = await startBridge({ steam_api: steam.origin });
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Ada" });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const run: Run = { bridge, page, calls: [], codes: [], scripts: [], answers: new Map() };
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("request", (r) => {
    if (r.resourceType() === "script") run.scripts.push(new URL(r.url()).pathname);
  });
  page.on("response", async (r) => {
    if (!r.url().endsWith("/__qm/invoke")) return;
    const body = r.request().postDataJSON() as { cmd: string };
    if (body.cmd === "remote_pair_start" && r.headers()["quillmarsh-outcome"] === "resolved") run.codes.push(await r.json());
  });
  await page.route("https://cdn.akamai.steamstatic.com/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.route("**/__qm/invoke", async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd: string; args: Record<string, unknown> };
    run.calls.push(body);
    const own = run.answers.get(body.cmd);
    if (own) return answer(route, own.ok, own.value);
    if (body.cmd in STAND_INS) return answer(route, true, STAND_INS[body.cmd]);
    return route.continue();
  });
  await page.clock.install();
  await page.goto(bridge.url);
  await page.getByRole("button", { name: "Lounge" }).waitFor();
  return run;
}

const remoteChunks = (run: Run) => run.scripts.filter((s) => /RemoteSection/.test(s));
const sent = (run: Run, cmd: string) => run.calls.filter((c) => c.cmd === cmd);

async function openRemote(page: Page) {
  await page.getByRole("button", { name: /Ada/ }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "Remote" }).click();
  await page.getByRole("checkbox", { name: "Allow Quillmarsh Remote" }).waitFor();
}

async function decodeQr(page: Page): Promise<string | null> {
  const png = PNG.sync.read(await page.getByRole("img", { name: "QR code for pairing a phone" }).screenshot());
  return jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data ?? null;
}

function pairedRow(run: Run, id: string, name: string, platform: string, lastSeenAt: number | null) {
  const q = (s: string) => `'${s.replaceAll("'", "''")}'`;
  runSql(
    run.bridge,
    `INSERT INTO remote_devices (id, name, platform, token_hash, paired_at, last_seen_at) VALUES (${q(id)}, ${q(name)}, ${q(platform)}, ${q(`hash-${id}`)}, 1700000000, ${lastSeenAt ?? "NULL"})`,
  );
}

beforeAll(async () => {
  steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = [];
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await steam?.close();
});

describe.sequential("remote section", () => {
  let run: Run;
  beforeAll(async () => {
    run = await open();
  });
  afterAll(async () => {
    await run?.page.close();
    await run?.bridge.stop();
  });

  it("loads its code only when opened and shows the service off", async () => {
    const { page } = run;
    expect(remoteChunks(run)).toEqual([]);
    await openRemote(page);
    expect(remoteChunks(run).length).toBeGreaterThan(0);
    const allow = page.getByRole("checkbox", { name: "Allow Quillmarsh Remote" });
    expect(await allow.isChecked()).toBe(false);
    await page.getByText(/TCP ports 47630–47639 and mDNS \(UDP 5353\)/).waitFor();
    expect(await page.getByRole("button", { name: "Pair a phone" }).count()).toBe(0);
    expect(await page.getByText("Show on a TV").count()).toBe(0);
    await screenshotBothSizes(page, "remote-01-off", { settleMs: 150 });
  });

  it("turns the server on and shows a code whose QR picture holds the pairing link", async () => {
    const { page } = run;
    await page.getByRole("checkbox", { name: "Allow Quillmarsh Remote" }).click();
    await page.getByText("No phones connected", { exact: true }).or(page.getByRole("alert")).first().waitFor();
    const status = await run.bridge.invoke<{ running: boolean; error: string | null; port: number | null }>("remote_status");
    if (!status.value.running) {
      // A server that cannot start here shows the back end's error line.
      await page.getByRole("alert").filter({ hasText: status.value.error ?? "Couldn't start Quillmarsh Remote." }).waitFor();
      throw new Error(`the remote server did not start: ${status.value.error}`);
    }
    expect(status.value.port).toBeGreaterThanOrEqual(47630);
    expect(status.value.port).toBeLessThanOrEqual(47639);
    // Only loopback in this namespace: no LAN address to show.
    await page.getByText("No phones connected", { exact: true }).waitFor();
    await page.getByRole("checkbox", { name: "Achievement notifications" }).waitFor();
    expect(await page.getByRole("checkbox", { name: "Achievement notifications" }).isChecked()).toBe(true);

    await page.getByRole("button", { name: "Pair a phone" }).click();
    await page.getByText("Open Quillmarsh Remote on your phone and scan this code.").waitFor();
    await page.getByText("Works for one phone. Expires in 5:00.").waitFor();
    const img = page.getByRole("img", { name: "QR code for pairing a phone" });
    await img.waitFor();
    expect(await img.evaluate((e: HTMLImageElement) => [e.naturalWidth, e.getBoundingClientRect().width, e.getBoundingClientRect().height])).toEqual([220, 160, 160]);
    expect(run.codes).toHaveLength(1);
    expect(run.codes[0]?.expiresIn).toBe(300);
    expect(await decodeQr(page)).toBe(run.codes[0]?.url);
    await screenshotBothSizes(page, "remote-02-code", { settleMs: 150, focus: img });
  });

  it("expires the code on the clock, and New code starts afresh", async () => {
    const { page } = run;
    await page.clock.fastForward(240_000);
    await page.getByText(/^Works for one phone\. Expires in 0:[56]\d\.$/).waitFor();
    await page.clock.fastForward(61_000);
    await page.getByText("That code expired.").waitFor();
    expect(await page.getByRole("img", { name: "QR code for pairing a phone" }).count()).toBe(0);
    await page.getByRole("button", { name: "New code" }).click();
    await page.getByText("Works for one phone. Expires in 5:00.").waitFor();
    expect(run.codes).toHaveLength(2);
    expect(run.codes[1]?.url).not.toBe(run.codes[0]?.url);
    expect(await decodeQr(page)).toBe(run.codes[1]?.url);
  });

  it("finds TVs and shows each send's outcome; a TV sent to leaves the phone's code open", async () => {
    const { page } = run;
    // The back end's own search: this namespace has no private network.
    await page.getByRole("button", { name: "Find TVs" }).click();
    await page.getByText("No Roku TVs found.").waitFor();
    expect(sent(run, "remote_tvs_find")).toHaveLength(1);
    run.answers.set("remote_tvs_find", { ok: false, value: "network_error" });
    await page.getByRole("button", { name: "Look again" }).click();
    await page.getByText("Couldn't search for TVs.").waitFor();
    run.answers.set("remote_tvs_find", {
      ok: true,
      value: [
        { ip: "10.0.0.31", name: "Den <b>TV</b>", model: "Roku Ultra", hasChannel: true },
        { ip: "10.0.0.32", name: "Bedroom TV", model: "TCL Roku TV", hasChannel: false },
      ],
    });
    await page.getByRole("button", { name: "Look again" }).click();
    const tvs = page.getByRole("list", { name: "TVs found" });
    await tvs.getByText("Den <b>TV</b>", { exact: true }).waitFor();
    await tvs.getByText("Roku Ultra · 10.0.0.31").waitFor();
    expect(await tvs.locator('[data-tv="10.0.0.32"]').getByRole("button").count()).toBe(0);
    await tvs.getByText("Install the Quillmarsh channel first").waitFor();
    expect(await tvs.locator("b").count()).toBe(0);
    await screenshotBothSizes(page, "remote-03-tvs", { settleMs: 150, focus: tvs });

    const send = page.getByRole("button", { name: "Send to Den <b>TV</b>" });
    // The back end's own send: the TV's address is on none of this computer's
    // networks.
    await send.click();
    await page.getByText("That TV is on a different network from this computer.", { exact: true }).waitFor();
    for (const [code, text] of [
      ["tv_control_off", "The TV refused. On the TV, turn on Settings → System → Advanced system settings → Control by mobile apps."],
      ["tv_no_channel", "The Quillmarsh channel isn't installed on that TV."],
      ["tv_unreachable", "Couldn't reach the TV. Is it on?"],
      ["tv_other_network", "That TV is on a different network from this computer."],
      ["remote_off", "Turn on Allow Quillmarsh Remote first."],
      ["tv_error", "Couldn't send to Den <b>TV</b>."],
    ] as const) {
      run.answers.set("remote_tv_send", { ok: false, value: code });
      await send.click();
      await page.getByText(text, { exact: true }).waitFor();
    }
    expect(sent(run, "remote_tv_send").at(-1)?.args).toEqual({ ip: "10.0.0.31", name: "Den <b>TV</b>" });

    // A successful send pairs the TV in the back end while the phone's code
    // is still open: the panel stays.
    run.answers.set("remote_tv_send", { ok: true, value: null });
    pairedRow(run, "tv-den", "Den <b>TV</b>", "roku", null);
    await send.click();
    await page.getByText("Sent to Den <b>TV</b>.", { exact: true }).waitFor();
    await page.getByRole("list", { name: "Paired phones and TVs" }).getByText("Roku TV · last seen never").waitFor();
    await page.clock.fastForward(3_500);
    await page.getByText("Works for one phone.", { exact: false }).waitFor();
    expect(await page.getByText("Paired Den <b>TV</b>.", { exact: true }).count()).toBe(0);
  });

  it("closes the panel with the phone's name once it is paired", async () => {
    // The device row a completed pairing stores.
    const { page } = run;
    // Seen two minutes ago by the page's clock (moved ahead above).
    const pageNow = Math.floor((await page.evaluate(() => Date.now())) / 1000);
    pairedRow(run, "phone-ada", "Ada's <i>phone</i>", "ios", pageNow - 120);
    await page.clock.fastForward(3_500);
    await page.getByText("Paired Ada's <i>phone</i>.", { exact: true }).waitFor();
    expect(await page.getByText("Open Quillmarsh Remote on your phone and scan this code.").count()).toBe(0);
    expect(sent(run, "remote_pair_cancel")).toHaveLength(0);
    await page.getByRole("list", { name: "Paired phones and TVs" }).getByText("iPhone · last seen 2m ago").waitFor();
    await screenshotBothSizes(page, "remote-04-paired", { settleMs: 150, focus: page.getByRole("list", { name: "Paired phones and TVs" }) });
  });

  it("pairs a phone that connects with the QR code's link, and closes the panel with its name", async () => {
    const { page } = run;
    await page.getByRole("button", { name: "Pair a phone" }).click();
    await page.getByText("Works for one phone.", { exact: false }).waitFor();
    const text = await decodeQr(page);
    expect(text).toBe(run.codes.at(-1)?.url);
    const link = new URL((text ?? "").replace(/^quillmarsh-remote:/, "https:"));
    const [port, fingerprint, code] = ["p", "f", "c"].map((k) => link.searchParams.get(k) ?? "");
    // The phone: TLS pinned to the link's certificate fingerprint, then its
    // first message with the code.
    const phone = new WebSocket(`wss://127.0.0.1:${port}/`, {
      rejectUnauthorized: false,
      checkServerIdentity: (_host, cert) =>
        cert.fingerprint256.replaceAll(":", "").toLowerCase() === fingerprint ? undefined : new Error("not the pinned certificate"),
    });
    const paired = await new Promise<{ type: string; deviceId: string; token: string }>((resolve, reject) => {
      phone.on("open", () =>
        phone.send(JSON.stringify({ type: "pair", code, deviceName: "Grace's <b>phone</b>", platform: "android" })),
      );
      phone.on("message", (data) => {
        const msg = JSON.parse(String(data)) as { type: string; deviceId: string; token: string };
        if (msg.type === "paired") resolve(msg);
      });
      phone.on("error", reject);
      phone.on("close", (c) => reject(new Error(`closed with ${c}`)));
    });
    expect(paired.token).toMatch(/\S/);
    await page.clock.fastForward(3_500);
    await page.getByText("Paired Grace's <b>phone</b>.", { exact: true }).waitFor();
    await page.getByRole("list", { name: "Paired phones and TVs" }).getByText("Grace's <b>phone</b>", { exact: true }).waitFor();

    // Removed from the list, the phone's session is closed as a removed device.
    const closed = new Promise<number>((resolve) => phone.on("close", (c) => resolve(c)));
    await page.getByRole("button", { name: "Remove Grace's <b>phone</b>" }).click();
    expect(await closed).toBe(4401);
    await page
      .getByRole("list", { name: "Paired phones and TVs" })
      .locator(`[data-device="${paired.deviceId}"]`)
      .waitFor({ state: "detached" });
  });

  it("cancels a code in the back end", async () => {
    const { page } = run;
    await page.getByRole("button", { name: "Pair a phone" }).click();
    await page.getByText("Works for one phone. Expires in 5:00.").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Pair a phone" }).waitFor();
    await expect.poll(() => run.calls.filter((c) => c.cmd === "remote_pair_cancel").length).toBe(1);
    expect(await page.getByRole("img", { name: "QR code for pairing a phone" }).count()).toBe(0);
  });

  it("removes a device, and switching off keeps the paired list", async () => {
    const { page } = run;
    const list = page.getByRole("list", { name: "Paired phones and TVs" });
    await page.getByRole("button", { name: "Remove Den <b>TV</b>" }).click();
    await list.locator('[data-device="tv-den"]').waitFor({ state: "detached" });
    const left = await run.bridge.invoke<{ id: string }[]>("remote_devices_list");
    expect(left.value.map((d) => d.id)).toEqual(["phone-ada"]);

    await page.getByRole("checkbox", { name: "Allow Quillmarsh Remote" }).click();
    await page.getByRole("button", { name: "Pair a phone" }).waitFor({ state: "detached" });
    expect(await page.getByText("Show on a TV").count()).toBe(0);
    await list.getByText("Ada's <i>phone</i>", { exact: true }).waitFor();
    expect((await run.bridge.invoke<{ enabled: boolean; running: boolean }>("remote_status")).value).toMatchObject({ enabled: false, running: false });
    await screenshotBothSizes(page, "remote-05-off-paired", { settleMs: 150 });
  });
});
