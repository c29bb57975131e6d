import { describe, expect, it } from "vitest";
import { easeOut } from "./easing";
import { SLIDE_STEPS_PER_SECOND, easeOutTime, slideAt, slideStops } from "./slide";

describe("whole-pixel slide", () => {
  // CSS's ease-out, cubic-bezier(0, 0, 0.58, 1), sampled densely along its
  // parameter: the progress at the sample nearest to time t.
  const reference = (t: number) => {
    let best = { dt: Infinity, y: 0 };
    for (let i = 0; i <= 200_000; i++) {
      const s = i / 200_000;
      const x = 3 * 0.58 * s * s * (1 - s) + s ** 3;
      const y = 3 * s * s * (1 - s) + s ** 3;
      if (Math.abs(x - t) < best.dt) best = { dt: Math.abs(x - t), y };
    }
    return best.y;
  };

  it.each([0.1, 0.25, 0.5, 0.8, 0.95])("eases out as CSS does at t = %s", (t) => {
    expect(easeOut(t)).toBeCloseTo(reference(t), 4);
    expect(easeOutTime(easeOut(t))).toBeCloseTo(t, 9);
  });

  it.each([
    ["one column right", 0, -247.4],
    ["on from a column", -247.4, -494.8],
    ["back to the start", -742.2, 0],
    ["less than a pixel", 10.2, 10.9],
    ["nowhere", 5, 5],
  ])("%s: whole pixels between the ends, each from when it is reached", (_name, from, to) => {
    const stops = slideStops(from, to, 300);
    expect(stops[0]).toEqual({ offset: 0, x: from });
    expect(stops.at(-1)).toEqual({ offset: 1, x: to });
    // at most one stop per step
    expect(stops.length).toBeLessThanOrEqual((300 * SLIDE_STEPS_PER_SECOND) / 1000 + 1);
    const inner = stops.slice(1, -1);
    for (const [i, stop] of inner.entries()) {
      expect(Number.isInteger(stop.x)).toBe(true);
      expect((stop.x - from) * (to - stop.x)).toBeGreaterThan(0);
      const before = stops[i] as { offset: number; x: number };
      expect(stop.offset).toBeGreaterThan(before.offset);
      expect(Math.abs(stop.x - to)).toBeLessThan(Math.abs(before.x - to));
      // the pixel the ease-out has reached: never ahead of it, less than one behind
      const eased = from + (to - from) * easeOut(stop.offset);
      expect(Math.abs(stop.x - from)).toBeLessThanOrEqual(Math.abs(eased - from) + 1e-9);
      expect(Math.abs(eased - stop.x)).toBeLessThan(1);
    }
    // what shows at any time is the last stop reached
    for (let k = 0; k <= 600; k++) {
      const t = k / 600;
      const shown = [...stops].reverse().find((stop) => stop.offset <= t) as { x: number };
      expect(slideAt(from, to, 300, t)).toBe(shown.x);
    }
  });
});
