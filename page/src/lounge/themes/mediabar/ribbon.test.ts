import { describe, expect, it, vi } from "vitest";
import { ColourCache, RIBBONS, drawBackdrop, ribbonBand, ribbonEdge, sampleXs, type Ctx, type Ribbon } from "./ribbon";

describe("ribbon edge", () => {
  it.each([
    // x, w, h, t, ribbon, offset, expected
    [0, 1000, 500, 0, 0, 0, 310],
    [250, 1000, 500, 0, 0, 0, 310 + 30 * Math.sin(0.4 * Math.PI) + 18 * Math.sin(0.2 * Math.PI)],
    [0, 1000, 500, 2, 1, 0, 310 + 22.5 * Math.sin(2 * -0.13 * 2 + 1.7) + 13.5 * Math.sin(0.13 * 2 + 1.7)],
    [500, 1000, 500, 1, 2, 10, 320 + 17.5 * Math.sin(1.55 * Math.PI + 0.44 + 3.4) + 10.5 * Math.sin(0.775 * Math.PI - 0.22 + 3.4)],
  ])("y(%d) on %dx%d at %ds for ribbon %d with offset %d", (x, w, h, t, r, offset, expected) => {
    expect(ribbonEdge(x, w, h, t, RIBBONS[r] ?? RIBBONS[0] as Ribbon, offset)).toBeCloseTo(expected, 9);
  });

  it("has the three ribbons' parameters", () => {
    expect(RIBBONS.map((r) => [r.amplitude, r.frequency, r.speed, r.phase, r.alpha])).toEqual([
      [0.06, 1.6, 0.18, 0, 0.18],
      [0.045, 2.3, -0.13, 1.7, 0.12],
      [0.035, 3.1, 0.22, 3.4, 0.09],
    ]);
  });

  it("samples every 8 px and ends on the right border", () => {
    expect(sampleXs(20)).toEqual([0, 8, 16, 20]);
    expect(sampleXs(16)).toEqual([0, 8, 16]);
  });
});

describe("ribbon band", () => {
  it("holds both edges of every ribbon, stroke included, at any time", () => {
    const [w, h] = [1920, 1080];
    const band = ribbonBand(h);
    expect(band.top).toBeGreaterThan(0.5 * h);
    expect(band.bottom).toBeLessThan(0.8 * h);
    let top = h;
    let bottom = 0;
    for (let t = 0; t < 120; t += 0.37) {
      for (const r of RIBBONS) {
        for (const x of sampleXs(w)) {
          top = Math.min(top, ribbonEdge(x, w, h, t, r, 0));
          bottom = Math.max(bottom, ribbonEdge(x, w, h, t, r, 0.9 * h * r.amplitude));
        }
      }
    }
    expect(top - 0.6).toBeGreaterThanOrEqual(band.top);
    expect(bottom + 0.6).toBeLessThanOrEqual(band.bottom);
  });
});

describe("backdrop drawing", () => {
  it("fills the gradient, then each ribbon band at its alpha and strokes its upper edge at 2.5 × alpha", () => {
    const log: string[] = [];
    const stops: [number, string][] = [];
    const ctx = {
      createLinearGradient: (x0: number, y0: number, x1: number, y1: number) => {
        log.push(`gradient ${x0},${y0} → ${x1},${y1}`);
        return { addColorStop: (o: number, c: string) => stops.push([o, c]) };
      },
      fillRect: (x: number, y: number, w: number, h: number) => log.push(`fillRect ${x},${y},${w},${h}`),
      beginPath: () => {},
      moveTo: () => {},
      lineTo: () => {},
      closePath: () => {},
      fill() {
        log.push(`fill ${(this as Ctx).globalAlpha.toFixed(3)} ${String((this as Ctx).fillStyle)}`);
      },
      stroke() {
        log.push(`stroke ${(this as Ctx).globalAlpha.toFixed(3)} ${(this as Ctx).lineWidth}`);
      },
      fillStyle: "",
      strokeStyle: "",
      lineWidth: 1,
      globalAlpha: 1,
    } as unknown as Ctx;
    drawBackdrop(ctx, 800, 400, 0, { top: "#111", bottom: "#222", ribbon: "#bae6fd" });
    expect(stops).toEqual([
      [0, "#111"],
      [1, "#222"],
    ]);
    expect(log).toEqual([
      "gradient 0,0 → 800,400",
      "fillRect 0,0,800,400",
      "fill 0.180 #bae6fd",
      "stroke 0.450 1.2",
      "fill 0.120 #bae6fd",
      "stroke 0.300 1.2",
      "fill 0.090 #bae6fd",
      "stroke 0.225 1.2",
    ]);
  });

  it("with a band paints the gradient only over that strip", () => {
    const rects: number[][] = [];
    const ctx = {
      createLinearGradient: () => ({ addColorStop: () => {} }),
      fillRect: (...r: number[]) => rects.push(r),
      beginPath: () => {},
      moveTo: () => {},
      lineTo: () => {},
      closePath: () => {},
      fill: () => {},
      stroke: () => {},
    } as unknown as Ctx;
    drawBackdrop(ctx, 800, 400, 1, { top: "a", bottom: "b", ribbon: "c" }, { top: 200, bottom: 320 });
    expect(rects).toEqual([[0, 200, 800, 120]]);
  });

  it("re-reads the colours at most once per second", () => {
    const read = vi.fn(() => ({ top: "a", bottom: "b", ribbon: "c" }));
    const cache = new ColourCache(read);
    for (const t of [0, 16, 500, 999]) cache.get(t);
    expect(read).toHaveBeenCalledTimes(1);
    cache.get(1000);
    cache.get(1500);
    expect(read).toHaveBeenCalledTimes(2);
  });
});
