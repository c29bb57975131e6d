// Keeps track of which books are pulled out or on their way back. Only those
// are "lifted" (drawn as a 3D box). A move is handed to the book's element
// once, when it starts; the element plays it as animations with the same
// timing, so the frames run off the page's main thread.
import { AT_REST, poseSettled, pullingPose, RETURN_MS, returningPose, type PullPose } from "./pull";

export interface Move {
  pulling: boolean;
  // When the move began, on the clock's time line (ms).
  start: number;
  // The pose it began from.
  from: PullPose;
}

export type MoveTarget = (move: Move | null) => void;

export interface Clock {
  now(): number;
  later(cb: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

const browserClock: Clock = {
  now: () => performance.now(),
  later: (cb, ms) => setTimeout(cb, ms),
  cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function poseAt(move: Move | null | undefined, now: number): PullPose {
  if (!move) return AT_REST;
  const t = now - move.start;
  return move.pulling ? pullingPose(t, move.from) : returningPose(t, move.from);
}

// At most this many books go back at once; under a held direction the oldest
// one left beyond that is at rest at once.
export const MAX_RETURNING = 4;

// Which element of a fixed pool shows which lifted book: books still lifted
// keep their element, new ones take the free elements in turn, and the pool
// grows only when all are taken (null: a free element).
export function assignSlots(previous: readonly (number | null)[], ids: readonly number[]): (number | null)[] {
  const wanted = new Set(ids);
  const slots = previous.map((id) => (id != null && wanted.has(id) ? id : null));
  const placed = new Set(slots);
  let free = 0;
  for (const id of ids) {
    if (placed.has(id)) continue;
    while (free < slots.length && slots[free] != null) free++;
    slots[free] = id;
    placed.add(id);
  }
  return slots;
}

export class PullAnimator {
  private moves = new Map<number, Move>();
  private targets = new Map<number, MoveTarget>();
  private drops = new Map<number, unknown>();
  private listeners = new Set<() => void>();
  private liftedIds: readonly number[] = [];
  private slotIds: readonly (number | null)[] = [];
  private unforeseenChanges = 0;

  constructor(private clock: Clock = browserClock) {}

  now(): number {
    return this.clock.now();
  }

  pose(id: number, now = this.clock.now()): PullPose {
    return poseAt(this.moves.get(id), now);
  }

  move(id: number): Move | null {
    return this.moves.get(id) ?? null;
  }

  // Starts pulling a book out (from wherever it is now).
  pull(id: number): void {
    const m = this.moves.get(id);
    if (m?.pulling) return;
    this.cancelDrop(id);
    const now = this.clock.now();
    const next: Move = { pulling: true, start: now, from: poseAt(m, now) };
    this.moves.set(id, next);
    if (!m) this.changed();
    this.targets.get(id)?.(next);
  }

  // Starts putting a book back; it stops being lifted once at rest.
  release(id: number): void {
    const m = this.moves.get(id);
    if (!m || !m.pulling) return;
    const now = this.clock.now();
    const next: Move = { pulling: false, start: now, from: poseAt(m, now) };
    this.moves.set(id, next);
    this.targets.get(id)?.(next);
    this.limitReturning();
    this.drops.set(
      id,
      this.clock.later(() => {
        this.drops.delete(id);
        const cur = this.moves.get(id);
        if (cur && !cur.pulling && poseSettled(false, this.clock.now() - cur.start)) {
          this.moves.delete(id);
          // A book at rest looks the same lifted or not: while others are
          // still going back, the list is told with the next change.
          if (this.drops.size === 0) {
            this.unforeseenChanges++;
            this.changed();
          }
        }
      }, RETURN_MS),
    );
  }

  // Every book back at rest at once (another category is shown).
  reset(): void {
    for (const id of [...this.drops.keys()]) this.cancelDrop(id);
    this.moves.clear();
    this.unforeseenChanges++;
    this.changed();
  }

  // An element showing a lifted book: it gets the current move at once and
  // each new one after.
  attach(id: number, target: MoveTarget): () => void {
    this.targets.set(id, target);
    target(this.moves.get(id) ?? null);
    return () => {
      if (this.targets.get(id) === target) this.targets.delete(id);
    };
  }

  // The ids of the books drawn lifted, as a stable array between changes.
  lifted = (): readonly number[] => this.liftedIds;

  // Counts the changes that liftedWith could not foresee (books back at
  // rest, a reset): a view drawing liftedWith needs to render again only
  // for these.
  unforeseen = (): number => this.unforeseenChanges;

  // The ids that will be lifted once the focus is on `focus` (or on no book)
  // and the books pulled for another focus have been released: what
  // releasing them and pulling `focus` leads to, worked out without doing
  // it, so that a view can draw the next state in the render that moves the
  // focus.
  liftedWith(focus: number | null): number[] {
    const returning: [number, number][] = [];
    for (const [id, m] of this.moves) {
      // Released now, those pulled go back after every other (the sort is
      // stable).
      if (!m.pulling) returning.push([id, m.start]);
      else if (id !== focus) returning.push([id, Infinity]);
    }
    returning.sort((a, b) => a[1] - b[1]);
    const kept = returning.slice(Math.max(0, returning.length - MAX_RETURNING)).map(([id]) => id);
    const ids = [...this.moves.keys()].filter((id) => id === focus || kept.includes(id));
    if (focus != null && !ids.includes(focus)) ids.push(focus);
    return ids;
  }

  // The books of `liftedWith(focus)` in the pool of elements showing lifted
  // books (see assignSlots): a book keeps its element while it is lifted.
  slotsWith(focus: number | null): (number | null)[] {
    return assignSlots(this.slotIds, this.liftedWith(focus));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  stop(): void {
    for (const id of [...this.drops.keys()]) this.cancelDrop(id);
  }

  private limitReturning(): void {
    const returning = [...this.moves].filter(([, m]) => !m.pulling).sort((a, b) => a[1].start - b[1].start);
    let dropped = false;
    while (returning.length > MAX_RETURNING) {
      const [id] = returning.shift() ?? [];
      if (id === undefined) break;
      this.cancelDrop(id);
      this.moves.delete(id);
      dropped = true;
    }
    if (dropped) this.changed();
  }

  private cancelDrop(id: number): void {
    const h = this.drops.get(id);
    if (h !== undefined) this.clock.cancel(h);
    this.drops.delete(id);
  }

  private changed(): void {
    this.liftedIds = [...this.moves.keys()];
    this.slotIds = assignSlots(this.slotIds, this.liftedIds);
    for (const l of [...this.listeners]) l();
  }
}
