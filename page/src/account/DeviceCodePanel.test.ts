import { describe, expect, it } from "vitest";
import { countdownText, secondsLeft } from "../ui/timeText";

describe("device code countdown", () => {
  it.each([
    [0, 125, "2:05"],
    [999, 125, "2:05"],
    [1000, 124, "2:04"],
    [125_000, 0, "0:00"],
    // A window hidden for ten minutes comes back to an expired code.
    [600_000, 0, "0:00"],
  ])("after %i ms: %i s left (%s)", (elapsed, left, text) => {
    const shown = 1_000_000;
    expect(secondsLeft(125, shown, shown + elapsed)).toBe(left);
    expect(countdownText(secondsLeft(125, shown, shown + elapsed))).toBe(text);
  });
});
