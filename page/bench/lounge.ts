// Frame times of the Lounge with 5,000 games in Chromium at 1920×1080 against
// the real back end (the test bridge): a direction is held in a theme's first
// category (every game is installed) and the page's frames are timed for 5 s.
// Prints the p95 frame time of each theme (median over the runs), and per run
// the frames timed and the frames missed (the p95 of 60 Hz frame gaps is
// either ~16.7 or ~33.3 ms; the missed frames tell how close a run came). The
// runs go round the themes in turns; the grid's are the floor the others are
// read against.
//
//   node bench/run.mjs lounge [--themes grid,shelf] [--runs N] [--direction down|right]
//                             [--interval MS] [--dist DIR] [--trace FILE]
//
// Themes default to every theme of the catalogue whose module exists; the
// direction to the one each theme moves through most games with (down in the
// grid and the media bar, right on the shelves). It is pressed as the
// keyboard does while a key is held: a key-down, then repeats every
// --interval ms (33 ms, the usual keyboard repeat; 110 ms is a pad's repeat). --dist serves the page from a build folder
// (`vite build --outDir DIR`) instead of the one embedded in the back end;
// --trace writes a Chromium performance trace of the first run of each theme.
import { existsSync } from "node:fs";
import path from "node:path";
import type { Page, Route } from "playwright-core";
import { PNG } from "pngjs";
import { benchSession, median, QUIET_STAND_INS, serveDist, standIn } from "./page";

const N = 5_000;
const MEASURE_MS = 5_000;
const WARM_MS = 1_000;
// The theme keys of the catalogue, in its order, and the direction each
// moves through most games with (the shelves scroll sideways).
const THEME_KEYS = ["grid", "mediabar", "shelf", "bookshelf"];
const DIRECTION: Record<string, "down" | "right"> = { grid: "down", mediabar: "down", shelf: "right", bookshelf: "right" };

interface Sample {
  p95: number;
  median: number;
  frames: number;
  moves: number;
  // Frames missed: each gap counts the 60 Hz frames it spans beyond one.
  dropped: number;
}

// Holds `key` (a key-down, then repeats every `interval` ms) and times the
// animation frames for `ms` after a warm-up.
function holdAndTime(page: Page, key: string, interval: number, ms: number, warm: number): Promise<Sample> {
  return page.evaluate(
    async ({ key, interval, ms, warm }) => {
      const send = (repeat: boolean) =>
        window.dispatchEvent(new KeyboardEvent("keydown", { key, code: key, repeat, bubbles: true, cancelable: true }));
      let moves = 0;
      send(false);
      const timer = setInterval(() => {
        send(true);
        moves++;
      }, interval);
      await new Promise((r) => setTimeout(r, warm));
      const times: number[] = [];
      await new Promise<void>((done) => {
        const end = performance.now() + ms;
        let last = performance.now();
        const tick = (t: number) => {
          times.push(t - last);
          last = t;
          if (t >= end) return done();
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      clearInterval(timer);
      window.dispatchEvent(new KeyboardEvent("keyup", { key, code: key, bubbles: true }));
      const sorted = times.slice(1).sort((a, b) => a - b);
      const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0;
      const dropped = sorted.reduce((n, gap) => n + Math.max(0, Math.round(gap / (1000 / 60)) - 1), 0);
      return { p95: at(0.95), median: at(0.5), frames: sorted.length, moves, dropped };
    },
    { key, interval, ms, warm },
  );
}

// What a trace records: the page's main thread (scripts, style, layout,
// paint), the compositor and rasterisation, and the display compositor that
// draws each frame (in software without a GPU).
const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "blink",
  "cc",
  "viz",
  "gpu",
  "toplevel",
  "benchmark",
  "v8.execute",
];

// Prints the composited layers (size, why each is one and the element it
// belongs to) while `key` is held: in software rendering
// each is drawn anew in every frame.
async function printLayers(page: Page, key: string, interval: number): Promise<void> {
  type Layer = {
    layerId: string;
    width: number;
    height: number;
    drawsContent: boolean;
    transform?: number[];
    backendNodeId?: number;
  };
  const cdp = await page.context().newCDPSession(page);
  // Nodes are described only once the document has been asked for.
  await cdp.send("DOM.getDocument", { depth: 0 });
  const describe = async (l: Layer): Promise<string> => {
    if (!l.backendNodeId) return "";
    try {
      const { node } = (await cdp.send("DOM.describeNode", { backendNodeId: l.backendNodeId })) as {
        node: { localName: string; attributes?: string[] };
      };
      const attrs = node.attributes ?? [];
      const named = [];
      for (let i = 0; i + 1 < attrs.length; i += 2) {
        const [name, value] = [attrs[i] ?? "", attrs[i + 1] ?? ""];
        if (name.startsWith("data-")) named.push(value ? `${name}=${value}` : name);
        else if (name === "class") named.push(`.${value.split(" ").slice(0, 4).join(".")}`);
      }
      return ` <${[node.localName, ...named].join(" ")}>`;
    } catch {
      return " (node gone)";
    }
  };
  let wanted = false;
  let report: Promise<string[]> | null = null;
  cdp.on("LayerTree.layerTreeDidChange", (e: { layers?: Layer[] }) => {
    if (!wanted || !e.layers) return;
    wanted = false;
    const layers = e.layers.filter((l) => l.drawsContent);
    // Asked at once, before the next frame replaces the layers.
    report = Promise.all(
      layers.map((l) =>
        cdp
          .send("LayerTree.compositingReasons", { layerId: l.layerId })
          .then((r: { compositingReasons?: string[] }) => (r.compositingReasons ?? []).join("+") || "(none given)")
          .catch(() => "(gone)")
          .then(
            async (why) =>
              `${why} ${Math.round(l.width)}x${Math.round(l.height)}${l.transform ? " transformed" : ""}` +
              `${await describe(l)}`,
          ),
      ),
    );
  });
  await cdp.send("LayerTree.enable");
  const held = holdAndTime(page, key, interval, 600, 600);
  await page.waitForTimeout(1000);
  wanted = true;
  await page.waitForTimeout(200);
  await held;
  const lines = (await (report ?? Promise.resolve([]))) as string[];
  const counts = new Map<string, number>();
  for (const k of lines) counts.set(k, (counts.get(k) ?? 0) + 1);
  console.log(`${lines.length} drawing layers while held:`);
  for (const [k, n] of [...counts].sort((x, y) => y[1] - x[1])) console.log(`  ${n} × ${k}`);
  await cdp.send("LayerTree.disable");
}


// A cover picture: a 300×450 PNG of one of 36 colours (pictures such as the
// store's covers, decoded off the main thread, unlike SVG).
const covers = new Map<number, Buffer>();
function coverPng(url: string): Buffer {
  const hue = [...url].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
  const key = Math.floor(hue / 10);
  let png = covers.get(key);
  if (!png) {
    const img = new PNG({ width: 300, height: 450 });
    for (let i = 0; i < 300 * 450; i++) {
      const y = Math.floor(i / 300);
      img.data[i * 4] = (key * 7) % 256;
      img.data[i * 4 + 1] = (90 + y / 3) % 256;
      img.data[i * 4 + 2] = (200 - key * 5) % 256;
      img.data[i * 4 + 3] = 255;
    }
    png = PNG.sync.write(img);
    covers.set(key, png);
  }
  return png;
}

export async function main(args: string[]): Promise<void> {
  const flag = (name: string) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const runs = Math.max(1, Number(flag("--runs") ?? 3));
  const interval = Math.max(10, Number(flag("--interval") ?? 33));
  const directionFlag = flag("--direction");
  const tracePath = flag("--trace");
  const dist = flag("--dist");
  const layersFlag = args.includes("--layers");
  const here = path.dirname(new URL(import.meta.url).pathname);
  const built = THEME_KEYS.filter((k) => existsSync(path.join(here, "../src/lounge/themes", k, "index.tsx")));
  const themes = (flag("--themes") ?? built.join(",")).split(",").filter(Boolean);

  const now = Math.floor(Date.now() / 1000);
  const games = Array.from({ length: N }, (_, i) => ({
    app_id: 100_000 + i,
    name: `Title ${i}`,
    playtime_minutes: (i * 37) % 5000,
    icon_url: null,
    last_played: i % 3 === 0 ? null : now - (i % 900) * 3600,
  }));
  const standIns: Record<string, unknown> = {
    ...QUIET_STAND_INS,
    library_get: { fetched_at: now, games },
    installed_games_get: games.map((g, i) => ({
      app_id: g.app_id,
      name: g.name,
      fully_installed: true,
      state_flags: i % 50 === 0 ? 6 : 4,
      size_bytes: (1 + (i % 40)) * 1024 ** 3,
      last_played: 0,
    })),
    battlenet_games_get: [],
    store_tags_get: [],
    app_metadata_get: { entries: [], needs_fetch: [] },
    friends_playing_get: { games: [], friend_count: 0, hidden_friends: { count: 0, names: [] }, failed_friends: 0, fetched_at: now },
    games_first_seen_get: {},
    steam_running_app_get: null,
    battlenet_running_get: null,
  };

  const { bridge, browser, close } = await benchSession({ big_screen_sound_volume: "0" });
  try {

    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.route("https://cdn.akamai.steamstatic.com/**", (route: Route) =>
      route.fulfill({ contentType: "image/png", body: coverPng(route.request().url()) }),
    );
    if (dist) await serveDist(page, bridge.origin, dist);
    await standIn(page, standIns);

    const open = async (theme: string) => {
      await bridge.invoke("settings_set", { key: "big_screen_theme", value: theme });
      // A window left fullscreen would open the Lounge at once.
      await bridge.invoke("plugin:window|set_fullscreen", { label: "main", value: false });
      await page.goto(bridge.url);
      await page.getByText(`${N} of ${N}`).waitFor({ timeout: 60_000 });
      await page.keyboard.press("F11");
      await page.locator(`[data-pane="lounge"][data-lounge-theme="${theme}"]`).waitFor({ timeout: 60_000 });
      await page.locator('[data-pane="lounge"] [role="status"]').filter({ hasText: "Loading…" }).waitFor({ state: "detached" });
      await page.waitForTimeout(800);
    };

    console.log(
      `Lounge, ${N} games, 1920×1080, a direction held with a repeat every ${interval} ms, ` +
        `${MEASURE_MS / 1000} s timed, ${runs} runs each, the themes in turns`,
    );
    // The runs go round the themes in turns, so that every theme sees the
    // machine as the others do; the grid, the lightest, is the floor.
    const samples = new Map<string, Sample[]>(themes.map((t) => [t, []]));
    const heldOf = (theme: string) =>
      directionFlag === "right" || directionFlag === "down" ? directionFlag : (DIRECTION[theme] ?? "down");
    for (let r = 0; r < runs; r++) {
      for (const theme of themes) {
        const direction = heldOf(theme) === "right" ? "ArrowRight" : "ArrowDown";
        await open(theme);
        const tracing = tracePath && r === 0;
        if (tracing)
          await browser.startTracing(page, { path: `${tracePath}.${theme}.json`, screenshots: false, categories: TRACE_CATEGORIES });
        if (layersFlag && r === 0) await printLayers(page, direction, interval);
        samples.get(theme)?.push(await holdAndTime(page, direction, interval, MEASURE_MS, WARM_MS));
        if (tracing) await browser.stopTracing();
      }
    }
    const floor = samples.get("grid");
    for (const theme of themes) {
      const runsOf = samples.get(theme) ?? [];
      const p95s = runsOf.map((s) => s.p95);
      const vsFloor =
        floor && theme !== "grid" && floor.length > 0
          ? `; floor (grid) p95 ${median(floor.map((s) => s.p95)).toFixed(1)} ms, dropped ${floor.map((s) => s.dropped).join(", ")}`
          : theme === "grid"
            ? " (the floor)"
            : "";
      console.log(
        `${`${theme} (${heldOf(theme)})`.padEnd(18)} p95 ${median(p95s).toFixed(1).padStart(5)} ms` +
          `  (runs ${p95s.map((p) => p.toFixed(1)).join(", ")}; median frame ${median(runsOf.map((s) => s.median)).toFixed(1)} ms;` +
          ` frames ${runsOf.map((s) => s.frames).join(", ")}; dropped ${runsOf.map((s) => s.dropped).join(", ")};` +
          ` ${runsOf[0]?.moves} repeats${vsFloor})`,
      );
    }
  } finally {
    await close();
  }
}
