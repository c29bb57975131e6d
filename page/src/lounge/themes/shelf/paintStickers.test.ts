import { describe, expect, it } from "vitest";
import { paintStickers } from "./paintStickers";
import type { Highlight } from "./stickers";

type Matrix = [number, number, number, number, number, number];
const times = ([a, b, c, d, e, f]: Matrix, [A, B, C, D, E, F]: Matrix): Matrix => [
  a * A + c * B,
  b * A + d * B,
  a * C + c * D,
  b * C + d * D,
  a * E + c * F + e,
  b * E + d * F + f,
];
const apply = ([a, b, c, d, e, f]: Matrix, x: number, y: number) => [a * x + c * y + e, b * x + d * y + f] as const;

interface Call {
  op: string;
  args: unknown[];
  m: Matrix;
}

// A 2D context that keeps its transform and records the drawing calls; text
// is 0.6 em wide per letter, with an ascent of 0.9 em and a descent of 0.25 em.
function recorder(start: Matrix) {
  const calls: Call[] = [];
  let m = start;
  const stack: Matrix[] = [];
  const record = (op: string) => (...args: unknown[]) => void calls.push({ op, args, m });
  const size = (font: string) => Number(/([\d.]+)px/.exec(font)?.[1]);
  const ctx = {
    font: "",
    save: () => void stack.push(m),
    restore: () => void (m = stack.pop() ?? m),
    translate: (x: number, y: number) => void (m = times(m, [1, 0, 0, 1, x, y])),
    rotate: (t: number) => void (m = times(m, [Math.cos(t), Math.sin(t), -Math.sin(t), Math.cos(t), 0, 0])),
    scale: (x: number, y: number) => void (m = times(m, [x, 0, 0, y, 0, 0])),
    getTransform: () => ({ a: m[0], b: m[1], c: m[2], d: m[3], e: m[4], f: m[5] }),
    measureText(text: string) {
      const s = size(ctx.font);
      return { width: 0.6 * s * text.length, fontBoundingBoxAscent: 0.9 * s, fontBoundingBoxDescent: 0.25 * s };
    },
    setLineDash: () => {},
    ...Object.fromEntries(["beginPath", "rect", "roundRect", "arc", "clip", "fill", "stroke", "fillText"].map((op) => [op, record(op)])),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

const COVER = { scale: 217, width: 201.81, height: 310.31, fontFamily: "sans-serif" };

describe("paintStickers", () => {
  it.each<[Highlight | null, boolean, string[]]>([
    ["update", true, ["UPDATE", "READY", "Installed"]],
    ["new", false, ["NEW RELEASE", "Rent me"]],
    ["staff", true, ["STAFF", "PICK", "Installed"]],
    [null, false, ["Rent me"]],
  ])("draws the %s sticker's lines in order, inside the cover box", (highlight, installed, lines) => {
    const { ctx, calls } = recorder([1, 0, 0, 1, 0, 0]);
    paintStickers(ctx, { ...COVER, highlight, installed });
    expect(calls.filter((c) => c.op === "fillText").map((c) => c.args[0])).toEqual(lines);
    const clip = calls.findIndex((c) => c.op === "clip");
    expect(calls[clip - 1]).toMatchObject({ op: "rect", args: [0, 0, COVER.width, COVER.height] });
    expect(calls.findIndex((c) => c.op === "fill" || c.op === "fillText")).toBeGreaterThan(clip);
  });

  it("puts the upright boxes' edges and baselines on device pixels", () => {
    // 1.5 device pixels to the px, the cover box's corner between pixels.
    const { ctx, calls } = recorder([1.5, 0, 0, 1.5, 10.3, 20.7]);
    paintStickers(ctx, { ...COVER, highlight: "update", installed: true });
    const whole = (v: number) => expect(Math.abs(v - Math.round(v))).toBeLessThan(1e-9);
    const boxes = calls.filter((c) => c.op === "roundRect");
    expect(boxes).toHaveLength(2);
    for (const { args, m } of boxes) {
      const [x, y, w, h] = args as [number, number, number, number];
      [...apply(m, x, y), ...apply(m, x + w, y + h)].forEach(whole);
    }
    const texts = calls.filter((c) => c.op === "fillText");
    for (const { args, m } of texts) whole(apply(m, args[1] as number, args[2] as number)[1]);
    // the two lines of the update box a line (1.05 em) apart, give or take a pixel
    const [first = NaN, second = NaN] = texts.map(({ args, m }) => apply(m, args[1] as number, args[2] as number)[1]);
    expect(Math.abs(second - first - 1.5 * 1.05 * 0.07 * 217)).toBeLessThanOrEqual(1);
  });
});
