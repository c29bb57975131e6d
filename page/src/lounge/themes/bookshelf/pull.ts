// The pose of a book being pulled from the shelf or put back, as a function
// of the time since that began. `slide` is how far it has come out towards
// the viewer and `turn` how far it has turned to show its cover, grown and
// risen (both 0 to 1); `above` says it is drawn over its neighbours.
import { easeInOut, easeOut } from "../easing";

export const SLIDE_MS = 180;
export const TURN_DELAY_MS = 144;
export const TURN_MS = 456;
export const PULL_MS = TURN_DELAY_MS + TURN_MS;
export const RETURN_MS = TURN_MS + SLIDE_MS;

export interface PullPose {
  slide: number;
  turn: number;
  above: boolean;
}

export const AT_REST: PullPose = { slide: 0, turn: 0, above: false };
export const PULLED: PullPose = { slide: 1, turn: 1, above: true };

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

// Pulling, from `from` (at rest, or wherever a return was interrupted): the
// slide out (180 ms, ease-out), then from 144 ms the turn (456 ms,
// ease-in-out); over the neighbours once the slide is done.
export function pullingPose(t: number, from: PullPose = AT_REST): PullPose {
  const slide = from.slide + (1 - from.slide) * easeOut(clamp01(t / SLIDE_MS));
  const turn = from.turn + (1 - from.turn) * easeInOut(clamp01((t - TURN_DELAY_MS) / TURN_MS));
  return { slide, turn, above: from.above || t >= SLIDE_MS };
}

// Putting back, the pull played backwards: the turn back (456 ms), then the
// slide back (180 ms); under the neighbours again when the slide back begins.
export function returningPose(t: number, from: PullPose = PULLED): PullPose {
  const turn = from.turn * easeInOut(1 - clamp01(t / TURN_MS));
  const slide = from.slide * easeOut(1 - clamp01((t - TURN_MS) / SLIDE_MS));
  return { slide, turn, above: from.above && t < TURN_MS };
}

export function poseSettled(pulling: boolean, t: number): boolean {
  return t >= (pulling ? PULL_MS : RETURN_MS);
}

// When, after its start, a move changes whether the book is drawn over its
// neighbours; null when it does not.
export function aboveFlipAt(pulling: boolean, from: PullPose): number | null {
  if (pulling) return from.above ? null : SLIDE_MS;
  return from.above ? TURN_MS : null;
}

// One value of a move as an animation: from, to, when and how.
export interface Segment {
  from: number;
  to: number;
  delay: number;
  duration: number;
  easing: "ease-out" | "ease-in" | "ease-in-out";
}

// The slide and the turn of a move as two timed segments with CSS timing
// functions; they give the same values as the pose functions above (putting
// back plays the pull's curves backwards: ease-out reversed is ease-in).
export function moveSegments(pulling: boolean, from: PullPose): { slide: Segment; turn: Segment } {
  if (pulling) {
    return {
      slide: { from: from.slide, to: 1, delay: 0, duration: SLIDE_MS, easing: "ease-out" },
      turn: { from: from.turn, to: 1, delay: TURN_DELAY_MS, duration: TURN_MS, easing: "ease-in-out" },
    };
  }
  return {
    turn: { from: from.turn, to: 0, delay: 0, duration: TURN_MS, easing: "ease-in-out" },
    slide: { from: from.slide, to: 0, delay: TURN_MS, duration: SLIDE_MS, easing: "ease-in" },
  };
}

// Where a segment stands `elapsed` ms into its move: the value the element
// shows now, and either how far into its animation it is (it is playing), or
// how long until it starts (it is waiting, showing its start value), or
// neither (it is done, or moves nothing). Animations start only when their
// segment does, so a book passed over before it turns never animates its turn.
export type SegmentStep =
  | { value: number; playing: number; wait?: undefined }
  | { value: number; wait: number; playing?: undefined }
  | { value: number; playing?: undefined; wait?: undefined };

export function segmentStep(seg: Segment, elapsed: number): SegmentStep {
  if (seg.from === seg.to || elapsed >= seg.delay + seg.duration) return { value: seg.to };
  if (elapsed < seg.delay) return { value: seg.from, wait: seg.delay - elapsed };
  return { value: seg.to, playing: elapsed - seg.delay };
}
