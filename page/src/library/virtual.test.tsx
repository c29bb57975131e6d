import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { useDrawnRows, useVisibleRows } from "./virtual";

const ROW = 100;
const rowHeight = () => ROW;

// A block of rows whose top stands `top` pixels from the window's; shows the
// rows it would draw for `items` as "start-end".
function Probe({ items, top }: { items: readonly number[]; top: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const { start, end } = useDrawnRows(items, useVisibleRows(ref, rowHeight));
  return (
    <div
      ref={(el) => {
        ref.current = el;
        if (el) el.getBoundingClientRect = () => new DOMRect(0, top, 800, items.length * ROW);
      }}
    >
      {`${start}-${end}`}
    </div>
  );
}

describe("the rows drawn of a long list", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    window.innerHeight = 800;
  });
  afterEach(() => vi.useRealTimers());

  const frame = () => act(() => vi.advanceTimersByTime(16));

  it.each([
    // The block's top at the window's: on screen rows 0-8, with the margin 0-14.
    [0, "0-8", "0-14"],
    // Scrolled 1,000 px down: on screen 10-18, with 600 px of margin each side 4-24.
    [-1000, "10-18", "4-24"],
  ])("a new list draws only the rows on screen in its first frame, the margin right after (top %i)", (top, view, band) => {
    const first = Array.from({ length: 500 }, (_, i) => i);
    const { container, rerender } = render(<Probe items={first} top={top} />);
    expect(container.textContent).toBe(band);

    // A keystroke: a new list, drawn on screen only.
    const typed = first.slice(1);
    rerender(<Probe items={typed} top={top} />);
    expect(container.textContent).toBe(view);
    // Another before its frame: still only the rows on screen.
    const again = typed.slice(1);
    rerender(<Probe items={again} top={top} />);
    expect(container.textContent).toBe(view);
    frame();
    frame();
    expect(container.textContent).toBe(band);

    // The same list again draws the whole band at once.
    rerender(<Probe items={again} top={top} />);
    expect(container.textContent).toBe(band);
  });
});
