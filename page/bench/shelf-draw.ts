// What the game shelf's scene alone costs Chromium's display compositor to
// draw, in software, at 1920×1080: an opaque backdrop sliding sideways with
// two shelves of cases of the shelf's own size, standing turned in the
// shelf's own pose as live layers, and nothing else (no React, no page around
// it). The same scene with the cases standing flat, as the shelf's pictures
// of resting cases are drawn, is drawn for comparison. Runs of the two
// alternate, since this machine's speed drifts within minutes.
//
//   node bench/run.mjs shelf-draw [--runs N]
//
// Prints, per scene, the median and p95 of the time the display compositor
// took to draw a frame (DirectRenderer::DrawFrame) and of the gaps between
// animation frames while the strip slides. A draw over 16.7 ms misses a
// frame at 60 Hz whatever the page does.
import type { Browser } from "playwright-core";
import { launchBrowser } from "../e2e/support";
import { casePose } from "../src/lounge/themes/shelf/caseShape";
import { columnLeft, railTop, shelfGeometry, SHELVES } from "../src/lounge/themes/shelf/geometry";
import { median } from "./page";

const WIDTH = 1920;
const HEIGHT = 1080;
// The shelf view's area in the Lounge at 1920×1080 (the window less the
// header and the hint bar).
const AREA_HEIGHT = 918;
const SLIDE_MS = 4_000;

function scene(turned: boolean): string {
  const g = shelfGeometry(WIDTH, AREA_HEIGHT, 5_000);
  const { caseWidth: w, caseHeight: h } = g;
  const cases: string[] = [];
  // The visible columns and one more on each side, as many as a frame of
  // the slide shows at once.
  for (let shelf = 0; shelf < SHELVES; shelf++)
    for (let column = -1; column <= g.visible + 1; column++) {
      const top = railTop(g, shelf) - g.caseLift - h;
      const pose = turned ? `transform-origin:${w / 2}px ${h}px;transform:${casePose(false, w, h)};` : "";
      const hue = (column * 47 + shelf * 90) % 360;
      cases.push(
        `<div style="position:absolute;left:${columnLeft(g, column)}px;top:${top}px;width:${w}px;height:${h}px;${pose}">` +
          `<div style="position:absolute;inset:0;border-radius:3%;background:#0e1014">` +
          `<div style="position:absolute;inset:${0.035 * w}px;background:linear-gradient(160deg,hsl(${hue},55%,45%),hsl(${hue + 140},50%,22%));` +
          `color:#fff;font:600 22px sans-serif;padding:18px">Title ${column}</div></div></div>`,
      );
    }
  return (
    `<body style="margin:0;overflow:hidden;background:#0b0c0e">` +
    `<div id="strip" style="position:absolute;left:0;top:${HEIGHT - AREA_HEIGHT - 60}px;width:${3 * WIDTH}px;height:${AREA_HEIGHT}px;will-change:transform;` +
    `background:repeating-linear-gradient(90deg,#2b2e33 0 6px,#33363c 6px 24px)">${cases.join("")}</div></body>`
  );
}

interface Sample {
  draws: number[];
  gaps: number[];
}

async function slide(browser: Browser, turned: boolean): Promise<Sample> {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
  try {
    await page.setContent(scene(turned));
    await page.waitForTimeout(500);
    await browser.startTracing(page, { categories: ["viz"] });
    // Whole-pixel steps at the speed of a held pad (a column of ~250 px every 110 ms).
    const gaps = await page.evaluate(
      (ms) =>
        new Promise<number[]>((done) => {
          const strip = document.getElementById("strip") as HTMLElement;
          const gaps: number[] = [];
          const start = performance.now();
          let last = start;
          const step = (t: number) => {
            gaps.push(t - last);
            last = t;
            strip.style.transform = `translateX(${-Math.round(((t - start) * 2.25) % 1920)}px)`;
            if (t - start < ms) requestAnimationFrame(step);
            else done(gaps.slice(2));
          };
          requestAnimationFrame(step);
        }),
      SLIDE_MS,
    );
    const trace = JSON.parse((await browser.stopTracing()).toString()) as {
      traceEvents: { name: string; ph: string; dur?: number }[];
    };
    const draws = trace.traceEvents
      .filter((e) => e.name === "DirectRenderer::DrawFrame" && e.ph === "X" && e.dur !== undefined)
      .map((e) => (e.dur ?? 0) / 1000);
    return { draws, gaps };
  } finally {
    await page.close();
  }
}

function p95(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0;
}

export async function main(args: string[]): Promise<void> {
  const i = args.indexOf("--runs");
  const runs = Math.max(1, Number(i >= 0 ? args[i + 1] : 3));
  const g = shelfGeometry(WIDTH, AREA_HEIGHT, 5_000);
  console.log(
    `Game shelf scene alone, ${WIDTH}×${HEIGHT}, cases ${g.caseWidth.toFixed(0)}×${g.caseHeight.toFixed(0)} px, ` +
      `${2 * (g.visible + 3)} cases, sliding ${SLIDE_MS / 1000} s, ${runs} runs each (alternating)`,
  );
  const browser = await launchBrowser();
  try {
    const results: Record<"turned" | "flat", Sample[]> = { turned: [], flat: [] };
    for (let r = 0; r < runs; r++) {
      results.turned.push(await slide(browser, true));
      results.flat.push(await slide(browser, false));
    }
    for (const [name, samples] of Object.entries(results)) {
      const draws = samples.map((s) => s.draws);
      const gaps = samples.map((s) => s.gaps);
      console.log(
        `${name.padEnd(7)} draw of a frame: median ${median(draws.map(median)).toFixed(1)} ms, p95 ${median(draws.map(p95)).toFixed(1)} ms` +
          ` (runs ${draws.map((d) => median(d).toFixed(1)).join(", ")});` +
          ` frame gaps: median ${median(gaps.map(median)).toFixed(1)} ms, p95 ${median(gaps.map(p95)).toFixed(1)} ms`,
      );
    }
  } finally {
    await browser.close();
  }
}
