// A sideways slide along a timing curve, shown in whole pixels.
//
// A layer moved by a fraction of a pixel is resampled in every frame, which
// in software costs several times as much as copying it; so the slide is a
// list of stops, each whole pixel between its ends held from the moment the
// curve reaches it until the next one. The curve is ease-out unless a theme
// gives its own.

import { easeOut, type Easing } from "./easing";

// The time at which ease-out reaches progress p (both from 0 to 1).
export function easeOutTime(p: number): number {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 48; i++) {
    const mid = (lo + hi) / 2;
    if (easeOut(mid) < p) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

// How often a slide may step to a new position: once in each frame of a
// 60 Hz display. Each step is a keyframe, and the page's style work on every
// move grows with them: four steps a frame took twice the style time and
// missed more frames under a held key.
export const SLIDE_STEPS_PER_SECOND = 60;

export interface SlideStop {
  // From when on (a part of the slide's duration) the position shows.
  offset: number;
  x: number;
}

// The last whole pixel between `from` and `to` that a slide between them has
// reached at time t (a part of its duration), or `from`.
function reached(from: number, to: number, t: number, curve: Easing): number {
  const x = from + (to - from) * curve(t);
  if (to > from) {
    const k = Math.floor(x);
    return k > from ? Math.min(k, to) : from;
  }
  if (to < from) {
    const k = Math.ceil(x);
    return k < from ? Math.max(k, to) : from;
  }
  return to;
}

function stepsOf(duration: number): number {
  return Math.max(1, Math.round((duration * SLIDE_STEPS_PER_SECOND) / 1000));
}

// The stops of a slide of `duration` ms from `from` to `to` along `curve`:
// at each step the whole pixel it has reached by then (a stop only where that
// changes), and `to` at the end.
export function slideStops(from: number, to: number, duration: number, curve: Easing = easeOut): SlideStop[] {
  const steps = stepsOf(duration);
  const stops: SlideStop[] = [{ offset: 0, x: from }];
  for (let i = 1; i < steps; i++) {
    const x = reached(from, to, i / steps, curve);
    if (x !== stops[stops.length - 1]?.x) stops.push({ offset: i / steps, x });
  }
  stops.push({ offset: 1, x: to });
  return stops;
}

// The position such a slide shows at time t (a part of its duration).
export function slideAt(from: number, to: number, duration: number, t: number, curve: Easing = easeOut): number {
  if (t >= 1) return to;
  const steps = stepsOf(duration);
  return reached(from, to, Math.floor(Math.max(0, t) * steps) / steps, curve);
}

// The slide's stops as keyframes of a Web Animation, each held until the
// next (`place` writes the transform that puts the layer at x).
export function slideFrames(
  from: number,
  to: number,
  duration: number,
  place: (x: number) => string,
  curve: Easing = easeOut,
): Keyframe[] {
  return slideStops(from, to, duration, curve).map((stop) => ({ offset: stop.offset, transform: place(stop.x), easing: "steps(1, end)" }));
}
