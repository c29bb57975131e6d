// Typing in the library's search box over 20,000 games in Chromium at
// 1920×1080 against the real back end (the test bridge): for every keystroke,
// the time from its key-down to the list showing the new result and to the
// end of the next frame painted after that, with the p95 and the median over
// all keystrokes of all runs.
//
// The floor is the same keystrokes typed again in the same page: each term's
// result was computed when it was first typed and is kept, so the page only
// renders the same lists again from a result it already has. Each run types
// the words once fresh and once as the floor, in turns, on a page loaded anew.
//
//   node bench/run.mjs search [--runs N] [--sort name|last_played|playtime]
//                             [--view list|covers] [--dist DIR] [--trace FILE] [--profile FILE]
//                             [--style CSS]
//
// --dist serves the page from a build folder (`vite build --outDir DIR`)
// instead of the one embedded in the back end; --trace writes a Chromium
// performance trace of the first run, --profile a JavaScript CPU profile
// (.cpuprofile) of its fresh keystrokes; --style adds a style sheet to the
// page (to see what an effect costs).
import { writeFileSync } from "node:fs";
import type { Page, Route } from "playwright-core";
import { benchSession, median, QUIET_STAND_INS, serveDist, standIn } from "./page";

const N = 20_000;
const WORDS = ["Star", "Dark", "Iron", "Lost", "Neon", "Sky", "Deep", "Wild", "Red", "Ghost", "Royal", "Storm"];
const NOUNS = ["Quest", "Forge", "Tales", "Drift", "Siege", "Harbor", "Legends", "Frontier", "Arena", "Odyssey"];
// What is typed, one character at a time, each text cleared again after it.
const TYPED = ["star forge 12", "harbor", "neon odyssey 3", "lost tales"];

interface Keystroke {
  // From the key-down to the commit that shows the new count.
  update: number;
  // From the key-down to the start of the frame that paints that commit.
  frame: number;
  // From the key-down to the next paint after it, as the browser's Event
  // Timing reports it (in steps of 8 ms; a key-down under 16 ms is not
  // reported and counts as 16).
  paint: number;
}

// A typist's pace: one key-down every 150 ms at most.
const PACE_MS = 150;
// How long after the frame a key-down's Event Timing entry is awaited; one
// still missing then took less than 16 ms.
const ENTRY_WAIT_MS = 100;

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))] ?? 0;
};

// Installs the page's recorder: the key-down time of the search box, the
// moment the count line reads the expected number, the frame after it and the
// key-down's Event Timing entry.
async function installRecorder(page: Page): Promise<void> {
  await page.evaluate(
    ({ entryWait }) => {
      type Done = (k: { update: number; frame: number; paint: number }) => void;
      const rec = { expected: null as string | null, t0: 0, done: null as Done | null };
      const entries: { start: number; duration: number }[] = [];
      (window as unknown as { __qmSearch: typeof rec }).__qmSearch = rec;
      document.querySelector('input[aria-label="Search library"]')?.addEventListener(
        "keydown",
        (e) => {
          rec.t0 = e.timeStamp;
        },
        true,
      );
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.name === "keydown") entries.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "event", durationThreshold: 16 } as PerformanceObserverInit);
      // The count line is looked up anew on every change of the library tab,
      // in case the tab drew it again.
      const pane = document.querySelector('[data-pane="library"]');
      if (!pane) throw new Error("no library tab");
      const countText = () =>
        [...pane.querySelectorAll('[aria-live="polite"]')].find((e) => / of /.test(e.textContent ?? ""))?.textContent ?? null;
      new MutationObserver(() => {
        if (!rec.done || rec.expected == null || countText() !== rec.expected) return;
        const done = rec.done;
        const t0 = rec.t0;
        rec.done = null;
        const update = performance.now() - t0;
        requestAnimationFrame(() => {
          const frame = performance.now() - t0;
          const until = performance.now() + entryWait;
          const look = () => {
            const entry = entries.find((e) => Math.abs(e.start - t0) < 1);
            if (entry || performance.now() >= until) return done({ update, frame, paint: entry ? entry.duration : 16 });
            setTimeout(look, 10);
          };
          look();
        });
      }).observe(pane, { childList: true, characterData: true, subtree: true });
    },
    { entryWait: ENTRY_WAIT_MS },
  );
}

// Presses `key` in the search box and waits for the count line to read
// `expected`, the frame after it and the key-down's timing.
async function press(page: Page, key: string, expected: string): Promise<Keystroke> {
  await page.evaluate((expected) => {
    const w = window as unknown as {
      __qmSearch: { expected: string | null; done: unknown };
      __qmKeystroke: Promise<Keystroke>;
    };
    w.__qmKeystroke = new Promise<Keystroke>((resolve, reject) => {
      w.__qmSearch.expected = expected;
      w.__qmSearch.done = resolve;
      setTimeout(() => {
        const shown = [...document.querySelectorAll('[aria-live="polite"]')].map((e) => e.textContent).join(" | ");
        reject(new Error(`the count never read "${expected}" (it reads "${shown}")`));
      }, 10_000);
    });
  }, expected);
  const pressed = Date.now();
  await page.keyboard.press(key);
  const k = await page.evaluate(() => (window as unknown as { __qmKeystroke: Promise<Keystroke> }).__qmKeystroke);
  await page.waitForTimeout(Math.max(0, PACE_MS - (Date.now() - pressed)));
  return k;
}

export async function main(args: string[]): Promise<void> {
  const flag = (name: string) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const runs = Math.max(1, Number(flag("--runs") ?? 3));
  const sort = flag("--sort") ?? "name";
  const view = flag("--view") ?? "list";
  const dist = flag("--dist");
  const tracePath = flag("--trace");
  const profilePath = flag("--profile");
  const style = flag("--style");

  // mulberry32: names spread over every word, noun and number.
  let seed = 7;
  const rand = (n: number) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (((t ^ (t >>> 14)) >>> 0) % n);
  };
  const now = Math.floor(Date.now() / 1000);
  const games = Array.from({ length: N }, (_, i) => ({
    app_id: 100_000 + i,
    name: `${WORDS[rand(WORDS.length)]} ${NOUNS[rand(NOUNS.length)]} ${rand(40)}`,
    playtime_minutes: rand(5000),
    icon_url: null,
    last_played: rand(3) === 0 ? null : now - rand(900) * 3600,
  }));
  const countOf = (text: string) => {
    const term = text.trim().toLowerCase();
    return term ? games.filter((g) => g.name.toLowerCase().includes(term)).length : N;
  };
  const standIns: Record<string, unknown> = {
    ...QUIET_STAND_INS,
    library_get: { fetched_at: now, games },
    installed_games_get: games
      .filter((_, i) => i % 4 === 0)
      .map((g) => ({ app_id: g.app_id, name: g.name, fully_installed: true, state_flags: 4, size_bytes: 1024 ** 3, last_played: 0 })),
    battlenet_games_get: [],
    store_tags_get: [],
    app_metadata_get: { entries: [], needs_fetch: [] },
    download_estimate_get: { status: "ready", estimate_seconds: 3900, sample_count: 12, mbps: 183.44 },
    friends_playing_get: { games: [], friend_count: 0, hidden_friends: { count: 0, names: [] }, failed_friends: 0, fetched_at: now },
    steam_running_app_get: null,
    battlenet_running_get: null,
  };

  const { bridge, browser, close } = await benchSession({ home_active_tab: "library", library_view_mode: view, library_sort: sort });
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.route("https://cdn.akamai.steamstatic.com/**", (route: Route) => route.fulfill({ status: 404, body: "" }));
    if (dist) await serveDist(page, bridge.origin, dist);
    await standIn(page, standIns);

    // Types every text one character at a time, clearing it after each.
    const typeAll = async (): Promise<Keystroke[]> => {
      const out: Keystroke[] = [];
      for (const text of TYPED) {
        let typed = "";
        for (const ch of text) {
          const before = countOf(typed);
          typed += ch;
          const after = countOf(typed);
          // A keystroke that leaves the count as it was cannot be seen.
          if (after === before) {
            await page.keyboard.press(ch === " " ? "Space" : ch);
            await page.waitForTimeout(PACE_MS);
            continue;
          }
          out.push(await press(page, ch === " " ? "Space" : ch, `${after} of ${N}`));
        }
        await page.keyboard.press("Control+A");
        out.push(await press(page, "Backspace", `${N} of ${N}`));
      }
      return out;
    };

    const answer: Keystroke[] = [];
    const floor: Keystroke[] = [];
    for (let r = 0; r < runs; r++) {
      await page.goto(bridge.url);
      await page.getByText(`${N} of ${N}`).waitFor({ timeout: 60_000 });
      await page.locator('[role="list"][aria-label="Games"] [data-app-id]').first().waitFor();
      if (style) await page.addStyleTag({ content: style });
      await page.waitForTimeout(1500);
      await page.getByLabel("Search library").focus();
      await installRecorder(page);
      const tracing = tracePath && r === 0;
      if (tracing)
        await browser.startTracing(page, {
          path: tracePath,
          screenshots: false,
          categories: ["devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink.user_timing", "cc", "viz"],
        });
      const profiling = profilePath && r === 0 ? await page.context().newCDPSession(page) : null;
      if (profiling) {
        await profiling.send("Profiler.enable");
        await profiling.send("Profiler.setSamplingInterval", { interval: 200 });
        await profiling.send("Profiler.start");
      }
      answer.push(...(await typeAll()));
      if (profiling) {
        const { profile } = await profiling.send("Profiler.stop");
        writeFileSync(profilePath ?? "search.cpuprofile", JSON.stringify(profile));
        await profiling.detach();
      }
      floor.push(...(await typeAll()));
      if (tracing) await browser.stopTracing();
    }

    const line = (label: string, ks: Keystroke[]) => {
      const stat = (xs: number[]) =>
        `median ${median(xs).toFixed(1).padStart(5)}, p95 ${quantile(xs, 0.95).toFixed(1).padStart(5)}, max ${Math.max(...xs).toFixed(1).padStart(5)} ms`;
      const p = ks.map((k) => k.paint);
      const within = (limit: number) => `${Math.round((100 * p.filter((x) => x <= limit).length) / p.length)} %`;
      console.log(`${label} (${ks.length} keystrokes)`);
      console.log(`  key-down → next paint     ${stat(p)}   (within 16 ms: ${within(16)}, within 32 ms: ${within(32)})`);
      console.log(`  key-down → list updated   ${stat(ks.map((k) => k.update))}`);
      console.log(`  key-down → painting frame ${stat(ks.map((k) => k.frame))}`);
    };
    console.log(`library search, ${N} games, 1920×1080, ${view} view sorted by ${sort}, ${runs} runs of ${TYPED.length} texts`);
    line("answer", answer);
    line("floor", floor);
  } finally {
    await close();
  }
}
