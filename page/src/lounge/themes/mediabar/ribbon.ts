// The ribbon backdrop's drawing: a diagonal gradient and three slowly moving
// translucent ribbons, as plain functions over a 2D context.

export interface Ribbon {
  amplitude: number;
  frequency: number;
  speed: number;
  phase: number;
  alpha: number;
}

export const RIBBONS: readonly Ribbon[] = [
  { amplitude: 0.06, frequency: 1.6, speed: 0.18, phase: 0, alpha: 0.18 },
  { amplitude: 0.045, frequency: 2.3, speed: -0.13, phase: 1.7, alpha: 0.12 },
  { amplitude: 0.035, frequency: 3.1, speed: 0.22, phase: 3.4, alpha: 0.09 },
];

// Horizontal distance between the samples of an edge, in CSS pixels.
export const SAMPLE_STEP = 8;

// Height of a ribbon's edge at x for a canvas of w × h at time t (seconds);
// `offset` shifts the whole edge down.
export function ribbonEdge(x: number, w: number, h: number, t: number, r: Ribbon, offset: number): number {
  const u = (Math.PI * r.frequency * x) / w;
  return (
    0.62 * h +
    offset +
    h * r.amplitude * Math.sin(u + 2 * r.speed * t + r.phase) +
    0.6 * h * r.amplitude * Math.sin(0.5 * u - r.speed * t + r.phase)
  );
}

// The x positions an edge is sampled at: every 8 px from 0, and the right
// border so the band reaches the edge of the canvas.
export function sampleXs(w: number): number[] {
  const xs: number[] = [];
  for (let x = 0; x < w; x += SAMPLE_STEP) xs.push(x);
  xs.push(w);
  return xs;
}

export interface BackdropColours {
  top: string;
  bottom: string;
  ribbon: string;
}

// The subset of a 2D context the drawing uses (so tests can record calls).
export type Ctx = Pick<
  CanvasRenderingContext2D,
  | "createLinearGradient"
  | "fillRect"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "closePath"
  | "fill"
  | "stroke"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "globalAlpha"
>;

export interface Band {
  top: number;
  bottom: number;
}

// The horizontal strip every ribbon stays inside at any time (the sines'
// largest reach, the band's thickness and the stroke, with a margin): only
// this strip changes from one frame to the next.
export function ribbonBand(h: number): Band {
  let top = h;
  let bottom = 0;
  for (const r of RIBBONS) {
    const reach = 1.6 * h * r.amplitude;
    top = Math.min(top, 0.62 * h - reach);
    bottom = Math.max(bottom, 0.62 * h + 0.9 * h * r.amplitude + reach);
  }
  return { top: Math.max(0, Math.floor(top - 2)), bottom: Math.min(h, Math.ceil(bottom + 2)) };
}

// Draws one frame on a canvas of w × h CSS pixels (the context already scaled
// to the device pixel ratio). With `band` only that strip is painted again
// (the gradient outside it is unchanged from the previous frame).
export function drawBackdrop(ctx: Ctx, w: number, h: number, t: number, colours: BackdropColours, band?: Band): void {
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, colours.top);
  g.addColorStop(1, colours.bottom);
  ctx.globalAlpha = 1;
  ctx.fillStyle = g;
  if (band) ctx.fillRect(0, band.top, w, band.bottom - band.top);
  else ctx.fillRect(0, 0, w, h);
  const xs = sampleXs(w);
  ctx.fillStyle = colours.ribbon;
  ctx.strokeStyle = colours.ribbon;
  ctx.lineWidth = 1.2;
  for (const r of RIBBONS) {
    const thickness = 0.9 * h * r.amplitude;
    const upper = xs.map((x) => ribbonEdge(x, w, h, t, r, 0));
    const traceUpper = () => {
      ctx.beginPath();
      xs.forEach((x, i) => (i === 0 ? ctx.moveTo(x, upper[i] ?? 0) : ctx.lineTo(x, upper[i] ?? 0)));
    };
    traceUpper();
    for (let i = xs.length - 1; i >= 0; i--) {
      const x = xs[i] ?? 0;
      ctx.lineTo(x, ribbonEdge(x, w, h, t, r, thickness));
    }
    ctx.closePath();
    ctx.globalAlpha = r.alpha;
    ctx.fill();
    traceUpper();
    ctx.globalAlpha = Math.min(1, 2.5 * r.alpha);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

// Fallbacks of the default colour theme, for a root without the variables.
const DEFAULT_COLOURS: BackdropColours = { top: "#075985", bottom: "#082f49", ribbon: "#bae6fd" };

// Reads the colour theme's canvas colours and accent-200 from the root.
export function readColours(root: Element = document.documentElement): BackdropColours {
  const style = getComputedStyle(root);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    top: read("--color-canvas-top", DEFAULT_COLOURS.top),
    bottom: read("--color-canvas-bottom", DEFAULT_COLOURS.bottom),
    ribbon: read("--color-accent-200", DEFAULT_COLOURS.ribbon),
  };
}

// Colours cached for a second: `get(now)` re-reads at most once per 1000 ms.
export class ColourCache {
  private colours: BackdropColours | null = null;
  private readAt = 0;
  constructor(private readonly read: () => BackdropColours) {}
  get(nowMs: number): BackdropColours {
    if (this.colours === null || nowMs - this.readAt >= 1000) {
      this.colours = this.read();
      this.readAt = nowMs;
    }
    return this.colours;
  }
}
