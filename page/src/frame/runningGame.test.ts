import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NULL_HOLD_MS, RunningGameHold } from "./runningGame";
import { battlenetGameId } from "../api/battlenetId";

describe("running game hold", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Each step: let `wait` ms pass, then feed an answer; `held` is the value after.
  type Step = { wait: number; answer: number | null; held: number | null };
  it.each<[string, Step[], number | null]>([
    ["a game is taken at once", [{ wait: 0, answer: 440, held: 440 }], 440],
    [
      "nulls for less than 6 s keep the game",
      [
        { wait: 0, answer: 440, held: 440 },
        { wait: 5000, answer: null, held: 440 },
        { wait: NULL_HOLD_MS - 1, answer: null, held: 440 },
      ],
      440,
    ],
    [
      "a game in between cancels the clearing",
      [
        { wait: 0, answer: 440, held: 440 },
        { wait: 1000, answer: null, held: 440 },
        { wait: 5000, answer: 440, held: 440 },
        { wait: 5000, answer: null, held: 440 },
        { wait: 5000, answer: null, held: 440 },
      ],
      440,
    ],
    [
      "another game replaces the held one at once",
      [
        { wait: 0, answer: 440, held: 440 },
        { wait: 1500, answer: null, held: 440 },
        { wait: 1500, answer: -5, held: -5 },
      ],
      -5,
    ],
  ])("%s", (_name, steps, last) => {
    const hold = new RunningGameHold(() => {});
    for (const step of steps) {
      vi.advanceTimersByTime(step.wait);
      hold.answer(step.answer);
      expect(hold.value).toBe(step.held);
    }
    expect(hold.value).toBe(last);
    hold.dispose();
  });

  it("clears 6 s after the first null and reports each change once", () => {
    const changes: (number | null)[] = [];
    const hold = new RunningGameHold((v) => changes.push(v));
    hold.answer(440);
    hold.answer(440);
    hold.answer(null);
    vi.advanceTimersByTime(1500);
    hold.answer(null);
    vi.advanceTimersByTime(NULL_HOLD_MS - 1501);
    expect(hold.value).toBe(440);
    vi.advanceTimersByTime(1);
    expect(hold.value).toBeNull();
    expect(changes).toEqual([440, null]);
  });

  it("keeps the game it starts with until nulls have stood for 6 s", () => {
    const hold = new RunningGameHold(() => {}, undefined, 70);
    hold.answer(null);
    vi.advanceTimersByTime(NULL_HOLD_MS - 1);
    expect(hold.value).toBe(70);
    vi.advanceTimersByTime(1);
    expect(hold.value).toBeNull();
  });
});

describe("Battle.net game id", () => {
  it.each([
    ["", -18652616],
    ["a", -604776752],
  ])("uid %j", (uid, id) => {
    expect(battlenetGameId(uid)).toBe(id);
  });

  it("is always negative and within range", () => {
    for (const uid of ["wow", "pro", "fenris", "odin", "ü-ñ", "x".repeat(200)]) {
      const id = battlenetGameId(uid);
      expect(id).toBeLessThanOrEqual(-1);
      expect(id).toBeGreaterThanOrEqual(-1073741823);
    }
  });
});
