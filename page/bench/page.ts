// What the page benches share: the session they run in, serving a build
// folder in place of the bridge's embedded page, answering chosen commands
// with stand-ins, and the median.
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import type { Browser, Page, Route } from "playwright-core";
import { answer, launchBrowser, signIn, startBridge, startFakeSteam, type Bridge } from "../e2e/support";

export interface BenchSession {
  bridge: Bridge;
  browser: Browser;
  close(): Promise<void>;
}

// A loopback Steam that accepts the key and owns nothing (the benches stand
// in for the library), the back end through the test bridge with the bench's
// user signed in with `settings`, and Chromium.
export async function benchSession(settings: Record<string, string>): Promise<BenchSession> {
  const steam = await startFakeSteam();
  steam.acceptKeys = true;
  steam.ownedGames = [];
  const bridge = await startBridge({ steam_api: steam.origin });
  const browser = await launchBrowser();
  await signIn(bridge, { steamId: "76561197960287930", personaName: "Bench" }, settings, "BENCHKEY");
  return {
    bridge,
    browser,
    async close() {
      await browser.close();
      await bridge.stop();
      await steam.close();
      rmSync(bridge.dataDir, { recursive: true, force: true });
    },
  };
}

// The answers every bench gives in place of the features it does not time.
export const QUIET_STAND_INS: Record<string, unknown> = {
  machines_list: { machines: [], this_client_id: "" },
  app_metadata_refresh: null,
  account_status: { signedIn: false, steamId: "", deviceName: "", features: [], enabledFeatures: [], channel: "stable" },
};

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

// Serves the page's files from `dist` (a `vite build --outDir` folder) for
// every address of `origin` except the bridge's own calls.
export async function serveDist(page: Page, origin: string, dist: string): Promise<void> {
  await page.route(`${origin}/**`, (route: Route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith("/__qm/")) return route.fallback();
    const file = path.join(dist, url.pathname === "/" ? "index.html" : path.normalize(url.pathname));
    return route.fulfill({ contentType: TYPES[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
  });
}

// Answers the named commands with their stand-in values; the rest reach the bridge.
export async function standIn(page: Page, standIns: Record<string, unknown>): Promise<void> {
  await page.route("**/__qm/invoke", (route: Route) => {
    const { cmd } = route.request().postDataJSON() as { cmd: string };
    if (cmd in standIns)
      return answer(route, true, standIns[cmd]);
    return route.continue();
  });
}

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
