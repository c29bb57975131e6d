// What the page benches share: serving a build folder in place of the bridge's
// embedded page, answering chosen commands with stand-ins, and the median.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Page, Route } from "playwright-core";
import { answer } from "../e2e/support";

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
