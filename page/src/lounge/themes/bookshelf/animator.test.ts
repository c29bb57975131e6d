import { describe, expect, it } from "vitest";
import { assignSlots, PullAnimator, type Clock, type Move } from "./animator";
import { PULLED } from "./pull";

// A hand-driven clock.
function clock() {
  let now = 0;
  let timers: { at: number; cb: () => void; id: number }[] = [];
  let ids = 0;
  const c: Clock = {
    now: () => now,
    later: (cb, ms) => {
      timers.push({ at: now + ms, cb, id: ++ids });
      return ids;
    },
    cancel: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  return {
    c,
    runTo(t: number) {
      now = t;
      const due = timers.filter((x) => x.at <= t);
      timers = timers.filter((x) => x.at > t);
      for (const x of due) x.cb();
    },
  };
}

describe("pull animator", () => {
  it("pulls the focused book, puts the previous one back and drops it once at rest", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    const moves: (Move | null)[] = [];
    a.pull(1);
    a.attach(1, (m) => moves.push(m));
    expect(a.lifted()).toEqual([1]);
    expect(moves).toEqual([{ pulling: true, start: 0, from: { slide: 0, turn: 0, above: false } }]);
    k.runTo(700);
    expect(a.pose(1)).toEqual(PULLED);

    a.release(1);
    a.pull(2);
    expect(moves.at(-1)).toEqual({ pulling: false, start: 700, from: PULLED });
    expect(a.lifted()).toEqual([1, 2]);
    k.runTo(700 + 635);
    expect(a.lifted()).toEqual([1, 2]);
    k.runTo(700 + 636);
    expect(a.lifted()).toEqual([2]);
  });

  it("tells of books back at rest once the last of them is, or with the next pull", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    let told = 0;
    a.subscribe(() => told++);
    a.pull(1);
    a.release(1);
    k.runTo(100);
    a.pull(2);
    a.release(2);
    expect(told).toBe(2);
    k.runTo(636);
    // Book 1 is at rest, book 2 still going back: nothing told yet.
    expect(told).toBe(2);
    expect(a.lifted()).toEqual([1, 2]);
    k.runTo(736);
    expect(told).toBe(3);
    expect(a.lifted()).toEqual([]);
  });

  it("lets at most four books go back at once", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    for (let id = 1; id <= 6; id++) {
      a.pull(id);
      a.release(id);
      k.runTo(id * 33);
    }
    a.pull(7);
    expect(a.lifted()).toEqual([3, 4, 5, 6, 7]);
  });

  it("pulls again from the pose reached, and stays lifted", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    a.pull(1);
    k.runTo(300);
    const mid = a.pose(1);
    a.release(1);
    expect(a.pose(1)).toEqual(mid);
    k.runTo(400);
    const back = a.pose(1);
    a.pull(1);
    expect(a.move(1)).toEqual({ pulling: true, start: 400, from: back });
    k.runTo(1100);
    expect(a.pose(1)).toEqual(PULLED);
    expect(a.lifted()).toEqual([1]);
  });
});

describe("lifted books foreseen from the focus", () => {
  it("works out what pulling a book and releasing the others leads to", () => {
    const k = clock();
    const a = new PullAnimator(k.c);
    let unforeseen = a.unforeseen();
    for (let id = 1; id <= 7; id++) {
      const foreseen = a.slotsWith(id);
      if (id > 1) a.release(id - 1);
      a.pull(id);
      // The pool shows what was foreseen, a book keeping its element.
      expect(a.slotsWith(id)).toEqual(foreseen);
      expect(new Set(foreseen.filter((x) => x != null))).toEqual(new Set(a.lifted()));
      expect(a.unforeseen()).toBe(unforeseen);
      k.runTo(id * 33);
    }
    // Books 1 and 2 snapped back to rest; 6 took the element of 1, 7 that of 2.
    expect(a.slotsWith(7)).toEqual([6, 7, 3, 4, 5]);
    // Back on a returning book: it is pulled again in its own element, and
    // releasing 7 makes five go back, so the oldest, 3, snaps to rest.
    const back = a.slotsWith(5);
    a.release(7);
    a.pull(5);
    expect(a.slotsWith(5)).toEqual(back);
    expect(back).toEqual([6, 7, null, 4, 5]);
    // Books at rest are an unforeseen change.
    k.runTo(2000);
    expect(a.unforeseen()).toBe(++unforeseen);
    expect(a.slotsWith(5)).toEqual([null, null, null, null, 5]);
    expect(a.lifted()).toEqual([5]);
  });

  it.each<[(number | null)[], number[], (number | null)[]]>([
    [[], [4, 5], [4, 5]],
    [[4, 5], [5, 6], [6, 5]],
    [[4, null, 5], [5, 6, 7], [6, 7, 5]],
    [[4, 5], [], [null, null]],
  ])("assigns %j the books %j as %j", (previous, ids, slots) => {
    expect(assignSlots(previous, ids)).toEqual(slots);
  });
});
