import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { InstallSizeSubmitter, SUBMIT_DELAY_MS } from "./installSizeSubmit";

describe("install-size auto-submit", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(optedOut = false) {
    const state = { optedOut, submits: 0 };
    const s = new InstallSizeSubmitter(
      () => state.optedOut,
      () => state.submits++,
    );
    return { s, state };
  }

  it("submits once, 5 s after the last library load", () => {
    const { s, state } = setup();
    s.libraryLoaded();
    vi.advanceTimersByTime(3000);
    s.libraryLoaded();
    vi.advanceTimersByTime(SUBMIT_DELAY_MS - 1);
    expect(state.submits).toBe(0);
    vi.advanceTimersByTime(1);
    expect(state.submits).toBe(1);
    vi.advanceTimersByTime(60_000);
    expect(state.submits).toBe(1);
  });

  it("an opt-out within the wait cancels the call", () => {
    const { s, state } = setup();
    s.libraryLoaded();
    vi.advanceTimersByTime(2000);
    state.optedOut = true;
    s.optOutChanged(true);
    vi.advanceTimersByTime(SUBMIT_DELAY_MS);
    expect(state.submits).toBe(0);
  });

  it("an opted-out status holds it back; an unknown one does not", () => {
    const out = setup(true);
    out.s.libraryLoaded();
    vi.advanceTimersByTime(SUBMIT_DELAY_MS);
    expect(out.state.submits).toBe(0);
    const unknown = setup(false);
    unknown.s.libraryLoaded();
    vi.advanceTimersByTime(SUBMIT_DELAY_MS);
    expect(unknown.state.submits).toBe(1);
  });
});
