// Support of the browser tests: the real back end through the test bridge
// (inside a private D-Bus session with its own keyring and home folder), a
// loopback stand-in for Steam's web services, and Debian's Chromium.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { chromium, type Browser, type Locator, type Page, type Route } from "playwright-core";

const PAGE_DIR = path.resolve(new URL("..", import.meta.url).pathname);
const REPO = path.resolve(PAGE_DIR, "..");

// The bridge executable: $QM_BRIDGE, else the one of the default build folder.
export const BRIDGE = process.env.QM_BRIDGE ?? path.join(REPO, "build/src/bridge/quillmarsh-bridge");

// Where screenshots go.
export const OUTPUT = process.env.QM_E2E_OUT ?? path.join(os.tmpdir(), "quillmarsh-e2e");
mkdirSync(OUTPUT, { recursive: true });

export interface Bridge {
  url: string;
  origin: string;
  token: string;
  dataDir: string;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<{ ok: boolean; value: T }>;
  stop(): Promise<void>;
}

// Starts the back end with a fresh data folder and keyring.
// `env` adds variables to the back end's environment (QM_TEST_STEAM_ROOT).
export async function startBridge(
  endpoints: Record<string, string> = {},
  env: Record<string, string> = {},
): Promise<Bridge> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), "qm-e2e-data-"));
  const child: ChildProcess = spawn(
    "bash",
    [path.join(REPO, "scripts/session.sh"), "keyring", BRIDGE, "--data-dir", dataDir],
    {
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, ...env, QM_TEST_ENDPOINTS: JSON.stringify(endpoints) },
    },
  );
  let stderr = "";
  child.stderr?.on("data", (d: Buffer) => (stderr += d.toString()));
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`bridge did not start: ${stderr}`)), 20_000);
    if (!child.stdout) return reject(new Error("bridge has no output"));
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`bridge ended (${code}): ${stderr}`));
    });
  });
  const parsed = new URL(url);
  const token = parsed.searchParams.get("qm_token") ?? "";
  const origin = parsed.origin;
  return {
    url,
    origin,
    token,
    dataDir,
    async invoke(cmd, args = {}) {
      const res = await fetch(`${origin}/__qm/invoke`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify({ cmd, args }),
      });
      if (!res.ok) throw new Error(`${cmd}: the bridge answered ${res.status} ${await res.text()}`);
      return { ok: res.headers.get("Quillmarsh-Outcome") === "resolved", value: await res.json() };
    },
    async stop() {
      if (child.exitCode == null && child.pid) {
        const ended = new Promise((r) => child.once("exit", r));
        process.kill(-child.pid, "SIGTERM");
        await Promise.race([ended, new Promise((r) => setTimeout(r, 5000))]);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Answers an intercepted page call as the back end would: the value as the
// body, resolved or rejected, after no event.
export function answer(route: Route, ok: boolean, value: unknown): Promise<void> {
  return route.fulfill({
    contentType: "application/json",
    headers: { "Quillmarsh-Outcome": ok ? "resolved" : "rejected", "Quillmarsh-Events": "0" },
    body: JSON.stringify(value),
  });
}

// Adds the signed-in Steam user to the back end's database.
export function seedUser(bridge: Bridge, user: { steamId: string; personaName: string; private?: boolean }) {
  const db = path.join(bridge.dataDir, "quillmarsh.db");
  const q = (s: string) => `'${s.replaceAll("'", "''")}'`;
  execFileSync("sqlite3", [
    db,
    `INSERT INTO user (steam_id, persona_name, avatar_url, game_details_private, created_at) VALUES (${q(user.steamId)}, ${q(user.personaName)}, '', ${user.private ? 1 : 0}, 1700000000)`,
  ]);
}

// A signed-in user past onboarding: a Steam key the fake Steam accepts, the
// user row and the given settings.
export async function signIn(
  bridge: Bridge,
  user: { steamId: string; personaName: string; private?: boolean },
  settings: Record<string, string> = {},
  key = "GOODKEY",
): Promise<void> {
  const set = await bridge.invoke<{ valid: boolean }>("api_key_set", { key });
  if (!set.ok || !set.value.valid) throw new Error(`api_key_set refused the key: ${JSON.stringify(set.value)}`);
  seedUser(bridge, user);
  for (const [name, value] of Object.entries({ onboarding_completed: "1", ...settings })) {
    const r = await bridge.invoke("settings_set", { key: name, value });
    if (!r.ok) throw new Error(`settings_set ${name}=${value} failed: ${JSON.stringify(r.value)}`);
  }
}

export interface OwnedGame {
  appid: number;
  name: string;
  playtime_forever: number;
  rtime_last_played?: number;
}

export interface FakeSteam {
  origin: string;
  // The answer of GetOwnedGames; null answers without a game list (hidden details).
  ownedGames: OwnedGame[] | null;
  // Whether keys are accepted (else every call is refused with 403).
  acceptKeys: boolean;
  // Profiles by steam id; an id not listed answers as "Key check".
  players: Record<string, { name: string; avatar?: string; gameid?: string; game?: string }>;
  // The signed-in user's friends (steam ids).
  friends: string[];
  // GetOwnedGames per steam id, before `ownedGames`.
  ownedBy: Record<string, OwnedGame[]>;
  // Vanity names and the steam ids they resolve to.
  vanity: Record<string, string>;
  requests: string[];
  close(): Promise<void>;
}

// A loopback stand-in for the Steam Web API.
export async function startFakeSteam(): Promise<FakeSteam> {
  const state: FakeSteam = {
    origin: "",
    ownedGames: null,
    acceptKeys: false,
    players: {},
    friends: [],
    ownedBy: {},
    vanity: {},
    requests: [],
    close: async () => {},
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    state.requests.push(url.pathname);
    if (!state.acceptKeys) {
      res.writeHead(403).end("Forbidden");
      return;
    }
    res.setHeader("Content-Type", "application/json");
    if (url.pathname.startsWith("/ISteamUser/GetPlayerSummaries/")) {
      const ids = (url.searchParams.get("steamids") ?? "0").split(",");
      const players = ids
        .filter((id) => Object.keys(state.players).length === 0 || id in state.players)
        .map((id) => {
          const p = state.players[id];
          return {
            steamid: id,
            personaname: p?.name ?? "Key check",
            avatarfull: p?.avatar ?? "",
            communityvisibilitystate: 3,
            ...(p?.gameid ? { gameid: p.gameid, gameextrainfo: p.game ?? "" } : {}),
          };
        });
      res.end(JSON.stringify({ response: { players } }));
      return;
    }
    if (url.pathname.startsWith("/ISteamUser/GetFriendList/")) {
      const friends = state.friends.map((steamid) => ({ steamid, relationship: "friend", friend_since: 1600000000 }));
      res.end(JSON.stringify({ friendslist: { friends } }));
      return;
    }
    if (url.pathname.startsWith("/ISteamUser/ResolveVanityURL/")) {
      const id = state.vanity[url.searchParams.get("vanityurl") ?? ""];
      res.end(JSON.stringify({ response: id ? { success: 1, steamid: id } : { success: 42, message: "No match" } }));
      return;
    }
    const owned = state.ownedBy[url.searchParams.get("steamid") ?? ""] ?? state.ownedGames;
    if (url.pathname.startsWith("/IPlayerService/GetOwnedGames/") && owned) {
      res.end(JSON.stringify({ response: { game_count: owned.length, games: owned } }));
      return;
    }
    res.end(JSON.stringify({ response: {} }));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  state.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  state.close = () => new Promise((r) => server.close(() => r()));
  return state;
}

// Runs SQL on the back end's database.
export function runSql(bridge: Bridge, sql: string) {
  execFileSync("sqlite3", [path.join(bridge.dataDir, "quillmarsh.db"), sql]);
}

export interface FixtureApp {
  appid: number;
  name: string;
  sizeOnDisk: number;
  stateFlags: number;
  lastPlayed?: number;
}

// A Steam client folder with one library holding the given app manifests.
export function steamFixture(apps: FixtureApp[]): string {
  const root = mkdtempSync(path.join(os.tmpdir(), "qm-e2e-steam-"));
  mkdirSync(path.join(root, "steamapps"), { recursive: true });
  const ids = apps.map((a) => `\t\t\t"${a.appid}"\t\t"${a.sizeOnDisk}"\n`).join("");
  writeFileSync(
    path.join(root, "steamapps", "libraryfolders.vdf"),
    `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${root}"\n\t\t"apps"\n\t\t{\n${ids}\t\t}\n\t}\n}\n`,
  );
  for (const a of apps) {
    const lines = [
      `"appid"\t\t"${a.appid}"`,
      `"name"\t\t"${a.name}"`,
      `"StateFlags"\t\t"${a.stateFlags}"`,
      `"SizeOnDisk"\t\t"${a.sizeOnDisk}"`,
      ...(a.lastPlayed ? [`"LastPlayed"\t\t"${a.lastPlayed}"`] : []),
    ];
    writeFileSync(
      path.join(root, "steamapps", `appmanifest_${a.appid}.acf`),
      `"AppState"\n{\n${lines.map((l) => `\t${l}\n`).join("")}}\n`,
    );
  }
  return root;
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function screenshot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: path.join(OUTPUT, `${name}.png`) });
}

// Screenshots at the smallest and the largest window ("<name>-900x600",
// "<name>-1920x1080"), after `settleMs` at each size, with `focus` scrolled
// into view; the page is left at 1280x800.
export async function screenshotBothSizes(
  page: Page,
  name: string,
  options: { settleMs?: number; focus?: Locator } = {},
): Promise<void> {
  for (const [width, height] of [
    [900, 600],
    [1920, 1080],
  ] as const) {
    await page.setViewportSize({ width, height });
    if (options.settleMs) await page.waitForTimeout(options.settleMs);
    if (options.focus) await options.focus.evaluate((el) => el.scrollIntoView({ block: "center" }));
    await screenshot(page, `${name}-${width}x${height}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}
