import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { CoverImage } from "./Art";

const img = (c: HTMLElement) => c.querySelector("img") as HTMLImageElement;

describe("cover image", () => {
  afterEach(() => vi.useRealTimers());

  it("a tile starts loading once it has stayed a moment; art that loaded before shows at once", () => {
    vi.useFakeTimers();
    const art = { cover_url: "https://a.test/c5" };
    const a = render(<CoverImage appId={-10} name="W" art={art} />);
    expect(a.container.querySelector("img")).toBeNull();
    expect(a.container.querySelector("[data-placeholder]")).not.toBeNull();
    expect(a.container.querySelector(".animate-pulse")).toBeNull();
    act(() => vi.advanceTimersByTime(300));
    expect(a.container.querySelector("[data-placeholder]")?.className).toContain("animate-pulse");
    fireEvent.load(img(a.container));
    a.unmount();
    const b = render(<CoverImage appId={-10} name="W" art={art} />);
    expect(img(b.container).src).toBe("https://a.test/c5");
  });

  it("tries each candidate in the one image element, then shows the letter", () => {
    const { container } = render(<CoverImage appId={-7} name="zephyr" art={{ cover_url: "https://a.test/c1", header_url: "https://a.test/h1" }} large />);
    const first = img(container);
    expect(first.src).toBe("https://a.test/c1");
    expect(container.querySelector(".animate-pulse")).not.toBeNull();
    fireEvent.error(first);
    expect(img(container)).toBe(first);
    expect(first.src).toBe("https://a.test/h1");
    fireEvent.error(first);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("Z");
  });

  it("shows the candidate that loads, and a cover shown again skips the ones that failed", () => {
    const art = { cover_url: "https://a.test/c2", header_url: "https://a.test/h2" };
    const a = render(<CoverImage appId={-8} name="Y" art={art} large />);
    fireEvent.error(img(a.container));
    fireEvent.load(img(a.container));
    expect(img(a.container).src).toBe("https://a.test/h2");
    expect(img(a.container).className).toContain("opacity-100");
    expect(a.container.querySelector(".animate-pulse")).toBeNull();
    a.unmount();

    const b = render(<CoverImage appId={-8} name="Y" art={art} large />);
    expect(img(b.container).src).toBe("https://a.test/h2");
    expect(img(b.container).className).toContain("opacity-0");
  });

  it("another candidate list starts over", () => {
    const { container, rerender } = render(<CoverImage appId={-9} name="X" art={{ cover_url: "https://a.test/c3" }} large />);
    fireEvent.error(img(container));
    expect(container.textContent).toBe("X");
    rerender(<CoverImage appId={-9} name="X" art={{ cover_url: "https://a.test/c4" }} large />);
    expect(img(container).src).toBe("https://a.test/c4");
  });
});
