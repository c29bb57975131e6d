// A bar code drawn from a game's app id: the same game always shows the same
// bars.
import { memo } from "react";

// Bar widths (1-3 units) and gaps (1-2 units) from the bits of the id.
export function barsOf(appId: number, count = 22): { x: number; w: number }[] {
  let seed = (Math.abs(appId) * 2654435761) >>> 0;
  const bars: { x: number; w: number }[] = [];
  let x = 0;
  for (let i = 0; i < count; i++) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    const w = 1 + (seed >>> 30);
    const gap = 1 + ((seed >>> 28) & 1);
    bars.push({ x, w: Math.min(w, 3) });
    x += Math.min(w, 3) + gap;
  }
  return bars;
}

// The bars as one path: one element to create and style, rather than one per
// bar.
export function barsPath(bars: readonly { x: number; w: number }[]): string {
  return bars.map((b) => `M${b.x} 0h${b.w}v10h${-b.w}z`).join("");
}

export const BarCode = memo(function BarCode({ appId, className }: { appId: number; className?: string }) {
  const bars = barsOf(appId);
  const last = bars[bars.length - 1];
  const width = last ? last.x + last.w : 1;
  return (
    <svg aria-hidden="true" className={className} viewBox={`0 0 ${width} 10`} preserveAspectRatio="none">
      <path d={barsPath(bars)} fill="currentColor" />
    </svg>
  );
});
