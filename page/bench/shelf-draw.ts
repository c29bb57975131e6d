// What the game shelf's scene alone costs Chromium's display compositor to
// draw, in software, at 1920×1080: an opaque backdrop sliding sideways with
// two shelves of cases of the shelf's own size, standing turned in the
// shelf's own pose, and nothing else (no React, no page around it). Two more
// scenes are drawn for comparison: each case drawn once into a picture of
// itself in the same pose ("pictures": the compositor then draws no layer
// in perspective), and the cases standing flat. Runs of the scenes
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

type Scene = "turned" | "pictures" | "flat";

function scene(kind: Scene): string {
  const g = shelfGeometry(WIDTH, AREA_HEIGHT, 5_000);
  const { caseWidth: w, caseHeight: h } = g;
  const cases: string[] = [];
  // The visible columns and one more on each side, as many as a frame of
  // the slide shows at once.
  for (let shelf = 0; shelf < SHELVES; shelf++)
    for (let column = -1; column <= g.visible + 1; column++) {
      const top = railTop(g, shelf) - g.caseLift - h;
      const pose = kind === "turned" ? `transform-origin:${w / 2}px ${h}px;transform:${casePose(false, w, h)};` : "";
      const hue = (column * 47 + shelf * 90) % 360;
      if (kind === "pictures") {
        cases.push(`<canvas data-picture data-hue="${hue}" data-title="Title ${column}" style="position:absolute;left:${columnLeft(g, column)}px;top:${top}px"></canvas>`);
        continue;
      }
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

// Draws each picture case once: the case painted flat, then laid onto its
// canvas in the turned pose a device-pixel column at a time, each column by
// the affine map that agrees with the pose's projection at its corners.
function paintPictures(a: { w: number; h: number; pose: string }) {
  const { w, h } = a;
  const m = new DOMMatrix(`translate(${w / 2}px, ${h}px) ${a.pose} translate(${-w / 2}px, ${-h}px)`);
  const project = (x: number, y: number) => {
    const p = m.transformPoint(new DOMPoint(x, y, 0, 1));
    return { x: p.x / p.w, y: p.y / p.w };
  };
  const corners = [project(0, 0), project(w, 0), project(0, h), project(w, h)];
  const minX = Math.floor(Math.min(...corners.map((c) => c.x)));
  const minY = Math.floor(Math.min(...corners.map((c) => c.y)));
  const maxX = Math.ceil(Math.max(...corners.map((c) => c.x)));
  const maxY = Math.ceil(Math.max(...corners.map((c) => c.y)));
  for (const canvas of document.querySelectorAll<HTMLCanvasElement>("canvas[data-picture]")) {
    const flat = document.createElement("canvas");
    flat.width = w;
    flat.height = h;
    const f = flat.getContext("2d") as CanvasRenderingContext2D;
    f.fillStyle = "#0e1014";
    f.beginPath();
    f.roundRect(0, 0, w, h, [0.03 * w]);
    f.fill();
    const hue = Number(canvas.dataset.hue);
    const grad = f.createLinearGradient(0, 0, w * 0.34, h * 0.94);
    grad.addColorStop(0, `hsl(${hue},55%,45%)`);
    grad.addColorStop(1, `hsl(${hue + 140},50%,22%)`);
    f.fillStyle = grad;
    f.fillRect(0.035 * w, 0.035 * w, w - 0.07 * w, h - 0.07 * w);
    f.fillStyle = "#fff";
    f.font = "600 22px sans-serif";
    f.fillText(canvas.dataset.title ?? "", 0.035 * w + 18, 0.035 * w + 40);
    canvas.width = maxX - minX;
    canvas.height = maxY - minY;
    canvas.style.marginLeft = `${minX}px`;
    canvas.style.marginTop = `${minY}px`;
    const c = canvas.getContext("2d") as CanvasRenderingContext2D;
    for (let x = 0; x < w; x++) {
      const p00 = project(x, 0);
      const p10 = project(x + 1, 0);
      const p01 = project(x, h);
      c.setTransform(p10.x - p00.x, p10.y - p00.y, (p01.x - p00.x) / h, (p01.y - p00.y) / h, p00.x - minX, p00.y - minY);
      // half a pixel more, so that the columns close up
      c.drawImage(flat, x, 0, Math.min(1.5, w - x), h, 0, 0, Math.min(1.5, w - x), h);
    }
  }
}

async function slide(browser: Browser, kind: Scene): Promise<Sample> {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
  try {
    await page.setContent(scene(kind));
    if (kind === "pictures") {
      const g = shelfGeometry(WIDTH, AREA_HEIGHT, 5_000);
      await page.evaluate(paintPictures, { w: g.caseWidth, h: g.caseHeight, pose: casePose(false, g.caseWidth, g.caseHeight) });
    }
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
    const results: Record<Scene, Sample[]> = { turned: [], pictures: [], flat: [] };
    for (let r = 0; r < runs; r++) for (const kind of Object.keys(results) as Scene[]) results[kind].push(await slide(browser, kind));
    for (const [name, samples] of Object.entries(results)) {
      const draws = samples.map((s) => s.draws);
      const gaps = samples.map((s) => s.gaps);
      console.log(
        `${name.padEnd(8)} draw of a frame: median ${median(draws.map(median)).toFixed(1)} ms, p95 ${median(draws.map(p95)).toFixed(1)} ms` +
          ` (runs ${draws.map((d) => median(d).toFixed(1)).join(", ")});` +
          ` frame gaps: median ${median(gaps.map(median)).toFixed(1)} ms, p95 ${median(gaps.map(p95)).toFixed(1)} ms`,
      );
    }
  } finally {
    await browser.close();
  }
}
