// The stickers of a case's cover painted onto a 2D canvas, laid out as
// CaseStickers lays them out in the page.
import { stickerFont } from "./CaseStickers";
import type { Highlight } from "./stickers";

// Palette colours of the stickers (sRGB).
const AMBER_400 = "#fcbb00";
const AMBER_950 = "#461901";
const RED_600 = "#e40014";
const YELLOW_300 = "#ffe02a";
const YELLOW_700 = "#a36100";
const YELLOW_950 = "#432004";
const EMERALD_500 = "#00bb7f";
const EMERALD_950 = "#002c22";
const SKY_300 = "#77d4ff";
const SKY_950 = "#052f4a";

// The page's line height and the stickers' tight one.
const LINE = 1.5;
const TIGHT = 1.05;

interface Shadow {
  y: number;
  blur: number;
  colour: string;
}
const STICKER_SHADOW: Shadow = { y: 2, blur: 4, colour: "rgba(0,0,0,0.45)" };
const LABEL_SHADOW: Shadow = { y: 1, blur: 3, colour: "rgba(0,0,0,0.4)" };

// Device pixels to a px of the current frame.
function deviceScale(ctx: CanvasRenderingContext2D): number {
  const m = ctx.getTransform();
  return Math.hypot(m.a, m.b);
}

// Canvas shadows are offset and blurred in device pixels, whatever the
// current transform: the offset, straight down in the sticker's own frame,
// goes through the transform.
function setShadow(ctx: CanvasRenderingContext2D, { y, blur, colour }: Shadow): void {
  const m = ctx.getTransform();
  ctx.shadowOffsetX = m.c * y;
  ctx.shadowOffsetY = m.d * y;
  ctx.shadowBlur = blur * deviceScale(ctx);
  ctx.shadowColor = colour;
}

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Coordinates moved to the nearest device pixel, as the page places boxes and
// lines of text. In a turned frame (see `turn`) the page does so before the
// turn, from the frame's origin, which stands on a pixel.
function pixels(ctx: CanvasRenderingContext2D): { x: (v: number) => number; y: (v: number) => number } {
  const m = ctx.getTransform();
  if (m.b !== 0 || m.c !== 0) {
    const k = deviceScale(ctx);
    const round = (v: number) => Math.round(v * k) / k;
    return { x: round, y: round };
  }
  return { x: (v) => (Math.round(m.a * v + m.e) - m.e) / m.a, y: (v) => (Math.round(m.d * v + m.f) - m.f) / m.d };
}

// A box with its edges on the nearest device pixels.
function snapped(ctx: CanvasRenderingContext2D, { x, y, w, h }: Rect): Rect {
  const p = pixels(ctx);
  return { x: p.x(x), y: p.y(y), w: p.x(x + w) - p.x(x), h: p.y(y + h) - p.y(y) };
}

// A filled rounded box with its shadow (the box snapped to pixels; the page
// lays out what is inside from the box as laid out, not as painted).
function box(ctx: CanvasRenderingContext2D, { x, y, w, h }: Rect, r: number, fill: string, shadow: Shadow): void {
  ctx.save();
  setShadow(ctx, shadow);
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
  ctx.fill();
  ctx.restore();
}

// A font of the stickers (and of the other texts of a case's picture).
export interface Type {
  family: string;
  weight: number;
  size: number;
}
export const fontOf = ({ family, weight, size }: Type, scale = 1) => `${weight} ${size * scale}px ${family}`;

// Where the baseline stands below the top of a line `lineHeight` high, as the
// page lays out a line in device pixels: the font's ascent and descent at its
// size in device pixels, rounded, and the leading split evenly with the upper
// half rounded down.
function baseline(ctx: CanvasRenderingContext2D, type: Type, lineHeight: number): number {
  const k = deviceScale(ctx);
  ctx.font = fontOf(type, k);
  const m = ctx.measureText("");
  const [ascent, descent] = [Math.round(m.fontBoundingBoxAscent), Math.round(m.fontBoundingBoxDescent)];
  return (Math.floor((lineHeight * k - ascent - descent) / 2) + ascent) / k;
}

// Lines of text, one below the other from `top`, each centred on `x` (the
// stickers' and the other texts of a case's picture).
export function centredLines(ctx: CanvasRenderingContext2D, lines: readonly string[], type: Type, x: number, top: number, lineHeight: number, colour: string): void {
  const down = baseline(ctx, type, lineHeight);
  const { y } = pixels(ctx);
  ctx.font = fontOf(type);
  ctx.fillStyle = colour;
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  lines.forEach((line, i) => ctx.fillText(line, x, y(top + i * lineHeight + down)));
}

// The width of the widest of `lines`.
function widest(ctx: CanvasRenderingContext2D, lines: readonly string[], type: Type): number {
  ctx.font = fontOf(type);
  return Math.max(...lines.map((l) => ctx.measureText(l).width));
}

// Borders thicker than a device pixel are drawn in whole device pixels.
function borderWidth(ctx: CanvasRenderingContext2D, width: number): number {
  const k = deviceScale(ctx);
  return width * k > 1 ? Math.floor(width * k) / k : width;
}

// Dash and gap of a dashed border `thickness` wide along a closed line
// `length` long, worked out in device pixels: parts of the thickness, the gap
// stretched or shrunk so that a whole number of dashes goes round the line
// (its length in whole pixels).
function dashes(ctx: CanvasRenderingContext2D, thickness: number, length: number): [number, number] {
  const k = deviceScale(ctx);
  const [t, l] = [thickness * k, Math.floor(length * k)];
  const [dash, gap] = t >= 3 ? [2 * t, t] : [3 * t, 2 * t];
  const fewer = Math.floor(l / (dash + gap));
  const gapWith = (n: number) => (l - n * dash) / n;
  const [a, b] = [gapWith(fewer), gapWith(fewer + 1)];
  return [dash / k, (b <= 0 || Math.abs(a - gap) < Math.abs(b - gap) ? a : b) / k];
}

// Saves the state and turns the canvas `deg` degrees for a box laid out at
// `r`, as the page turns a box: its top left corner moved to the nearest
// pixel becomes the origin, and it turns about its centre from there.
function turn(ctx: CanvasRenderingContext2D, r: Rect, deg: number): void {
  const { x, y } = snapped(ctx, r);
  ctx.save();
  ctx.translate(x + r.w / 2, y + r.h / 2);
  ctx.rotate((deg * Math.PI) / 180);
  ctx.translate(-r.w / 2, -r.h / 2);
}

export function paintStickers(
  ctx: CanvasRenderingContext2D,
  s: { highlight: Highlight | null; installed: boolean; scale: number; width: number; height: number; fontFamily: string },
): void {
  const { width: W, height: H } = s;
  const f = stickerFont(s.scale);
  const bold: Type = { family: s.fontFamily, weight: 700, size: f };
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, W, H);
  ctx.clip();

  if (s.highlight === "update") {
    // Two lines in a box at the top right corner.
    const lines = ["UPDATE", "READY"];
    const w = widest(ctx, lines, bold) + f;
    const r = { x: W - 0.04 * W - w, y: 0.03 * H, w, h: 2 * TIGHT * f + 0.5 * f };
    box(ctx, snapped(ctx, r), 0.4 * f, AMBER_400, STICKER_SHADOW);
    centredLines(ctx, lines, bold, r.x + r.w / 2, r.y + 0.25 * f, TIGHT * f, AMBER_950);
  } else if (s.highlight === "new") {
    // A band across the top left corner, turned about its centre; a text
    // too long for it would start at its left edge.
    const type = { ...bold, size: 0.85 * f };
    const [w, h] = [0.9 * W, (LINE + 0.4) * type.size];
    const text = ["NEW RELEASE"];
    const x = Math.max(w, widest(ctx, text, type)) / 2;
    turn(ctx, { x: -0.24 * W, y: 0.11 * H, w, h }, -45);
    box(ctx, snapped(ctx, { x: 0, y: 0, w, h }), 0, RED_600, STICKER_SHADOW);
    centredLines(ctx, text, type, x, 0.2 * type.size, LINE * type.size, "#ffffff");
    ctx.restore();
  } else if (s.highlight === "staff") {
    // A disc with a dashed rim at the top right corner, turned a little.
    const d = 0.34 * W;
    const t = borderWidth(ctx, 0.15 * f);
    turn(ctx, { x: W - 0.04 * W - d, y: 0.03 * H, w: d, h: d }, 12);
    const { w } = snapped(ctx, { x: 0, y: 0, w: d, h: d });
    ctx.save();
    setShadow(ctx, STICKER_SHADOW);
    ctx.fillStyle = YELLOW_300;
    ctx.beginPath();
    ctx.arc(w / 2, w / 2, w / 2, 0, 2 * Math.PI);
    ctx.fill();
    ctx.restore();
    // The rim's dashes start at the top and go clockwise.
    const r = w / 2 - t / 2;
    ctx.lineWidth = t;
    ctx.strokeStyle = YELLOW_700;
    ctx.setLineDash(dashes(ctx, t, 2 * Math.PI * r));
    ctx.beginPath();
    ctx.arc(w / 2, w / 2, r, -Math.PI / 2, 1.5 * Math.PI);
    ctx.stroke();
    centredLines(ctx, ["STAFF", "PICK"], bold, d / 2, d / 2 - TIGHT * f, TIGHT * f, YELLOW_950);
    ctx.restore();
  }

  // The label at the bottom left corner.
  const label = [s.installed ? "Installed" : "Rent me"];
  const semibold = { ...bold, weight: 600 };
  const h = (LINE + 0.3) * f;
  const r = { x: 0.04 * W, y: H - 0.03 * H - h, w: widest(ctx, label, semibold) + f, h };
  box(ctx, snapped(ctx, r), 0.35 * f, s.installed ? EMERALD_500 : SKY_300, LABEL_SHADOW);
  centredLines(ctx, label, semibold, r.x + r.w / 2, r.y + 0.15 * f, LINE * f, s.installed ? EMERALD_950 : SKY_950);
  ctx.restore();
}
