import { describe, expect, it } from "vitest";
import { CLOTH_PALETTE, bandVariant, dominantColour, fallbackCloth, hashIndex, SAMPLE_HEIGHT, SAMPLE_WIDTH } from "./colour";

describe("hashIndex", () => {
  // Expected values from an independent 32-bit model of the mix.
  it.each([
    [0, 3, 0],
    [2, 3, 1],
    [10, 3, 1],
    [1091500, 3, 2],
    [1245620, 3, 2],
    [570, 7, 1],
    [730 * 31 + 7, 7, 3],
    [1245620 * 31 + 7, 7, 6],
    [-5, 7, 6],
    [-1, 3, 1],
    [-1073741823, 3, 1],
    [2147483647, 7, 0],
    [-2147483648, 7, 6],
    // Beyond 32 bits the number wraps as a 32-bit integer would.
    [4294968026, 3, 0],
    [-30617283944, 7, 0],
  ])("hashIndex(%d, %d) = %d", (n, m, expected) => {
    expect(hashIndex(n, m)).toBe(expected);
  });

  it("picks the fallback cloth and the band variant from the app id", () => {
    expect(fallbackCloth(730)).toBe(CLOTH_PALETTE[3]);
    expect(fallbackCloth(-987654321)).toBe(CLOTH_PALETTE[hashIndex(-987654321 * 31 + 7, 7)]);
    expect(bandVariant(1091500)).toBe(2);
    expect(bandVariant(2)).toBe(1);
  });
});

type Px = [number, number, number, number];

// A 24 x 36 sample whose first `counts[i]` pixels are `colours[i]` in turn,
// the rest `rest`.
function sample(parts: [Px, number][], rest: Px): { data: Uint8ClampedArray; width: number; height: number } {
  const n = SAMPLE_WIDTH * SAMPLE_HEIGHT;
  const data = new Uint8ClampedArray(n * 4);
  let i = 0;
  for (const [px, count] of parts) for (let k = 0; k < count; k++, i++) data.set(px, i * 4);
  for (; i < n; i++) data.set(rest, i * 4);
  return { data, width: SAMPLE_WIDTH, height: SAMPLE_HEIGHT };
}

const RED: Px = [255, 0, 0, 255];
const BLUE: Px = [0, 0, 255, 255];
const GREY: Px = [128, 128, 128, 255];
const CLEAR: Px = [0, 0, 0, 0];

describe("dominantColour", () => {
  it.each<[string, { data: Uint8ClampedArray; width: number; height: number }, string | null]>([
    // A vivid colour: its own hue, the saturation capped at 0.7 and the
    // lightness 0.5 x 0.6 = 0.3.
    ["pure red", sample([], RED), "hsl(0, 70%, 30%)"],
    ["pure blue", sample([], BLUE), "hsl(240, 70%, 30%)"],
    // No vivid pixel: the plain average, made darker.
    ["grey", sample([], GREY), "hsl(0, 0%, 30%)"],
    // Black and white average to a lightness clamped to the range 0.16-0.3.
    ["black", sample([], [0, 0, 0, 255]), "hsl(0, 0%, 16%)"],
    ["white", sample([], [255, 255, 255, 255]), "hsl(0, 0%, 30%)"],
    // 864 pixels: the blue bin must weigh more than 4 % of them (34.56).
    ["34 blue pixels in grey: average", sample([[BLUE, 34]], GREY), "hsl(240, 4%, 30%)"],
    ["35 blue pixels in grey: blue", sample([[BLUE, 35]], GREY), "hsl(240, 70%, 30%)"],
    // Pixels with alpha under 128 count for nothing.
    ["transparent red over opaque grey", sample([[[255, 0, 0, 127], 800]], GREY), "hsl(0, 0%, 30%)"],
    ["alpha 128 counts", sample([[[255, 0, 0, 128], 800]], GREY), "hsl(0, 70%, 30%)"],
    ["nothing opaque", sample([], CLEAR), null],
  ])("%s", (_name, pixels, expected) => {
    expect(dominantColour(pixels)).toBe(expected);
  });

  it("weights the bin by saturation and lightness and skips dull, dark and light pixels", () => {
    // 300 dark red pixels (lightness 0.1) stay out of the bins; 100 mid
    // orange pixels fill the 30-60° bin, which wins over an average pulled
    // towards the dark reds.
    const out = dominantColour(sample([[[51, 0, 0, 255], 300], [[255, 128, 0, 255], 100]], [20, 20, 20, 255]));
    expect(out).toBe("hsl(30.1, 70%, 30%)");
    // Pale pixels (lightness over 0.9) and dull ones (saturation under 0.25)
    // give no hue: the average of pale pink and grey decides.
    expect(dominantColour(sample([[[255, 235, 235, 255], 432]], [150, 140, 140, 255]))).toMatch(/^hsl\(0, [\d.]+%, 30%\)$/);
  });

  it("mixes the colours of the heaviest bin by their weights", () => {
    // Two reds in bin 0: full red (weight 1) and a pale red (weight smaller),
    // mean lies between them with hue 0.
    const out = dominantColour(sample([[RED, 400], [[255, 128, 128, 255], 464]], GREY));
    expect(out).toMatch(/^hsl\(0, 70%, 30%\)$/);
  });
});
