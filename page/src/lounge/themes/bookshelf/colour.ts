// The colours of a book: a stable pick from a small table by app id, and the
// cloth colour taken from the cover picture.

// Cloth colours used when no cover colour is known.
export const CLOTH_PALETTE = ["#5e1f22", "#1f3350", "#24402f", "#6b4a2b", "#2b2b30", "#4a2342", "#7a5a1e"] as const;
export const GOLD = "#d8b766";
export const RIBBON = "#8e1c2b";
export const SPINE_TEXT = "#f5efe0";

// A well-mixed index in 0..m-1 for an integer n: n is taken as a 32-bit
// integer, mixed with one 32-bit multiply between two xor-shifts.
export function hashIndex(n: number, m: number): number {
  let x = n | 0;
  x = Math.imul(x ^ (x >>> 16), 73244475);
  x = x ^ (x >>> 16);
  return Math.abs(x) % m;
}

export function fallbackCloth(appId: number): string {
  return CLOTH_PALETTE[hashIndex(appId * 31 + 7, CLOTH_PALETTE.length)] ?? CLOTH_PALETTE[0];
}

// Which of the three gold band patterns a spine wears.
export function bandVariant(appId: number): 0 | 1 | 2 {
  return hashIndex(appId, 3) as 0 | 1 | 2;
}

export interface Hsl {
  h: number; // degrees, 0 <= h < 360
  s: number; // 0..1
  l: number; // 0..1
}

// r, g, b in 0..255.
export function rgbToHsl(r: number, g: number, b: number): Hsl {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === rn) h = ((gn - bn) / d) % 6;
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s: Math.min(1, s), l };
}

// Pixels in RGBA order, as a canvas hands them out.
export interface PixelData {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

export const SAMPLE_WIDTH = 24;
export const SAMPLE_HEIGHT = 36;

const BINS = 12;

// The cloth colour of a picture's pixels as a CSS hsl() text, or null when no
// pixel is opaque enough to count. The hue comes from the heaviest of twelve
// 30° hue bins of the vivid pixels when that bin is heavy enough, else from
// the plain average; the result is kept a dark, not too loud cloth.
export function dominantColour(pixels: PixelData): string | null {
  const { data } = pixels;
  const n = Math.min(pixels.width * pixels.height, Math.floor(data.length / 4));
  let counted = 0;
  let sumR = 0;
  let sumG = 0;
  let sumB = 0;
  const weight = new Float64Array(BINS);
  const binR = new Float64Array(BINS);
  const binG = new Float64Array(BINS);
  const binB = new Float64Array(BINS);
  for (let i = 0; i < n; i++) {
    const o = i * 4;
    const r = data[o] ?? 0;
    const g = data[o + 1] ?? 0;
    const b = data[o + 2] ?? 0;
    const a = data[o + 3] ?? 0;
    if (a < 128) continue;
    counted++;
    sumR += r;
    sumG += g;
    sumB += b;
    const { h, s, l } = rgbToHsl(r, g, b);
    if (s < 0.25 || l < 0.12 || l > 0.9) continue;
    const bin = Math.min(BINS - 1, Math.floor(h / 30));
    const w = s * (1 - Math.abs(2 * l - 1));
    weight[bin] = (weight[bin] ?? 0) + w;
    binR[bin] = (binR[bin] ?? 0) + r * w;
    binG[bin] = (binG[bin] ?? 0) + g * w;
    binB[bin] = (binB[bin] ?? 0) + b * w;
  }
  if (counted === 0) return null;
  let best = 0;
  for (let b = 1; b < BINS; b++) if ((weight[b] ?? 0) > (weight[best] ?? 0)) best = b;
  const bestWeight = weight[best] ?? 0;
  let r: number;
  let g: number;
  let b: number;
  if (bestWeight > 0.04 * counted) {
    r = (binR[best] ?? 0) / bestWeight;
    g = (binG[best] ?? 0) / bestWeight;
    b = (binB[best] ?? 0) / bestWeight;
  } else {
    r = sumR / counted;
    g = sumG / counted;
    b = sumB / counted;
  }
  const hsl = rgbToHsl(r, g, b);
  const s = Math.min(hsl.s, 0.7);
  const l = Math.min(0.3, Math.max(0.16, hsl.l * 0.6));
  return hslText(hsl.h, s, l);
}

export function hslText(h: number, s: number, l: number): string {
  const r1 = (v: number) => Math.round(v * 10) / 10;
  return `hsl(${r1(h)}, ${r1(s * 100)}%, ${r1(l * 100)}%)`;
}
