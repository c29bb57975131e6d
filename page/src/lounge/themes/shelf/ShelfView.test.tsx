import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../../../api/client";
import { setShell, type Args } from "../../../shell";
import { fail, installFakeShell, ok } from "../../../test/fakeShell";
import { inputStack } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, Pivot, ThemeViewProps } from "../../types";
import { shelfGeometry } from "./geometry";
import shelf from "./index";

const game = (app_id: number, extra: Partial<LoungeGame> = {}): LoungeGame => ({
  app_id,
  name: `Game ${app_id}`,
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: false,
  size_bytes: null,
  ...extra,
});

// 20 games in the unmeasured 1600 × 720 area: 7 visible of 10 columns.
const GAMES = Array.from({ length: 20 }, (_, i) =>
  game(100 + i, { playtime_minutes: i < 12 ? (i + 1) * 10 : 0, installed: i % 2 === 0 }),
);
const PIVOTS: Pivot[] = [
  { key: "installed", label: "Installed", games: GAMES },
  { key: "recent", label: "Recently played", games: [] },
  { key: "all", label: "All games", games: GAMES },
];

const NOW = Math.floor(Date.now() / 1000);

interface Backend {
  style?: string;
  features?: string[];
  theme?: (args: Args) => ReturnType<typeof ok>;
}

function mount(props: Partial<ThemeViewProps> = {}, backend: Backend = {}) {
  const fake = installFakeShell((cmd, args) => {
    switch (cmd) {
      case "settings_get":
        return ok({ big_screen_shelf_style: backend.style ?? "metal", lighting_default_theme: null });
      case "account_status":
        return ok({ signedIn: true, enabledFeatures: backend.features ?? [] });
      case "library_get":
        return ok({ games: [], fetched_at: 5, source: "cache" });
      case "games_first_seen_get":
        return ok([
          { app_id: 101, first_seen: NOW - 3600 },
          { app_id: 102, first_seen: NOW - 30 * 86400 },
        ]);
      case "lighting_theme_get":
        return backend.theme ? backend.theme(args) : fail("unknown_command");
      default:
        return fail("unknown_command");
    }
  });
  const handlers = {
    onCycleSort: vi.fn(),
    onOpenGame: vi.fn(),
    onOpenMenu: vi.fn(),
    onFocusGame: vi.fn(),
  };
  const all: ThemeViewProps = {
    pivots: PIVOTS,
    art: new Map(),
    isPending: (id) => id === 103 || id === 101,
    sort: "playtime",
    selectedAppId: null,
    inputEnabled: true,
    ...handlers,
    ...props,
  };
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <shelf.View {...all} />
    </QueryClientProvider>,
  );
  const rerender = (change: Partial<ThemeViewProps>) =>
    view.rerender(
      <QueryClientProvider client={client}>
        <shelf.View {...all} {...change} />
      </QueryClientProvider>,
    );
  return { fake, handlers, rerender };
}

const press = (...actions: LoungeAction[]) => {
  for (const a of actions) act(() => inputStack.dispatch(a));
};
const focusedCase = () => document.querySelector("[data-focused]")?.getAttribute("data-case");
const sign = () => document.querySelector("[data-aisle-sign]")?.textContent;

let played: string[];
beforeEach(() => {
  played = [];
  vi.spyOn(loungeSounds, "play").mockImplementation((name) => void played.push(name));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setShell(null);
});

describe("game shelf view", () => {
  it("walks the aisle, reports the focus and plays the sounds", () => {
    const { handlers } = mount();
    expect(sign()).toBe("Aisle 1 · Installed20");
    expect(focusedCase()).toBe("100");
    expect(handlers.onFocusGame).toHaveBeenLastCalledWith(GAMES[0]);
    press("right", "right", "down");
    // 10 columns: game 2 is above game 12
    expect(focusedCase()).toBe("112");
    expect(handlers.onFocusGame).toHaveBeenLastCalledWith(GAMES[12]);
    press("down", "left", "left", "left");
    expect(focusedCase()).toBe("110");
    expect(played).toEqual(["move", "move", "move", "move", "move"]);
    press("back");
    expect(focusedCase()).toBe("100");
    expect(document.querySelector("[data-name-tag]")?.textContent).toBe("Game 100");
  });

  it("draws only the columns near the visible ones", () => {
    mount();
    // columns 0-9 of 10 (7 visible + 3): every game
    expect(document.querySelectorAll("[data-case]").length).toBe(20);
  });

  it("hands the elements of a column leaving the drawn range to the one coming in, but builds anew after a jump", () => {
    // 60 games: 30 columns, 7 visible, columns 0-9 drawn at first
    const many = Array.from({ length: 60 }, (_, i) => game(500 + i));
    mount({ pivots: [{ key: "all", label: "All games", games: many }] });
    const caseOf = (id: number) => document.querySelector(`[data-case="${id}"]`);
    const tagOf = (id: number) => document.querySelector(`[data-price-tag="${id}"]`);
    // to column 9: columns 3-9 visible, 0-12 drawn
    press(...Array.from({ length: 9 }, () => "right" as const));
    const left = [caseOf(500), caseOf(530), tagOf(500)];
    expect(left.every((el) => el !== null)).toBe(true);
    press("right");
    // columns 1-13 drawn: column 0's elements now show column 13
    expect(caseOf(500)).toBeNull();
    [caseOf(513), caseOf(543), tagOf(513)].forEach((el, k) => expect(el).toBe(left[k]));
    expect(document.querySelectorAll("[data-case]").length).toBe(2 * 13);
    // the focused case's price tag is hidden under its name tag
    const focused = focusedCase();
    expect((tagOf(Number(focused)) as HTMLElement).style.visibility).toBe("hidden");
    expect((tagOf(509) as HTMLElement).style.visibility).toBe("");

    // back to the first game: a jump of four columns, and nothing is handed on
    const before = new Set(document.querySelectorAll("[data-case]"));
    press("back");
    expect(focusedCase()).toBe("500");
    expect([...document.querySelectorAll("[data-case]")].some((el) => before.has(el))).toBe(false);
  });

  it("opens the detail, the menu and cycles the sort", () => {
    const { handlers } = mount();
    press("right", "confirm");
    expect(handlers.onOpenGame).toHaveBeenCalledWith(GAMES[1], GAMES);
    press("menu");
    expect(handlers.onOpenMenu).toHaveBeenCalledTimes(1);
    press("sort");
    expect(handlers.onCycleSort).toHaveBeenCalledTimes(1);
    expect(focusedCase()).toBe("100");
    expect(played).toEqual(["move", "open", "open", "switch"]);
    expect(screen.getByText("Sort: Playtime")).toBeTruthy();
  });

  it("changes aisles with wrap-around and shows an empty one", () => {
    const { handlers } = mount();
    press("nextTab");
    expect(sign()).toBe("Aisle 2 · Recently played0");
    expect(screen.getByText("This aisle is empty.")).toBeTruthy();
    expect(handlers.onFocusGame).toHaveBeenLastCalledWith(null);
    press("confirm", "down");
    expect(handlers.onOpenGame).not.toHaveBeenCalled();
    press("prevTab", "prevTab");
    expect(sign()).toBe("Aisle 3 · All games20");
    expect(played).toEqual(["switch", "switch", "switch"]);
  });

  it("takes no input while disabled and follows the selected game", () => {
    const { rerender } = mount({ inputEnabled: false });
    press("right");
    expect(focusedCase()).toBe("100");
    rerender({ inputEnabled: false, selectedAppId: 117 });
    expect(focusedCase()).toBe("117");
    rerender({ inputEnabled: true, selectedAppId: 117 });
    press("up");
    expect(focusedCase()).toBe("107");
  });

  it("wears one highlight per case, in the order update, new, staff pick", async () => {
    mount();
    const stickers = (id: number) =>
      [...document.querySelectorAll(`[data-case="${id}"] [data-sticker]`)].map((s) => s.getAttribute("data-sticker"));
    // 101: pending and new; 103: pending; 102: seen long ago, a staff pick
    await waitFor(() => expect(stickers(104)).toEqual(["staff", "installed"]));
    expect(stickers(101)).toEqual(["update", "rent"]);
    expect(stickers(103)).toEqual(["update", "rent"]);
    expect(stickers(102)).toEqual(["staff", "installed"]);
    // 12 games with playtime: the two least played are no picks
    expect(stickers(100)).toEqual(["installed"]);
    expect(stickers(119)).toEqual(["rent"]);
    expect(document.querySelector('[data-case="103"] [data-sticker="update"]')?.textContent).toBe("Update ready");
  });

  it("shows a new release from its first-seen time", async () => {
    mount({ isPending: () => false });
    await waitFor(() => expect(document.querySelector('[data-case="101"] [data-sticker="new"]')?.textContent).toBe("New release"));
  });
});

describe("neon LED colour", () => {
  const led = () => (document.querySelector("[data-theme-view]") as HTMLElement).style.getPropertyValue("--shelf-led");

  it("takes the focused game's lighting colour with the lighting feature", async () => {
    const { fake } = mount({}, { style: "neon", features: ["lighting"], theme: (a) => ok({ colors: [a.appId === 100 ? "#ff0000" : "#00ff00"] }) });
    await waitFor(() => expect(led()).toBe("#ff0000"), { timeout: 2000 });
    press("right");
    // kept while the next one settles and loads
    expect(led()).toBe("#ff0000");
    await waitFor(() => expect(led()).toBe("#00ff00"), { timeout: 2000 });
    expect(fake.calls.filter((c) => c.cmd === "lighting_theme_get").map((c) => c.args.appId)).toEqual([100, 101]);
  });

  it("stays on the accent colour without the feature, and when lighting fails", async () => {
    const first = mount({}, { style: "neon", features: [], theme: () => ok({ colors: ["#ff0000"] }) });
    await new Promise((r) => setTimeout(r, 500));
    expect(led()).toBe("var(--color-accent-300)");
    expect(first.fake.calls.some((c) => c.cmd === "lighting_theme_get")).toBe(false);
    cleanup();
    const second = mount({}, { style: "neon", features: ["lighting"] });
    await waitFor(() => expect(second.fake.calls.some((c) => c.cmd === "lighting_theme_get")).toBe(true), { timeout: 2000 });
    await new Promise((r) => setTimeout(r, 50));
    expect(led()).toBe("var(--color-accent-300)");
  });
});

describe("the strip's slide", () => {
  // jsdom has no Web Animations: a recorder stands in
  const runs: { el: Element; frames: Keyframe[] }[] = [];
  const proto = HTMLElement.prototype as unknown as { animate?: unknown };
  beforeEach(() => {
    runs.length = 0;
    proto.animate = function (this: Element, frames: Keyframe[]) {
      runs.push({ el: this, frames });
      return { cancel: () => {}, currentTime: 0 };
    };
  });
  afterEach(() => {
    delete proto.animate;
  });
  // The x of a keyframe's translate3d.
  const shift = (f: Keyframe | undefined) => Number(/translate3d\((-?[\d.]+)px/.exec(String(f?.transform))?.[1]);

  it("slides the scenery with the strip in whole pixels, and a new aisle's shadows with its cases", () => {
    mount();
    const back = document.querySelector("[data-shelf-back]") as HTMLElement;
    const strip = document.querySelector("[data-shelf-strip]") as HTMLElement;
    // the eighth column comes in at the last place: one column's slide
    press("right", "right", "right", "right", "right", "right", "right");
    const slides = runs.filter((r) => r.el === back || r.el === strip);
    expect(slides.map((r) => r.el)).toEqual([back, strip]);
    const [first = [], second] = slides.map((r) => r.frames);
    expect(second).toEqual(first);
    const shifts = first.map(shift);
    const column = shelfGeometry(1600, 720, GAMES.length).columnWidth;
    // the column is 194.007 px wide: the slide ends on the nearest whole pixel
    expect(column % 1).not.toBe(0);
    const end = Math.round(-column);
    expect(shifts[0]).toBe(0);
    expect(shifts.at(-1)).toBe(end);
    expect(shifts.every((x) => Number.isInteger(x) && x <= 0 && x >= end)).toBe(true);
    expect(first.slice(0, -1).every((f) => f.easing === "steps(1, end)")).toBe(true);
    // at rest where the slide ends
    expect(strip.style.transform).toBe(back.style.transform);
    expect(strip.style.transform).toBe(`translate3d(${end}px,0,0)`);

    // the empty aisle, then All games: every case and its shadow slide in from the right
    press("nextTab", "nextTab");
    const entering = runs.filter((r) => String(r.frames[0]?.transform) === "translateX(6vw)").map((r) => r.el);
    const cases = [...document.querySelectorAll("[data-case]")];
    const shadows = [...document.querySelectorAll("[data-case-shadow]")];
    expect(shadows.length).toBe(cases.length);
    expect(cases.every((c) => entering.includes(c))).toBe(true);
    expect(shadows.every((c) => entering.includes(c))).toBe(true);
  });
  it("keeps a slide within the three drawn columns when moves come faster than it settles", () => {
    // 60 games: 30 columns on two shelves, 7 in view at 1600 px
    const many = Array.from({ length: 60 }, (_, i) => game(500 + i));
    mount({ pivots: [{ key: "all", label: "All games", games: many }] });
    const strip = document.querySelector("[data-shelf-strip]") as HTMLElement;
    const column = shelfGeometry(1600, 720, many.length).columnWidth;
    // each move comes long before the last slide has got anywhere
    press(...Array.from({ length: 20 }, () => "right" as const));
    const slides = runs.filter((r) => r.el === strip).map((r) => r.frames);
    expect(slides.length).toBe(20 - 6);
    for (const frames of slides) {
      const lag = shift(frames[0]) - shift(frames.at(-1));
      expect(lag).toBeGreaterThan(0);
      expect(lag).toBeLessThanOrEqual(3 * column + 1e-6);
    }
    // the last one is far behind by now: it starts three columns away, on a
    // whole pixel like every stop
    const last = slides.at(-1);
    expect(shift(last?.[0]) - shift(last?.at(-1))).toBe(Math.floor(3 * column));
    expect(slides.flat().every((f) => Number.isInteger(shift(f)))).toBe(true);
  });
});
