import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../../api/client";
import { fail, installFakeShell, ok } from "../../../test/fakeShell";
import { inputStack } from "../../input/stack";
import type { DetailLayoutProps, LoungeAction, LoungeGame, Pivot, ThemeViewProps } from "../../types";
import { BookshelfView } from "./BookshelfView";
import { bookcaseGeometry, bookSize, flowBooks, scrollToShow, sizeScale } from "./geometry";
import { OpenBook } from "./OpenBook";

afterEach(cleanup);

function game(app_id: number, extra: Partial<LoungeGame> = {}): LoungeGame {
  return {
    app_id,
    name: `Game ${app_id}`,
    playtime_minutes: 0,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: false,
    size_bytes: null,
    ...extra,
  };
}

const bnetGame = (id: number): LoungeGame =>
  game(id, {
    name: "Frost Realm",
    installed: true,
    bnet: { uid: "frost", name: "Frost Realm", cover_url: null, last_played: null, update_pending: false, multiplayer: false } as never,
  });

function setup(pivots: Pivot[], overrides: Partial<ThemeViewProps> = {}) {
  const props: ThemeViewProps = {
    pivots,
    art: new Map(),
    isPending: () => false,
    sort: "name",
    onCycleSort: vi.fn(),
    onOpenGame: vi.fn(),
    onOpenMenu: vi.fn(),
    onFocusGame: vi.fn(),
    selectedAppId: null,
    inputEnabled: true,
    ...overrides,
  };
  const view = render(<BookshelfView {...props} />);
  const send = (...actions: LoungeAction[]) => {
    for (const a of actions) act(() => inputStack.dispatch(a));
  };
  const lastFocus = () => (props.onFocusGame as ReturnType<typeof vi.fn>).mock.calls.at(-1)?.[0] as LoungeGame | null;
  return { props, view, send, lastFocus };
}

const five = Array.from({ length: 5 }, (_, i) => game(i + 1));

describe("bookshelf view", () => {
  it("walks the shelf, stops at its ends and goes back to the first book", () => {
    const { send, lastFocus } = setup([{ key: "all", label: "All games", games: five }]);
    expect(lastFocus()?.app_id).toBe(1);
    send("left");
    expect(lastFocus()?.app_id).toBe(1);
    send("right", "right");
    expect(lastFocus()?.app_id).toBe(3);
    // Five books share the first shelf: up and down lead nowhere.
    send("down", "up");
    expect(lastFocus()?.app_id).toBe(3);
    send("right", "right", "right");
    expect(lastFocus()?.app_id).toBe(5);
    send("back");
    expect(lastFocus()?.app_id).toBe(1);
  });

  it("keeps a single book focused whatever the direction", () => {
    const { send, props } = setup([{ key: "all", label: "All games", games: [game(9)] }]);
    send("up", "down", "left", "right", "back");
    const calls = (props.onFocusGame as ReturnType<typeof vi.fn>).mock.calls;
    expect(calls.every(([g]) => (g as LoungeGame).app_id === 9)).toBe(true);
  });

  it("switches categories with wrap-around on the gold plate, and shows an empty bookcase", () => {
    const { send, lastFocus } = setup([
      { key: "installed", label: "Installed", games: [] },
      { key: "all", label: "All games", games: five },
    ]);
    expect(screen.getByText("This bookcase is empty.")).toBeTruthy();
    expect(lastFocus()).toBeNull();
    send("prevTab");
    expect(screen.getByText("All games")).toBeTruthy();
    expect(screen.getByText("5")).toBeTruthy();
    expect(lastFocus()?.app_id).toBe(1);
    send("right", "nextTab");
    expect(screen.getByText("Installed")).toBeTruthy();
    send("nextTab");
    expect(lastFocus()?.app_id).toBe(1);
  });

  it("opens, sorts and opens the menu through its callbacks, with the hints", () => {
    const { send, props } = setup([{ key: "all", label: "All games", games: five }], { sort: "playtime" });
    send("right", "confirm");
    expect(props.onOpenGame).toHaveBeenCalledWith(five[1], five, undefined);
    send("sort");
    expect(props.onCycleSort).toHaveBeenCalledTimes(1);
    send("menu");
    expect(props.onOpenMenu).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Sort: Playtime")).toBeTruthy();
    expect(screen.getByText("Details")).toBeTruthy();
    expect(screen.getByText("Menu")).toBeTruthy();
  });

  it("takes no input while disabled, and follows the game whose detail is open", () => {
    const pivots = [{ key: "all", label: "All games", games: five }];
    const { send, view, props, lastFocus } = setup(pivots, { inputEnabled: false });
    send("right");
    expect(lastFocus()?.app_id).toBe(1);
    view.rerender(<BookshelfView {...props} selectedAppId={4} />);
    expect(lastFocus()?.app_id).toBe(4);
  });

  it("opens a book by a click and focuses one by the pointer", () => {
    const { props, lastFocus, view } = setup([{ key: "all", label: "All games", games: five }]);
    const third = view.container.querySelector('[data-book="3"]') as HTMLElement;
    fireEvent.pointerMove(third);
    expect(lastFocus()?.app_id).toBe(3);
    fireEvent.click(view.container.querySelector('[data-book="2"]') as HTMLElement);
    expect(props.onOpenGame).toHaveBeenCalledWith(five[1], five, undefined);
  });

  it("gives an installed book a ribbon and a Battle.net book a name plate without playtime", () => {
    const played = game(1, { name: "Long Haul", playtime_minutes: 600, installed: true });
    const { view } = setup([{ key: "all", label: "All games", games: [played, bnetGame(-5)] }]);
    expect(view.container.querySelectorAll('[data-book="1"] [data-ribbon]').length).toBeGreaterThan(0);
    const plate = (id: number) => view.container.querySelector(`[data-book="${id}"] [data-name-plate]`)?.textContent;
    expect(plate(1)).toBe("Long Haul10 hours");
    act(() => inputStack.dispatch("right"));
    expect(plate(-5)).toBe("Frost Realm");
  });
});

describe("the band's slide", () => {
  // A long shelf of books of many thicknesses, in the unmeasured 1600 × 720 view.
  const many = Array.from({ length: 600 }, (_, i) => game(i + 1, { playtime_minutes: (i * 37) % 500 }));
  const pivots = [{ key: "all", label: "All games", games: many }];
  // Where the view scrolls to show book i, worked out from the geometry: a
  // fraction of a pixel in general.
  const geo = bookcaseGeometry(1600, 720);
  const flow = flowBooks(
    many.map((g) => bookSize(g, sizeScale(many), geo.tallest)),
    geo,
  );

  // jsdom has no Web Animations: a recorder stands in. The clock is the
  // test's own.
  const runs: { el: Element; frames: Keyframe[]; cancelled: boolean }[] = [];
  const proto = HTMLElement.prototype as unknown as { animate?: unknown };
  let now = 0;
  beforeEach(() => {
    runs.length = 0;
    now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    proto.animate = function (this: Element, frames: Keyframe[]) {
      const run = { el: this, frames, cancelled: false };
      runs.push(run);
      return {
        cancel: () => {
          run.cancelled = true;
        },
        currentTime: 0,
      };
    };
  });
  afterEach(() => {
    delete proto.animate;
    vi.restoreAllMocks();
  });

  const shift = (f: Keyframe | string | undefined) =>
    Number(/translateX\((-?[\d.]+)px/.exec(String(typeof f === "string" ? f : f?.transform))?.[1]);
  // CSS's ease, cubic-bezier(0.25, 0.1, 0.25, 1), sampled densely along its
  // parameter: the progress at the sample nearest to time t.
  const ease = (t: number) => {
    let best = { dt: Infinity, y: 0 };
    for (let i = 0; i <= 20_000; i++) {
      const s = i / 20_000;
      const x = 3 * 0.25 * s * (1 - s) ** 2 + 3 * 0.25 * s * s * (1 - s) + s ** 3;
      const y = 3 * 0.1 * s * (1 - s) ** 2 + 3 * s * s * (1 - s) + s ** 3;
      if (Math.abs(x - t) < best.dt) best = { dt: Math.abs(x - t), y };
    }
    return best.y;
  };

  function mount() {
    const { view, send, lastFocus } = setup(pivots);
    const band = view.container.querySelector("[data-bookcase]") as HTMLElement;
    const slides = () => runs.filter((r) => r.el === band);
    // Presses right until the band starts a slide of its own.
    const slideRight = () => {
      const before = slides().length;
      for (let i = 0; i < many.length && slides().length === before; i++) send("right");
      const run = slides().at(-1);
      if (!run || slides().length === before) throw new Error("the band did not slide");
      return run;
    };
    const focusIndex = () => many.findIndex((g) => g.app_id === lastFocus()?.app_id);
    return { view, send, band, slides, slideRight, focusIndex };
  }

  it("slides along CSS's ease in whole pixels and rests on the nearest whole pixel", () => {
    const { band, slideRight, focusIndex } = mount();
    expect(band.style.transform).toBe("translateX(0px)");
    const { frames } = slideRight();
    const scroll = scrollToShow(0, flow, focusIndex(), geo);
    expect(scroll % 1).not.toBe(0);
    const to = Math.round(-scroll);
    const xs = frames.map(shift);
    expect(xs[0]).toBe(0);
    expect(xs.at(-1)).toBe(to);
    expect(xs.every(Number.isInteger)).toBe(true);
    expect(frames.slice(0, -1).every((f) => f.easing === "steps(1, end)")).toBe(true);
    // each stop the whole pixel the curve has reached by then: never ahead of
    // it, less than one behind, and closer to the end than the one before
    for (const [i, f] of frames.slice(1, -1).entries()) {
      const eased = to * ease(Number(f.offset));
      const x = xs[i + 1] as number;
      expect(Math.abs(x)).toBeLessThanOrEqual(Math.abs(eased) + 1e-6);
      expect(Math.abs(eased - x)).toBeLessThan(1);
      expect(Math.abs(x - to)).toBeLessThan(Math.abs((xs[i] as number) - to));
    }
    // at rest where the slide ends
    expect(band.style.transform).toBe(`translateX(${to}px)`);
  });

  it("starts a move made during a slide from where the band shows, and jumps a long way back", () => {
    const { band, send, slides, slideRight } = mount();
    const first = slideRight();
    // a third of the way through the slide
    now += 100;
    const second = slideRight();
    expect(first.cancelled).toBe(true);
    const shown = [...first.frames].reverse().find((f) => Number(f.offset) <= 100 / 300);
    const start = shift(second.frames[0]);
    expect(start).toBe(shift(shown));
    expect(start).not.toBe(shift(first.frames[0]));
    expect(start).not.toBe(shift(first.frames.at(-1)));
    expect(shift(band.style.transform)).toBe(shift(second.frames.at(-1)));

    // far along the shelf, and long after: back to the first book is too far
    // to slide, and the band stands at the start at once
    send(...Array.from({ length: 150 }, () => "right" as const));
    now += 10_000;
    expect(shift(band.style.transform)).toBeLessThan(-2 * 1600);
    const before = slides().length;
    send("back");
    expect(slides().length).toBe(before);
    expect(band.style.transform).toBe("translateX(0px)");
    // 150 moves, each a render of the bookcase: seconds on a busy machine.
  }, 20_000);

  it("keeps the pulled book and its name plate in step with the band", () => {
    const { view, band, send } = mount();
    // Where the plate stands in the view: the band's place, the book's in
    // the band and the plate's against the book. The plate stays at the
    // same place in the view as the band moves in whole pixels.
    const places = new Set<string>();
    for (let i = 0; i < 80; i++) {
      send("right");
      const book = view.container.querySelector('[data-lifted][data-focused="true"]') as HTMLElement;
      const plate = book.querySelector("[data-name-plate]") as HTMLElement;
      places.add((shift(band.style.transform) + parseFloat(book.style.left) + parseFloat(plate.style.left)).toFixed(6));
    }
    expect(shift(band.style.transform)).toBeLessThan(0);
    expect([...places]).toEqual([(0.1 * geo.tallest).toFixed(6)]);
  });
});

function renderBook(g: LoungeGame, answer: (cmd: string) => ReturnType<typeof ok> | Promise<ReturnType<typeof ok>>, extra: Partial<DetailLayoutProps> = {}) {
  const shell = installFakeShell(answer);
  const props: DetailLayoutProps = {
    game: g,
    art: null,
    pending: false,
    facts: [{ label: "Playtime", value: "Never played" }],
    actions: [
      { key: "install", label: "Install" },
      { key: "more", label: "More" },
      { key: "back", label: "Back" },
    ],
    focused: 1,
    status: null,
    from: null,
    onFocusAction: vi.fn(),
    onRunAction: vi.fn(),
    ...extra,
  };
  render(
    <QueryClientProvider client={createQueryClient()}>
      <OpenBook {...props} />
    </QueryClientProvider>,
  );
  return { shell, props };
}

describe("open book", () => {
  it("lists the actions as numbered contents with the ribbon on the focused one", () => {
    const { props } = renderBook(game(10), () => ok(null), { pending: true, status: "Opening Steam…" });
    const items = [...document.querySelectorAll("[data-action]")].map((b) => b.textContent);
    expect(items).toEqual(["iInstall", "iiMore", "iiiBack"]);
    expect(document.querySelector('[data-action="more"]')?.getAttribute("aria-current")).toBe("true");
    expect(screen.getByText("Not installed")).toBeTruthy();
    expect(screen.getByText("· Update pending")).toBeTruthy();
    expect(screen.getByText("Opening Steam…")).toBeTruthy();
    fireEvent.click(screen.getByText("Back"));
    expect(props.onRunAction).toHaveBeenCalledWith(2);
    fireEvent.pointerMove(screen.getByText("Install"));
    expect(props.onFocusAction).toHaveBeenCalledWith(0);
  });

  it("tells about a Steam game from the store, with its makers", async () => {
    const { shell } = renderBook(game(10), () =>
      ok({ description: "Sail the seas.", developers: ["Tidewright", "Harbor"], publishers: ["Gullwing"] }),
    );
    expect(document.querySelector("[data-loading]")).toBeTruthy();
    expect(await screen.findByText("ail the seas.")).toBeTruthy();
    expect(screen.getByText("Developed by Tidewright, Harbor · Published by Gullwing")).toBeTruthy();
    expect(shell.calls).toEqual([{ cmd: "store_about_get", args: { appId: 10 } }]);
  });

  it.each<[string, unknown, string, string | null]>([
    ["no description, same makers", { description: null, developers: ["Solo"], publishers: ["Solo"] }, "No store description.", "Developed by Solo"],
    ["no store entry", null, "No store description.", null],
  ])("%s", async (_name, value, text, credits) => {
    renderBook(game(11), () => ok(value));
    expect(await screen.findByText(text)).toBeTruthy();
    if (credits) expect(screen.getByText(credits)).toBeTruthy();
    expect(screen.queryByText(/Published by/)).toBeNull();
  });

  it("shows no description when the store cannot be reached", async () => {
    renderBook(game(12), () => fail("network_error") as never);
    expect(await screen.findByText("No store description.", {}, { timeout: 4000 })).toBeTruthy();
  });

  it("asks nothing of the store for a Battle.net game", () => {
    const { shell } = renderBook(bnetGame(-5), () => ok(null));
    expect(screen.getByText("Played through Battle.net.")).toBeTruthy();
    expect(shell.calls).toEqual([]);
  });
});
