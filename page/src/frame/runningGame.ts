// The held running game: a game answer is taken at once; a null answer clears
// the held game only once nulls have stood for `NULL_HOLD_MS` without a game
// answer in between.

export const NULL_HOLD_MS = 6000;

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class RunningGameHold {
  private held: number | null = null;
  private clearTimer: unknown = null;

  constructor(
    private readonly onChange: (appId: number | null) => void,
    private readonly timers: Timers = realTimers,
    initial: number | null = null,
  ) {
    this.held = initial;
  }

  get value(): number | null {
    return this.held;
  }

  // Feeds one answer of the poll.
  answer(appId: number | null): void {
    if (appId != null) {
      this.cancelClear();
      this.set(appId);
      return;
    }
    if (this.held == null || this.clearTimer != null) return;
    this.clearTimer = this.timers.setTimeout(() => {
      this.clearTimer = null;
      this.set(null);
    }, NULL_HOLD_MS);
  }

  dispose(): void {
    this.cancelClear();
  }

  private cancelClear() {
    if (this.clearTimer != null) {
      this.timers.clearTimeout(this.clearTimer);
      this.clearTimer = null;
    }
  }

  private set(appId: number | null) {
    if (this.held === appId) return;
    this.held = appId;
    this.onChange(appId);
  }
}
