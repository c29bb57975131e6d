import { describe, expect, it, vi } from "vitest";
import { SETTLE_DELAY_MS } from "../../games/settle";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { loungeStore } from "../../state/lounge";
import type { LoungeGame } from "../types";
import { CoverArt } from "./CoverArt";
import { buttonLabel, ButtonHint, chipColours, type ButtonRole } from "./hints";
import { clockText } from "./LoungeClock";

describe("button labels by pad family", () => {
  const rows: [ButtonRole, string, string, string, string][] = [
    ["confirm", "A", "✕", "B", "A"],
    ["back", "B", "○", "A", "B"],
    ["secondary", "X", "□", "Y", "X"],
    ["sort", "Y", "△", "X", "Y"],
    ["prevTab", "LB", "L1", "L", "LB"],
    ["nextTab", "RB", "R1", "R", "RB"],
    ["leftTrigger", "LT", "L2", "ZL", "LT"],
    ["rightTrigger", "RT", "R2", "ZR", "RT"],
    ["menu", "☰", "☰", "+", "☰"],
  ];
  it.each(rows)("%s: %s / %s / %s / %s", (role, xbox, ps, nintendo, generic) => {
    expect(buttonLabel(role, "xbox")).toBe(xbox);
    expect(buttonLabel(role, "playstation")).toBe(ps);
    expect(buttonLabel(role, "nintendo")).toBe(nintendo);
    expect(buttonLabel(role, "generic")).toBe(generic);
    expect(buttonLabel(role, "something else")).toBe(generic);
  });

  it("colours only the face buttons of xbox and playstation pads", () => {
    expect(chipColours("confirm", "xbox")).toContain("emerald");
    expect(chipColours("sort", "xbox")).toContain("text-neutral-900");
    expect(chipColours("confirm", "playstation")).toContain("text-sky");
    expect(chipColours("prevTab", "playstation")).toBe(chipColours("confirm", "generic"));
    expect(chipColours("confirm", "nintendo")).toBe(chipColours("confirm", "generic"));
  });

  it("a hint follows the pad family and names its key in the tooltip", () => {
    act(() => loungeStore.getState().setPadFamily("generic"));
    render(<ButtonHint role="back" keyName="Esc" caption="Back" />);
    const hint = screen.getByTitle("Keyboard: Esc");
    expect(hint.textContent).toBe("BBack");
    act(() => loungeStore.getState().setPadFamily("playstation"));
    expect(hint.textContent).toBe("○Back");
    act(() => loungeStore.getState().setPadFamily("generic"));
  });
});

describe("clock", () => {
  const at = new Date(2026, 2, 7, 9, 5);
  it.each([
    [false, "9:05 AM"],
    [true, "3/7  9:05 AM"],
  ])("with date %s reads %s", (withDate, text) => {
    expect(clockText(at, withDate, "en-US")).toBe(text);
  });
});

describe("cover art", () => {
  const game: LoungeGame = {
    app_id: -3,
    name: "overseer",
    playtime_minutes: 0,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: true,
    size_bytes: null,
  };
  it("falls through its candidates to the capital letter", () => {
    const { container } = render(
      <CoverArt eager game={game} art={{ cover_url: "https://art.test/a.png", header_url: "https://art.test/b.png" }} />,
    );
    const img = container.querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("https://art.test/a.png");
    expect(container.querySelector(".animate-pulse")).not.toBeNull();
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("https://art.test/b.png");
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("O");
  });

  it("a cover not marked eager waits a moment before loading a picture not seen before", () => {
    vi.useFakeTimers();
    try {
      const { container } = render(<CoverArt game={game} art={{ cover_url: "https://art.test/wait.png" }} />);
      expect(container.querySelector("img")).toBeNull();
      expect(container.querySelector(".animate-pulse")).not.toBeNull();
      act(() => vi.advanceTimersByTime(SETTLE_DELAY_MS));
      expect(container.querySelector("img")?.getAttribute("src")).toBe("https://art.test/wait.png");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a deferred cover starts its picture only once its view says it rests, and keeps it", () => {
    const art = { cover_url: "https://art.test/defer.png" };
    const { container, rerender } = render(<CoverArt game={game} art={art} defer={true} />);
    expect(container.querySelector("img")).toBeNull();
    rerender(<CoverArt game={game} art={art} defer={false} />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://art.test/defer.png");
    rerender(<CoverArt game={game} art={art} defer={true} />);
    expect(container.querySelector("img")).not.toBeNull();
  });

  it("a game without a name and without art shows ?", () => {
    const { container } = render(<CoverArt game={{ ...game, name: "" }} art={null} />);
    expect(container.textContent).toBe("?");
  });
});
