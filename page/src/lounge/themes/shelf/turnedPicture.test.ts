import { describe, expect, it } from "vitest";
import { drawTurned, projectedBox, type Point } from "./turnedPicture";

// The shelf's resting pose for a case of 217 × 325.47 px about the middle of
// its bottom edge, as the browser computes it (perspective 1000 px, turned
// 32° about the vertical axis and 4° forward), written out so that the test
// needs no DOMMatrix.
const M = [0.848048, 0, -0.529919, 0.000529919, -0.0369653, 0.997564, -0.0591568, 5.91568e-5];
const ORIGIN = { x: 108.49, y: 325.47 };
function turned(x: number, y: number): Point {
  const [a, b, , d, e, f, , h] = M as [number, number, number, number, number, number, number, number];
  const u = x - ORIGIN.x;
  const v = y - ORIGIN.y;
  const w = d * u + h * v + 1;
  return { x: (a * u + e * v) / w + ORIGIN.x, y: (b * u + f * v) / w + ORIGIN.y };
}

// A context that keeps, for each image drawn, its source rectangle and the
// transform it was drawn with.
function recorder() {
  let t = [1, 0, 0, 1, 0, 0];
  const draws: { src: [number, number, number, number]; t: number[] }[] = [];
  const ctx = {
    setTransform: (...m: number[]) => (t = m),
    drawImage: (_img: unknown, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number) => {
      expect([dx, dy, dw, dh]).toEqual([0, 0, sw, sh]);
      draws.push({ src: [sx, sy, sw, sh], t });
    },
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, draws };
}

const apply = (t: number[], x: number, y: number): Point => ({
  x: (t[0] ?? 0) * x + (t[2] ?? 0) * y + (t[4] ?? 0),
  y: (t[1] ?? 0) * x + (t[3] ?? 0) * y + (t[5] ?? 0),
});

describe("drawTurned", () => {
  const left = -22.6;
  const cases = [
    { name: "turned, one device pixel per px", project: turned, scale: 1, tolerance: 0.25 },
    { name: "turned, two device pixels per px", project: turned, scale: 2, tolerance: 0.25 },
    { name: "an affine map is met exactly", project: (x: number, y: number) => ({ x: 2 * x + 0.5 * y + 3, y: -x + 3 * y + 1 }), scale: 1, tolerance: 1e-9 },
  ];
  it.each(cases)("lays every point of the picture where the projection puts it: $name", ({ project, scale, tolerance }) => {
    const flat = { width: Math.ceil((217 - left) * scale), height: Math.ceil(325.47 * scale) };
    const box = projectedBox(project, left, 217, 325.47);
    const { ctx, draws } = recorder();
    drawTurned(ctx, flat as unknown as HTMLCanvasElement, project, left, box, scale);
    let worst = 0;
    for (const { src, t } of draws) {
      const [sx, sy, sw, sh] = src;
      // points across the tile, in its own device pixels
      for (const [u, v] of [[0, 0], [sw, 0], [0, sh], [sw, sh], [sw / 2, sh / 2]] as const) {
        const onCanvas = apply(t, u, v);
        const want = project(left + (sx + u) / scale, (sy + v) / scale);
        worst = Math.max(worst, Math.hypot(onCanvas.x / scale + box.x - want.x, onCanvas.y / scale + box.y - want.y));
      }
    }
    expect(worst).toBeLessThan(tolerance);
  });

  it("covers the picture, each tile reaching a pixel into the next", () => {
    const flat = { width: 240, height: 326 };
    const { ctx, draws } = recorder();
    drawTurned(ctx, flat as unknown as HTMLCanvasElement, turned, left, { x: 0, y: 0 }, 1);
    const covered = new Uint8Array(flat.width * flat.height);
    for (const { src } of draws) {
      const [sx, sy, sw, sh] = src;
      expect(sx + sw).toBeLessThanOrEqual(flat.width);
      expect(sy + sh).toBeLessThanOrEqual(flat.height);
      for (let y = sy; y < sy + sh; y++) for (let x = sx; x < sx + sw; x++) covered[y * flat.width + x] = 1;
      // a tile short of the picture's edge reaches into the next one
      const next = draws.find((d) => d.src[1] === sy && d.src[0] > sx);
      if (next) expect(sx + sw).toBe(next.src[0] + 1);
    }
    expect(covered.every((c) => c === 1)).toBe(true);
  });
});
