// A game case drawn flat onto a canvas, as GameCase lays it out: the spine
// narrowed beside the front, the front's border, the cover, its stickers and
// the gloss. The picture is then laid into the turned pose (turnedPicture.ts).
import type { CoverShown } from "../../ui/CoverArt";
import { CASE_DEPTH, COVER_INSET, SPINE_SQUEEZE, captionLift } from "./caseShape";
import { centredLines, fontOf, paintStickers, type Type } from "./paintStickers";
import type { Highlight } from "./stickers";

// What the page's styles give the case: its fonts, font size and the colours
// of the letter cover.
export interface CaseStyle {
  bodyFont: string;
  displayFont: string;
  fontSize: number;
  canvasTop: string;
  canvasBottom: string;
}

export interface CaseLook {
  name: string;
  width: number;
  height: number;
  cover: CoverShown;
  highlight: Highlight | null;
  installed: boolean;
  style: CaseStyle;
}

// How wide the narrowed spine stands beside the front.
export const spineWidth = (width: number) => CASE_DEPTH * width * SPINE_SQUEEZE;

type Ctx = CanvasRenderingContext2D;

// A CSS linear gradient of `angle` degrees over the box, with its stops.
function cssGradient(ctx: Ctx, angle: number, x: number, y: number, w: number, h: number, stops: [number, string][]) {
  const a = (angle * Math.PI) / 180;
  const dx = Math.sin(a);
  const dy = -Math.cos(a);
  const half = (Math.abs(w * dx) + Math.abs(h * dy)) / 2;
  const cx = x + w / 2;
  const cy = y + h / 2;
  const g = ctx.createLinearGradient(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  for (const [at, colour] of stops) g.addColorStop(at, colour);
  return g;
}

// The text cut with an ellipsis to fit `width`, as `text-overflow: ellipsis`.
function fitted(ctx: Ctx, text: string, width: number): string {
  if (ctx.measureText(text).width <= width) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (ctx.measureText(`${text.slice(0, mid)}…`).width <= width) lo = mid;
    else hi = mid - 1;
  }
  return `${text.slice(0, lo)}…`;
}

// Draws `img` into the box as `object-fit` would (cover or contain).
function drawFitted(ctx: Ctx, img: HTMLImageElement, fit: "cover" | "contain", x: number, y: number, w: number, h: number) {
  const iw = img.naturalWidth;
  const ih = img.naturalHeight;
  if (iw === 0 || ih === 0) return;
  const s = fit === "cover" ? Math.max(w / iw, h / ih) : Math.min(w / iw, h / ih);
  ctx.drawImage(img, x + (w - iw * s) / 2, y + (h - ih * s) / 2, iw * s, ih * s);
}

// Two canvases drawn on again for each case: the flat case, and the spine's
// picture before its blur. A picture is used up before the next is drawn.
const scratch: HTMLCanvasElement[] = [];

// Scratch canvas `n`, cleared to w × h CSS px at `scale`, its context scaled
// to CSS px.
function surface(n: number, w: number, h: number, scale: number): [HTMLCanvasElement, Ctx] | null {
  const canvas = (scratch[n] ??= document.createElement("canvas"));
  // (setting the size clears the canvas and its context's state)
  canvas.width = Math.max(1, Math.ceil(w * scale));
  canvas.height = Math.max(1, Math.ceil(h * scale));
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.scale(scale, scale);
  return [canvas, ctx];
}

// The spine at its full depth: the name running down over a blurred,
// enlarged copy of the cover.
function paintSpine(ctx: Ctx, look: CaseLook, scale: number) {
  const { width: w, height: h } = look;
  const depth = CASE_DEPTH * w;
  ctx.fillStyle = cssGradient(ctx, 90, 0, 0, depth, h, [
    [0, "#0c0d10"],
    [0.45, "#23262c"],
    [1, "#0c0d10"],
  ]);
  ctx.fillRect(0, 0, depth, h);
  if (look.cover.kind === "image") {
    // The cover three times enlarged and centred, cut to the spine, then
    // blurred: its edges fade like the page's filtered box.
    const art = surface(1, depth, h, scale);
    if (art) {
      art[1].drawImage(look.cover.img, (depth - 3 * w) / 2, -1.5 * w, 3 * w, 4.5 * w);
      ctx.save();
      ctx.filter = "blur(3px) saturate(1.6) brightness(0.8)";
      ctx.drawImage(art[0], 0, 0, depth, h);
      ctx.restore();
    }
  }
  // The name, turned to run down the spine, centred and cut to its length.
  const size = Math.max(7, w * 0.085);
  ctx.save();
  const type: Type = { family: look.style.bodyFont, weight: 600, size };
  const lineHeight = 1.5 * size;
  ctx.font = fontOf(type);
  const name = fitted(ctx, look.name, h);
  ctx.translate(depth / 2 + lineHeight / 2, h / 2);
  ctx.rotate(Math.PI / 2);
  ctx.shadowColor = "rgba(0,0,0,0.9)";
  ctx.shadowOffsetY = scale;
  ctx.shadowBlur = 3 * scale;
  centredLines(ctx, [name], type, 0, 0, lineHeight, "#ffffff");
  ctx.restore();
}

// The cover in the box from (x, y), w × h.
function paintCover(ctx: Ctx, look: CaseLook, x: number, y: number, w: number, h: number) {
  const { cover, style } = look;
  if (cover.kind === "letter") {
    ctx.fillStyle = cssGradient(ctx, 180, x, y, w, h, [
      [0, style.canvasTop],
      [1, style.canvasBottom],
    ]);
    ctx.fillRect(x, y, w, h);
    const type: Type = { family: style.displayFont, weight: 600, size: 3 * style.fontSize };
    const lineHeight = 1.5 * type.size;
    centredLines(ctx, [cover.letter], type, x + w / 2, y + (h - lineHeight) / 2, lineHeight, "rgba(255,255,255,0.85)");
    return;
  }
  if (!cover.wide) {
    drawFitted(ctx, cover.img, "cover", x, y, w, h);
    return;
  }
  // A landscape picture whole, over a blurred, darkened copy 10 % larger,
  // with the name as a caption above the bottom stickers.
  ctx.save();
  ctx.filter = "blur(16px) brightness(0.75)";
  drawFitted(ctx, cover.img, "cover", x - 0.05 * w, y - 0.05 * h, 1.1 * w, 1.1 * h);
  ctx.restore();
  drawFitted(ctx, cover.img, "contain", x, y, w, h);
  const size = 0.8 * style.fontSize;
  const lineHeight = 1.5 * size;
  const bottomPad = 6 + captionLift(look.width, look.height);
  const boxHeight = 16 + lineHeight + bottomPad;
  const top = y + h - boxHeight;
  ctx.fillStyle = cssGradient(ctx, 0, x, top, w, boxHeight, [
    [0, "rgba(0,0,0,0.8)"],
    [1, "rgba(0,0,0,0)"],
  ]);
  ctx.fillRect(x, top, w, boxHeight);
  const type: Type = { family: style.bodyFont, weight: 600, size };
  ctx.font = fontOf(type);
  centredLines(ctx, [fitted(ctx, look.name, w - 16)], type, x + w / 2, top + 16, lineHeight, "#ffffff");
}

// The case drawn flat, the narrowed spine at its left: a canvas at `scale`
// device pixels per CSS px whose left edge stands at -spineWidth(width) of
// the front, good until the next case is drawn. Null where the page has no
// 2D canvas.
export function paintFlatCase(look: CaseLook, scale: number): HTMLCanvasElement | null {
  const { width: w, height: h } = look;
  const spine = spineWidth(w);
  const flat = surface(0, spine + w, h, scale);
  if (!flat) return null;
  const [canvas, ctx] = flat;

  // The spine, narrowed towards the front, its far edge 5 % shorter at the top.
  ctx.save();
  ctx.beginPath();
  ctx.moveTo(0, 0.05 * h);
  ctx.lineTo(spine, 0);
  ctx.lineTo(spine, h);
  ctx.lineTo(0, h);
  ctx.closePath();
  ctx.clip();
  ctx.scale(SPINE_SQUEEZE, 1);
  paintSpine(ctx, look, scale);
  ctx.restore();

  // The front: its border with rounded corners and a faint inner line.
  ctx.translate(spine, 0);
  const radii = { x: 0.03 * w, y: 0.03 * h };
  ctx.fillStyle = "#0e1014";
  ctx.beginPath();
  ctx.roundRect(0, 0, w, h, [radii]);
  ctx.fill();
  ctx.beginPath();
  ctx.roundRect(0, 0, w, h, [radii]);
  ctx.roundRect(1, 1, w - 2, h - 2, [{ x: radii.x - 1, y: radii.y - 1 }]);
  ctx.fillStyle = "rgba(255,255,255,0.08)";
  ctx.fill("evenodd");

  const inset = COVER_INSET * w;
  const cw = w - 2 * inset;
  const ch = h - 2 * inset;
  ctx.save();
  ctx.beginPath();
  ctx.rect(inset, inset, cw, ch);
  ctx.clip();
  paintCover(ctx, look, inset, inset, cw, ch);
  ctx.translate(inset, inset);
  paintStickers(ctx, {
    highlight: look.highlight,
    installed: look.installed,
    scale: w,
    width: cw,
    height: ch,
    fontFamily: look.style.bodyFont,
  });
  ctx.fillStyle = cssGradient(ctx, 115, 0, 0, cw, ch, [
    [0, "rgba(255,255,255,0.22)"],
    [0.32, "rgba(255,255,255,0.05)"],
    [0.45, "rgba(255,255,255,0)"],
  ]);
  ctx.fillRect(0, 0, cw, ch);
  ctx.restore();
  return canvas;
}
