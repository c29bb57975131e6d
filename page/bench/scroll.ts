// Scroll frame times of the library with 20,000 games in Chromium at
// 1920×1080 against the real back end (the test bridge): the list view and the
// covers grid, the covers once with every image failing through all its
// candidates (Steam's asset host answers 404) and once with art that loads.
// Prints the p95 frame time of each view (median over the runs), and of the
// list's floor: a static copy of the shown list scrolled the same way.
//
//   node bench/run.mjs scroll [--runs N] [--views list,fails,loads] [--trace FILE] [--profile FILE] [--dist DIR] [--style CSS]
//
// --trace writes a Chromium performance trace of one run of each view;
// --profile writes a JavaScript CPU profile (.cpuprofile) of one run of each;
// --dist serves the page from a build folder (`vite build --outDir DIR`)
// instead of the one embedded in the back end; --style adds a style sheet to
// the page (to see what an effect costs).
import { writeFileSync } from "node:fs";
import type { Page, Route } from "playwright-core";
import { benchSession, median, QUIET_STAND_INS, serveDist, standIn } from "./page";

const N = 20_000;
const FRAMES = 300;
const STEP = 240;

interface Sample {
  p95: number;
  median: number;
  frames: number;
  most: number;
}

// Scrolls the window STEP px per frame for FRAMES frames (or to the bottom)
// and answers the frame times and the most list items in the page at once.
function scrollFrames(page: Page): Promise<Sample> {
  return page.evaluate(
    async ({ frames, step }) => {
      window.scrollTo(0, 0);
      await new Promise((r) => setTimeout(r, 300));
      const times: number[] = [];
      let most = 0;
      await new Promise<void>((done) => {
        let last = performance.now();
        const tick = (t: number) => {
          times.push(t - last);
          last = t;
          most = Math.max(most, document.querySelectorAll('[role="listitem"]').length);
          const bottom = document.documentElement.scrollHeight - window.innerHeight;
          if (window.scrollY >= bottom || times.length > frames) return done();
          window.scrollBy(0, step);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const sorted = times.slice(2).sort((a, b) => a - b);
      const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0;
      return { p95: at(0.95), median: at(0.5), frames: sorted.length, most };
    },
    { frames: FRAMES, step: STEP },
  );
}


function coverSvg(url: string): string {
  const hue = [...url].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="450"><rect width="100%" height="100%" fill="hsl(${hue},60%,35%)"/></svg>`;
}

function report(label: string, samples: Sample[]): void {
  const p95s = samples.map((s) => s.p95);
  console.log(
    `${label.padEnd(24)} p95 ${median(p95s).toFixed(1).padStart(5)} ms` +
      `  (runs ${p95s.map((p) => p.toFixed(1)).join(", ")}; median frame ${median(samples.map((s) => s.median)).toFixed(1)} ms;` +
      ` ${samples[0]?.frames} frames; at most ${Math.max(...samples.map((s) => s.most))} items in the page)`,
  );
}

export async function main(args: string[]): Promise<void> {
  const flag = (name: string) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const runs = Math.max(1, Number(flag("--runs") ?? 3));
  const tracePath = flag("--trace");
  const profilePath = flag("--profile");
  const dist = flag("--dist");
  const style = flag("--style");
  const views = (flag("--views") ?? "list,fails,loads").split(",");

  const now = Math.floor(Date.now() / 1000);
  const library = {
    fetched_at: now,
    games: Array.from({ length: N }, (_, i) => ({
      app_id: 100_000 + i,
      name: `Title ${i}`,
      playtime_minutes: (i * 37) % 5000,
      icon_url: null,
      last_played: i % 3 === 0 ? null : now - (i % 900) * 3600,
    })),
  };
  const standIns: Record<string, unknown> = {
    ...QUIET_STAND_INS,
    library_get: library,
    battlenet_games_get: [],
    store_tags_get: [],
    download_estimate_get: { status: "ready", estimate_seconds: 3900, sample_count: 12, mbps: 183.44 },
  };

  const { bridge, browser, close } = await benchSession({ home_active_tab: "library", library_view_mode: "list" });
  try {

    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    let artLoads = false;
    await page.route("https://cdn.akamai.steamstatic.com/**", (route: Route) =>
      artLoads
        ? route.fulfill({ contentType: "image/svg+xml", body: coverSvg(route.request().url()) })
        : route.fulfill({ status: 404, body: "" }),
    );
    if (dist) await serveDist(page, bridge.origin, dist);
    await standIn(page, standIns);
    await page.goto(bridge.url);
    await page.getByText(`${N} of ${N}`).waitFor({ timeout: 60_000 });

    const measure = async (label: string, prepare: () => Promise<void>) => {
      const samples: Sample[] = [];
      for (let r = 0; r < runs; r++) {
        await prepare();
        const tracing = tracePath && r === 0;
        const profiling = profilePath && r === 0 ? await page.context().newCDPSession(page) : null;
        if (tracing) await browser.startTracing(page, { path: `${tracePath}.${label.replace(/\W+/g, "-")}.json`, screenshots: false });
        if (profiling) {
          await profiling.send("Profiler.enable");
          await profiling.send("Profiler.setSamplingInterval", { interval: 200 });
          await profiling.send("Profiler.start");
        }
        samples.push(await scrollFrames(page));
        if (tracing) await browser.stopTracing();
        if (profiling) {
          const { profile } = await profiling.send("Profiler.stop");
          writeFileSync(`${profilePath}.${label.replace(/\W+/g, "-")}.cpuprofile`, JSON.stringify(profile));
          await profiling.detach();
        }
      }
      report(label, samples);
    };

    // The floor of a view: a static copy of its document as shown (no
    // scripts, the same style sheet and scroll height) scrolled the same way.
    const measureFloor = async (label: string) => {
      const html = await page.evaluate(() => {
        const doc = document.documentElement.cloneNode(true) as HTMLElement;
        for (const script of doc.querySelectorAll("script")) script.remove();
        return "<!doctype html>\n" + doc.outerHTML;
      });
      const floor = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
      try {
        await floor.route(`${bridge.origin}/__floor`, (route: Route) => route.fulfill({ contentType: "text/html", body: html }));
        await floor.goto(`${bridge.origin}/__floor`);
        await floor.waitForTimeout(500);
        const samples: Sample[] = [];
        for (let r = 0; r < runs; r++) samples.push(await scrollFrames(floor));
        report(label, samples);
      } finally {
        await floor.close();
      }
    };

    const reload = async (mode: "List" | "Covers") => {
      await page.reload();
      await page.getByText(`${N} of ${N}`).waitFor({ timeout: 60_000 });
      await page.getByRole("radio", { name: mode }).click();
      await page.locator('[role="list"][aria-label="Games"] [data-app-id]').first().waitFor();
      if (style) await page.addStyleTag({ content: style });
      await page.waitForTimeout(500);
    };

    console.log(`library scroll, ${N} games, 1920×1080, ${STEP} px a frame, ${runs} runs each`);
    if (views.includes("list")) {
      await measure("list", () => reload("List"));
      await reload("List");
      await measureFloor("list, floor (static)");
    }
    artLoads = false;
    if (views.includes("fails")) await measure("covers, art fails", () => reload("Covers"));
    artLoads = true;
    if (views.includes("loads")) await measure("covers, art loads", () => reload("Covers"));
  } finally {
    await close();
  }
}
