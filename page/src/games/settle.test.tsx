import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { noteListChange, SETTLE_DELAY_MS, useSettled } from "./settle";

function Probe({ ready = false }: { ready?: boolean }) {
  return <span>{useSettled(ready) ? "settled" : "waiting"}</span>;
}

// A scrolling element whose position the test moves, one scroll event a frame.
function scroller() {
  const el = document.createElement("div");
  let top = 0;
  Object.defineProperty(el, "scrollTop", { get: () => top });
  document.body.appendChild(el);
  return {
    frames(count: number, step: number) {
      for (let i = 0; i < count; i++) {
        top += step;
        el.dispatchEvent(new Event("scroll"));
        act(() => vi.advanceTimersByTime(16));
      }
    },
    remove: () => el.remove(),
  };
}

describe("settling", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
    // Far from any scroll of an earlier test.
    vi.advanceTimersByTime(10_000);
  });
  afterEach(() => vi.useRealTimers());

  it("settles after the delay when the page is still, at once when ready", () => {
    const { container } = render(<Probe />);
    expect(container.textContent).toBe("waiting");
    act(() => vi.advanceTimersByTime(SETTLE_DELAY_MS - 1));
    expect(container.textContent).toBe("waiting");
    act(() => vi.advanceTimersByTime(1));
    expect(container.textContent).toBe("settled");
    expect(render(<Probe ready />).container.textContent).toBe("settled");
  });

  it("waits while the page scrolls fast and settles once it slows down or stops", () => {
    const s = scroller();
    const { container } = render(<Probe />);
    // A third of the window's height in 200 ms is fast.
    const fast = Math.ceil(window.innerHeight / 3 / 12) + 10;
    s.frames(40, fast);
    expect(container.textContent).toBe("waiting");
    // Slow steps: settled at the next check.
    s.frames(15, 2);
    expect(container.textContent).toBe("settled");

    const later = render(<Probe />);
    s.frames(30, fast);
    expect(later.container.textContent).toBe("waiting");
    // No scroll event at all: settled once the page has been still a moment.
    act(() => vi.advanceTimersByTime(260));
    expect(later.container.textContent).toBe("settled");
    s.remove();
  });

  it("a slow scroll does not hold rows back", () => {
    const s = scroller();
    const { container } = render(<Probe />);
    s.frames(Math.ceil(SETTLE_DELAY_MS / 16) + 8, 3);
    expect(container.textContent).toBe("settled");
    s.remove();
  });

  it("waits while the list's games keep changing (typing in the search) and settles once they stay", () => {
    const { container } = render(<Probe />);
    // A keystroke every 100 ms for a second.
    for (let i = 0; i < 10; i++) {
      act(() => noteListChange());
      act(() => vi.advanceTimersByTime(100));
    }
    expect(container.textContent).toBe("waiting");
    act(() => vi.advanceTimersByTime(260));
    expect(container.textContent).toBe("settled");
  });
});
