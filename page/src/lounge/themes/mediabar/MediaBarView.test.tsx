import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { inputStack } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, Pivot, ThemeViewProps } from "../../types";
import { MediaBarView, barOffset } from "./MediaBarView";

const game = (id: number, name: string, extra: Partial<LoungeGame> = {}): LoungeGame => ({
  app_id: id,
  name,
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: true,
  size_bytes: null,
  ...extra,
});

const A = game(1, "Alpha", { playtime_minutes: 130 });
const B = game(2, "Bravo", { installed: false });
const C = game(3, "Charlie");

const PIVOTS: Pivot[] = [
  { key: "installed", label: "Installed", games: [A, C] },
  { key: "recent", label: "Recently played", games: [] },
  { key: "all", label: "All games", games: [A, B, C] },
  { key: "genre:19", label: "Action", games: [B, C] },
];

function setup(extra: Partial<ThemeViewProps> = {}) {
  const focus: (number | null)[] = [];
  const props: ThemeViewProps = {
    pivots: PIVOTS,
    art: new Map(),
    isPending: (id) => id === 1,
    sort: "name",
    onCycleSort: vi.fn(),
    onOpenGame: vi.fn(),
    onOpenMenu: vi.fn(),
    onFocusGame: (g) => focus.push(g?.app_id ?? null),
    selectedAppId: null,
    inputEnabled: true,
    ...extra,
  };
  const view = render(<MediaBarView {...props} />);
  const press = (...actions: LoungeAction[]) => {
    for (const a of actions) act(() => inputStack.dispatch(a));
  };
  return { props, view, focus, press };
}

const focused = () => document.querySelector('[data-testid="mediabar-list"] li [aria-current="true"]')?.textContent ?? "";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("media bar view", () => {
  it("reports the focused game, and nothing on a folder or an empty category", () => {
    const { focus, press } = setup();
    expect(focused()).toContain("Alpha");
    expect(focused()).toContain("Installed · 2 h played · Update pending");
    press("down", "right", "right", "right");
    expect(focused()).toContain("Action");
    expect(focused()).toContain("2 games");
    press("confirm");
    expect(screen.getByRole("button", { name: "Back to Genres" })).toBeTruthy();
    press("left", "prevTab", "prevTab", "prevTab");
    expect(screen.getByText("No games here.")).toBeTruthy();
    expect(focus).toEqual([1, 3, 1, null, 2, null, 1, 3, null]);
  });

  it("the options panel takes the input while open and gives it back when closed", () => {
    const play = vi.spyOn(loungeSounds, "play");
    const { press, props } = setup();
    press("confirm");
    const panel = screen.getByRole("dialog", { name: "Alpha options" });
    expect([...panel.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent)).toEqual([
      "Play",
      "Open in Steam",
      "Controller layout",
      "Patch notes",
      "Uninstall…",
      "Information",
    ]);
    // up/down move inside the panel, not the bar.
    press("down", "down");
    expect(panel.querySelector('[aria-current="true"]')?.textContent).toBe("Controller layout");
    expect(focused()).toContain("Alpha");
    // nextTab steps to the next game and the bar follows.
    press("nextTab");
    expect(screen.getByRole("dialog", { name: "Charlie options" })).toBeTruthy();
    expect(focused()).toContain("Charlie");
    press("nextTab");
    expect(screen.getByRole("dialog", { name: "Charlie options" })).toBeTruthy();
    press("secondary");
    expect(screen.queryByRole("dialog")).toBeNull();
    press("up", "sort", "menu");
    expect(focused()).toContain("Alpha");
    expect(props.onCycleSort).toHaveBeenCalledTimes(1);
    expect(props.onOpenMenu).toHaveBeenCalledTimes(1);
    expect(play.mock.calls.map((c) => c[0])).toEqual(["open", "move", "move", "move", "back", "move", "switch", "open"]);
  });

  it("Information shows the rows and back returns to the list", () => {
    const { press } = setup();
    press("confirm", "down", "down", "down", "down", "down", "confirm");
    const rows = screen.getByTestId("mediabar-info").textContent;
    expect(rows).toBe("StatusInstalledUpdatePendingPlaytime2.2 hours");
    press("back");
    expect(screen.queryByTestId("mediabar-info")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Alpha options" })).toBeTruthy();
  });

  it("closes the options panel when its game leaves the list", () => {
    const { press, view, props } = setup();
    press("down", "confirm");
    expect(screen.getByRole("dialog", { name: "Charlie options" })).toBeTruthy();
    const without = PIVOTS.map((p) => (p.key === "installed" ? { ...p, games: [A] } : p));
    view.rerender(<MediaBarView {...props} pivots={without} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    view.rerender(<MediaBarView {...props} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    press("down");
    expect(focused()).toContain("Charlie");
  });

  it("pushes no handler while input is disabled", () => {
    const { press, view, props } = setup({ inputEnabled: false });
    press("down");
    expect(focused()).toContain("Alpha");
    view.rerender(<MediaBarView {...props} inputEnabled />);
    press("down");
    expect(focused()).toContain("Charlie");
  });

  it("follows the game whose detail is open when it is in the current list", () => {
    const { view, props } = setup();
    view.rerender(<MediaBarView {...props} selectedAppId={3} />);
    expect(focused()).toContain("Charlie");
    view.rerender(<MediaBarView {...props} selectedAppId={2} />);
    expect(focused()).toContain("Charlie");
  });

  it.each([
    [0, false, 12],
    [1, false, 2],
    [3, false, -18],
    [4, true, -44],
  ])("bar offset of category %i (folder %s) is %i", (index, inFolder, offset) => {
    expect(barOffset(index, inFolder)).toBe(offset);
  });
});
