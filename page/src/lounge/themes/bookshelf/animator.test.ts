import { describe, expect, it } from "vitest";
import { PullAnimator, type FrameClock } from "./animator";
import type { PullPose } from "./pull";

// A hand-driven frame clock.
function clock() {
  let now = 0;
  let next: (() => void) | null = null;
  const c: FrameClock = {
    now: () => now,
    request: (cb) => {
      next = cb;
      return 1;
    },
    cancel: () => {
      next = null;
    },
  };
  return {
    c,
    // Advances to `t` in frames of 16 ms.
    runTo(t: number) {
      while (now < t && next) {
        now = Math.min(t, now + 16);
        const cb: () => void = next;
        next = null;
        cb();
      }
      now = t;
    },
    get scheduled() {
      return next != null;
    },
  };
}

describe("pull animator", () => {
  it("pulls the focused book, puts the previous one back and drops it once at rest", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    const poses: PullPose[] = [];
    a.pull(1);
    a.attach(1, (p) => poses.push(p));
    expect(a.lifted()).toEqual([1]);
    k.runTo(700);
    expect(poses.at(-1)).toEqual({ slide: 1, turn: 1, above: true });
    expect(k.scheduled).toBe(false);

    a.release(1);
    a.pull(2);
    expect(a.lifted()).toEqual([1, 2]);
    k.runTo(700 + 635);
    expect(a.lifted()).toEqual([1, 2]);
    k.runTo(700 + 640);
    expect(a.lifted()).toEqual([2]);
    expect(poses.at(-1)?.slide).toBeLessThan(0.01);
    expect(k.scheduled).toBe(false);
  });

  it("turns back from the pose reached when pulled again mid-way", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    a.pull(1);
    k.runTo(300);
    const mid = a.pose(1);
    a.release(1);
    expect(a.pose(1)).toEqual(mid);
    k.runTo(400);
    a.pull(1);
    k.runTo(1100);
    expect(a.pose(1)).toEqual({ slide: 1, turn: 1, above: true });
  });
});
