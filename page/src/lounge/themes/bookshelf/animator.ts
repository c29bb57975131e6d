// Drives the pull and the return of books frame by frame. Only the books that
// are pulled or still moving are "lifted" (drawn as a 3D box); every frame
// writes their pose straight into their elements, without a React render.
import { AT_REST, poseSettled, pullingPose, returningPose, type PullPose } from "./pull";

interface Move {
  pulling: boolean;
  start: number;
  from: PullPose;
}

export type PoseTarget = (pose: PullPose) => void;

export interface FrameClock {
  now(): number;
  request(cb: () => void): number;
  cancel(id: number): void;
}

const browserClock: FrameClock = {
  now: () => performance.now(),
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
};

export class PullAnimator {
  private moves = new Map<number, Move>();
  private targets = new Map<number, PoseTarget>();
  private frame: number | null = null;
  private listeners = new Set<() => void>();
  private liftedIds: readonly number[] = [];

  constructor(private clock: FrameClock = browserClock) {}

  pose(id: number, now = this.clock.now()): PullPose {
    const m = this.moves.get(id);
    if (!m) return AT_REST;
    const t = now - m.start;
    return m.pulling ? pullingPose(t, m.from) : returningPose(t, m.from);
  }

  // Starts pulling a book out (from wherever it is now).
  pull(id: number): void {
    const m = this.moves.get(id);
    if (m?.pulling) return;
    const now = this.clock.now();
    this.moves.set(id, { pulling: true, start: now, from: this.pose(id, now) });
    this.changed();
    this.schedule();
  }

  // Starts putting a book back.
  release(id: number): void {
    const m = this.moves.get(id);
    if (!m || !m.pulling) return;
    const now = this.clock.now();
    this.moves.set(id, { pulling: false, start: now, from: this.pose(id, now) });
    this.schedule();
  }

  // Every book back at rest at once (another category is shown).
  reset(): void {
    this.moves.clear();
    this.changed();
  }

  // An element showing a lifted book; it gets the current pose at once and
  // every frame after.
  attach(id: number, target: PoseTarget): () => void {
    this.targets.set(id, target);
    target(this.pose(id));
    return () => {
      if (this.targets.get(id) === target) this.targets.delete(id);
    };
  }

  // The ids of the books drawn lifted, as a stable array between changes.
  lifted = (): readonly number[] => this.liftedIds;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  // Runs one frame: poses to their elements, settled returns dropped.
  tick(): void {
    this.frame = null;
    const now = this.clock.now();
    let moving = false;
    let dropped = false;
    for (const [id, m] of this.moves) {
      const t = now - m.start;
      const pose = m.pulling ? pullingPose(t, m.from) : returningPose(t, m.from);
      this.targets.get(id)?.(pose);
      if (!poseSettled(m.pulling, t)) moving = true;
      else if (!m.pulling) {
        this.moves.delete(id);
        dropped = true;
      }
    }
    if (dropped) this.changed();
    if (moving) this.schedule();
  }

  stop(): void {
    if (this.frame != null) this.clock.cancel(this.frame);
    this.frame = null;
  }

  private schedule(): void {
    if (this.frame == null) this.frame = this.clock.request(() => this.tick());
  }

  private changed(): void {
    this.liftedIds = [...this.moves.keys()];
    for (const l of [...this.listeners]) l();
  }
}
