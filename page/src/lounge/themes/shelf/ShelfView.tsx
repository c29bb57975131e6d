// The game shelf: the games of an aisle as cases on two store shelves,
// scrolled by whole columns, in one of three shelf styles.
import "./shelf.css";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type WheelEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { accountStatusQuery, firstSeenQuery, libraryQuery, settingsQuery } from "../../../api/queries";
import { sortLabel } from "../../../games/library";
import { useInputHandler } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, ThemeViewProps } from "../../types";
import { ButtonHint, HintBar } from "../../ui/hints";
import { ThemeHeader } from "../../ui/ThemeHeader";
import { slideAt, slideFrames } from "../slide";
import { BarCode } from "./BarCode";
import { CaseShadow, GameCase } from "./GameCase";
import {
  DRAW_MARGIN,
  INITIAL_AREA,
  SHELVES,
  columnLeft,
  drawnColumns,
  drawnIndexes,
  placeOf,
  postCentre,
  postColumns,
  postWidth,
  railTop,
  shelfGeometry,
  wheelColumns,
  type ShelfGeometry,
} from "./geometry";
import { shelfLook, type ShelfLook } from "./looks";
import { INITIAL_STATE, focusGame, scrollBy, settle, shelfStep, type ShelfState } from "./navigation";
import { firstSeenMap, highlightOf, staffPicks, type Highlight } from "./stickers";
import { prefersReducedMotion as reducedMotion, useArea } from "./useArea";
import { useLightingColour } from "../../../lighting/colour";

const ACCENT = "var(--color-accent-300)";
// The scenery's patterns repeat every 1650 px (periods of 22, 30, 150 and
// 10 px).
const PATTERN_PERIOD = 1650;
// How long a new aisle takes to slide in, and the shelves to slide sideways.
const ENTER_MS = 280;
const SLIDE_MS = 300;

export function ShelfView(props: ThemeViewProps) {
  const { pivots, art, isPending, sort, onCycleSort, onOpenGame, onOpenMenu, onFocusGame, selectedAppId, inputEnabled } =
    props;
  const settings = useQuery(settingsQuery());
  const account = useQuery(accountStatusQuery());
  const library = useQuery(libraryQuery());
  const firstSeen = useQuery(firstSeenQuery(library.data));
  const { style, look } = shelfLook(settings.data?.big_screen_shelf_style);
  const lightingFeature = account.data?.enabledFeatures?.includes("lighting") === true;

  const areaRef = useRef<HTMLDivElement | null>(null);
  const area = useArea(areaRef, INITIAL_AREA);

  const [state, setState] = useState<ShelfState>(INITIAL_STATE);
  const aisleIndex = pivots.length > 0 ? Math.min(state.aisle, pivots.length - 1) : 0;
  const aisle = pivots[aisleIndex];
  const games = useMemo(() => aisle?.games ?? [], [aisle]);
  const geometry = useMemo(() => shelfGeometry(area.width, area.height, games.length), [area.width, area.height, games.length]);
  const ctx = { aisles: pivots.length, games: games.length, geometry };
  const view = settle(state, ctx);
  const focused: LoungeGame | null = games[view.focus] ?? null;

  // The state as the last action left it, for actions that arrive before the
  // view has rendered again.
  const live = useRef<ShelfState>(state);
  const update = useCallback((next: ShelfState) => {
    live.current = next;
    setState(next);
  }, []);

  useLayoutEffect(() => {
    live.current = state;
  });

  // Follows the game whose detail is open: focused and scrolled into view.
  const follow = useRef({ ctx, games });
  useLayoutEffect(() => {
    follow.current = { ctx, games };
  });
  useLayoutEffect(() => {
    if (selectedAppId === null) return;
    const { ctx: c, games: list } = follow.current;
    const index = list.findIndex((g) => g.app_id === selectedAppId);
    if (index < 0) return;
    const current = settle(live.current, c);
    const next = focusGame(current, index, c);
    if (next.focus !== current.focus || next.first !== current.first) update(next);
  }, [selectedAppId, games, update]);

  // Reports the focused game.
  const focusedId = focused?.app_id ?? null;
  const lastReported = useRef<{ id: number | null } | null>(null);
  useLayoutEffect(() => {
    if (lastReported.current && lastReported.current.id === focusedId) return;
    lastReported.current = { id: focusedId };
    onFocusGame(focused);
  });

  useInputHandler((action: LoungeAction) => {
    const current = settle(live.current, ctx);
    const step = shelfStep(current, action, ctx);
    if (step.sound) loungeSounds.play(step.sound);
    if (step.state !== current) update(step.state);
    if (step.effect === "open") {
      const game = games[current.focus];
      if (game) onOpenGame(game, games);
    } else if (step.effect === "menu") onOpenMenu();
    else if (step.effect === "sort") onCycleSort();
  }, inputEnabled);

  // The mouse wheel scrolls one column per 100 px.
  const wheel = useRef(0);
  const onWheel = (e: WheelEvent) => {
    const { columns, rest } = wheelColumns(wheel.current, e.deltaX, e.deltaY);
    wheel.current = rest;
    if (columns !== 0) {
      const next = scrollBy(settle(live.current, ctx), columns, ctx);
      if (next !== live.current) update(next);
    }
  };

  // Stickers: staff picks of "all", first-seen times, the time the view opened.
  const all = pivots.find((p) => p.key === "all")?.games;
  const picks = useMemo(() => staffPicks(all ?? []), [all]);
  const seen = useMemo(() => firstSeenMap(firstSeen.data), [firstSeen.data]);
  const [openedAt] = useState(() => Math.floor(Date.now() / 1000));

  const led = useLightingColour(
    style === "neon" && lightingFeature,
    focusedId,
    settings.data?.lighting_default_theme as { colors?: unknown } | null | undefined,
  );

  const rootStyle = { background: look.room, "--shelf-led": led ?? ACCENT } as CSSProperties;
  const enterClass = view.enter ? `shelf-enter-${view.enter}` : "";
  return (
    <div data-theme-view="shelf" data-shelf-style={style} className="shelf-led relative flex h-full w-full select-none flex-col overflow-hidden text-white" style={rootStyle}>
      <ThemeHeader>
        <div className="flex items-center justify-center gap-6">
          <ButtonHint role="prevTab" keyName="Q" />
          <div
            key={`sign-${aisleIndex}`}
            data-aisle-sign
            className={`flex min-w-[18rem] items-baseline justify-center gap-4 rounded-md px-6 py-2 font-display ${enterClass}`}
            style={look.sign}
          >
            <span className="truncate text-2xl font-semibold">{`Aisle ${aisleIndex + 1} · ${aisle?.label ?? ""}`}</span>
            <span data-aisle-count className="text-lg font-semibold tabular-nums" style={look.count}>
              {games.length}
            </span>
          </div>
          <ButtonHint role="nextTab" keyName="E" />
        </div>
      </ThemeHeader>
      <div ref={areaRef} className="relative min-h-0 flex-1" onWheel={onWheel}>
        <Shelves
          geometry={geometry}
          grid={area}
          look={look}
          first={view.first}
          games={games}
          focus={view.focus}
          aisleKey={aisleIndex}
          enter={view.enter}
          art={art}
          isPending={isPending}
          seen={seen}
          picks={picks}
          openedAt={openedAt}
        />
        {games.length === 0 && (
          <div className="absolute inset-x-0 top-[30%] text-center text-2xl font-semibold text-white/80 drop-shadow">
            This aisle is empty.
          </div>
        )}
      </div>
      <HintBar
        hints={[
          { role: "confirm", keyName: "Enter", caption: "Details" },
          { role: "sort", keyName: "S", caption: `Sort: ${sortLabel(sort)}` },
          { role: "menu", keyName: "M", caption: "Menu" },
        ]}
      />
    </div>
  );
}

interface ShelvesProps {
  geometry: ShelfGeometry;
  grid: { above: number; span: number };
  look: ShelfLook;
  first: number;
  games: readonly LoungeGame[];
  focus: number;
  aisleKey: number;
  enter: ShelfState["enter"];
  art: ThemeViewProps["art"];
  isPending: (appId: number) => boolean;
  seen: ReadonlyMap<number, number>;
  picks: ReadonlySet<number>;
  openedAt: number;
}

// The scrolling strip: scenery, cases and tags. The strip slides over 0.3 s
// in whole pixels (see ../slide.ts) and starts at most three columns from where
// it goes, so the drawn columns always cover what shows during the slide.
//
// What stands behind the cases (`back`: the scenery and the cases' shadows)
// slides beside the strip as a layer of its own, painted once for the whole
// aisle and opaque, so that nothing under it is drawn; the cases, lips and
// tags slide with the strip, each painted once. `data-sliding` marks the
// strip while it slides.
function Shelves(p: ShelvesProps) {
  const g = p.geometry;
  const back = useRef<HTMLDivElement | null>(null);
  const strip = useRef<HTMLDivElement | null>(null);
  const shown = useRef<{ first: number; columnWidth: number } | null>(null);
  const sliding = useRef<{ from: number; to: number; start: number; runs: Animation[] } | null>(null);
  const slideEnd = useRef<ReturnType<typeof setTimeout> | null>(null);
  useLayoutEffect(() => {
    const els = [back.current, strip.current].filter((el): el is HTMLDivElement => el !== null);
    if (els.length === 0) return;
    const target = stripAt(p.first, g.columnWidth);
    const before = shown.current;
    shown.current = { first: p.first, columnWidth: g.columnWidth };
    const last = sliding.current;
    // Where the strip shows now: within its slide, or at rest.
    let from = before ? stripAt(before.first, before.columnWidth) : target;
    if (last) {
      // By the slide's own clock: its animations report no time until the
      // compositor has started them, which can take longer than a key repeat.
      from = slideAt(last.from, last.to, SLIDE_MS, (performance.now() - last.start) / SLIDE_MS);
      last.runs.forEach((run) => run.cancel());
      sliding.current = null;
    }
    els.forEach((el) => (el.style.transform = `translate3d(${target}px,0,0)`));
    if (!before || before.columnWidth !== g.columnWidth) return;
    const jump = p.first - before.first;
    if (jump === 0) return;
    // Never more than three columns away: a long jump, or a slide taken over
    // while it was still far behind (moves coming faster than it settles),
    // starts there.
    const reach = Math.floor(3 * g.columnWidth);
    from = Math.min(target + reach, Math.max(target - reach, from));
    if (els.some((el) => typeof el.animate !== "function")) return;
    const frames = slideFrames(from, target, SLIDE_MS, (x) => `translate3d(${x}px,0,0)`);
    sliding.current = { from, to: target, start: performance.now(), runs: els.map((el) => el.animate(frames, { duration: SLIDE_MS })) };
    // Marks the slide (see shelf.css) until it has ended; set again, the mark
    // would have the covers styled again.
    if (strip.current && !strip.current.hasAttribute("data-sliding")) strip.current.setAttribute("data-sliding", "");
    if (slideEnd.current) clearTimeout(slideEnd.current);
    slideEnd.current = setTimeout(() => {
      slideEnd.current = null;
      strip.current?.removeAttribute("data-sliding");
    }, SLIDE_MS);
  }, [p.first, g.columnWidth]);
  useLayoutEffect(
    () => () => {
      if (slideEnd.current) clearTimeout(slideEnd.current);
    },
    [],
  );

  // A new aisle's cases, their shadows and the tags slide in from the side it
  // came from. Each piece is animated on its own: a container would lift them
  // all out of their places between the shelf's layers.
  const shownAisle = useRef(p.aisleKey);
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el || shownAisle.current === p.aisleKey) return;
    shownAisle.current = p.aisleKey;
    if (!p.enter) return;
    const from = p.enter === "next" ? "6vw" : "-6vw";
    const pieces = [
      ...el.querySelectorAll<HTMLElement>("[data-aisle-content] > *"),
      ...(back.current?.querySelectorAll<HTMLElement>("[data-case-shadow]") ?? []),
    ];
    const running = pieces.map((piece) =>
      typeof piece.animate === "function"
        ? piece.animate([{ transform: `translateX(${from})`, opacity: 0 }, { transform: "none", opacity: 1 }], {
            duration: reducedMotion() ? 1 : ENTER_MS,
            easing: "ease-out",
          })
        : null,
    );
    return () => running.forEach((a) => a?.cancel());
  }, [p.aisleKey, p.enter]);

  const [from, to] = drawnColumns(p.first, g);
  // The scenery covers the whole strip with at least one view width more on
  // each side, starting at a whole number of the patterns' periods.
  const overscan = Math.max(g.width, 4 * g.columnWidth);
  const bandLeft = -Math.ceil(overscan / PATTERN_PERIOD) * PATTERN_PERIOD;
  const bandWidth = -bandLeft + columnLeft(g, g.columns) + overscan;
  const focusPlace = placeOf(p.focus, g.columns);
  // Cases, tags and shadows are kept in slots that a column coming into the
  // drawn range takes over from the one leaving it, in the slots' order, so
  // that scrolling by a column updates elements in place rather than building
  // new ones or moving them (a moved element is styled anew, like a new one).
  // Resting cases do not overlap, so their order is not seen. A longer move
  // builds the cases anew: handed on, a case would still carry the pose
  // transition of the game it showed before.
  const slots = g.visible + 2 * DRAW_MARGIN;
  const slotOf = (place: { shelf: number; column: number }) => place.shelf * slots + (place.column % slots);
  const slotOfIndex = (i: number) => slotOf(placeOf(i, g.columns));
  const indexes = drawnIndexes(p.first, g, p.games.length).sort((a, b) => slotOfIndex(a) - slotOfIndex(b));
  // (state adjusted while rendering: only this function runs again, before
  // anything below it is rendered)
  const [built, setBuilt] = useState({ first: p.first, generation: 0 });
  if (built.first !== p.first)
    setBuilt({ first: p.first, generation: built.generation + (Math.abs(p.first - built.first) > 1 ? 1 : 0) });

  return (
    <>
      {/* cut at whole device pixels (see SceneryLayer) */}
      <div className="absolute inset-x-0 overflow-hidden" style={{ top: -p.grid.above, height: p.grid.span }}>
        <div ref={back} data-shelf-back className="absolute left-0 top-0" style={{ width: 1, willChange: "transform" }}>
          <SceneryLayer left={bandLeft} width={bandWidth} grid={p.grid} look={p.look} z={1}>
            <BackScenery g={g} look={p.look} left={bandLeft} width={bandWidth} from={from} to={to} />
            {indexes.map((i) => {
              const place = placeOf(i, g.columns);
              return (
                <CaseShadow
                  key={`shadow-${slotOf(place)}`}
                  left={columnLeft(g, place.column) - bandLeft}
                  bottom={railTop(g, place.shelf) - g.caseLift}
                  width={g.caseWidth}
                  height={g.caseHeight}
                />
              );
            })}
          </SceneryLayer>
        </div>
      </div>
      <div className="absolute inset-0 overflow-hidden">
        {/* on a whole device pixel, like the back: the cases' pictures are
            drawn on the screen's pixels (see CasePicture) */}
        <div
          ref={strip}
          data-shelf-strip
          className="absolute left-0"
          style={{ top: -p.grid.above, height: p.grid.span, width: 1, willChange: "transform" }}
        >
          <div className="absolute left-0" style={{ top: p.grid.above }}>
            <FrontScenery g={g} look={p.look} left={bandLeft} width={bandWidth} />
            <div key={`aisle-${p.aisleKey}-${built.generation}`} data-aisle-content className="contents">
              {indexes.map((i) => {
                const game = p.games[i] as LoungeGame;
                const place = placeOf(i, g.columns);
                const isFocused = i === p.focus;
                const bottom = railTop(g, place.shelf) - g.caseLift;
                const highlight: Highlight | null = highlightOf({
                  pending: p.isPending(game.app_id),
                  firstSeen: p.seen.get(game.app_id),
                  openedAt: p.openedAt,
                  staffPick: p.picks.has(game.app_id),
                });
                return (
                  <div
                    key={`case-${slotOf(place)}`}
                    data-case={game.app_id}
                    data-focused={isFocused || undefined}
                    className="absolute"
                    style={{
                      left: columnLeft(g, place.column),
                      top: bottom - g.caseHeight,
                      width: g.caseWidth,
                      height: g.caseHeight,
                      zIndex: isFocused ? 6 : 3,
                    }}
                  >
                    <GameCase
                      game={game}
                      art={p.art.get(game.app_id) ?? null}
                      width={g.caseWidth}
                      height={g.caseHeight}
                      focused={isFocused}
                      highlight={highlight}
                      atX={columnLeft(g, place.column)}
                      atY={p.grid.above + bottom - g.caseHeight}
                    />
                  </div>
                );
              })}
              {indexes.map((i) => {
                const game = p.games[i] as LoungeGame;
                const place = placeOf(i, g.columns);
                return (
                  <PriceTag
                    key={`tag-${slotOf(place)}`}
                    appId={game.app_id}
                    g={g}
                    shelf={place.shelf}
                    column={place.column}
                    hidden={i === p.focus}
                  />
                );
              })}
              {p.games[p.focus] && (
                <NameTag
                  name={(p.games[p.focus] as LoungeGame).name}
                  look={p.look}
                  g={g}
                  shelf={focusPlace.shelf}
                  column={focusPlace.column}
                />
              )}
            </div>
          </div>
        </div>
      </div>
    </>
  );
}

// Where the strip stands with column `first` at the left of the view: on a
// whole pixel, like every step of its slide, since the compositor resamples
// a layer standing within a pixel in every frame it draws (twice the cost of
// copying it, for the whole view).
export function stripAt(first: number, columnWidth: number): number {
  return Math.round(-first * columnWidth);
}

// The scenery behind the cases, cut to the view's height. The room reaches
// out to the whole device pixels around the view (`grid`), over one opaque
// colour: the compositor then knows the layer to be opaque and draws nothing
// under it (it cannot tell that of a gradient, nor of an edge within a pixel).
function SceneryLayer({
  left,
  width,
  grid,
  look,
  z,
  children,
}: {
  left: number;
  width: number;
  grid: { above: number; span: number };
  look: ShelfLook;
  z: number;
  children: ReactNode;
}) {
  return (
    <div
      aria-hidden="true"
      className="absolute overflow-hidden"
      style={{ left, top: 0, width: Math.ceil(width), height: grid.span, zIndex: z }}
    >
      <div className="absolute inset-0" style={{ background: `${look.room}, ${look.roomBase}` }} />
      <div className="absolute left-0" style={{ top: grid.above }}>
        {children}
      </div>
    </div>
  );
}

const band = (width: number, top: number, height: number, background: string, key: string) => (
  <div key={key} className="absolute left-0" style={{ width, top, height, background }} />
);

// Behind the cases, over the room: the backboard and top rail, the shelf
// tops with their shadows, the shadows under the shelves and the posts
// (`left`: where the layer stands in the strip).
const BackScenery = memo(function BackScenery({
  g,
  look,
  left,
  width,
  from,
  to,
}: {
  g: ShelfGeometry;
  look: ShelfLook;
  left: number;
  width: number;
  from: number;
  to: number;
}) {
  const S = g.shelf;
  const R = g.rail;
  const parts = [
    band(width, g.headroom, SHELVES * S, look.backboard, "board"),
    band(width, Math.max(0, g.headroom - R), R, look.cap, "cap"),
  ];
  for (let i = 0; i < SHELVES; i++) {
    const top = railTop(g, i);
    parts.push(
      band(width, top - 0.07 * S - 0.14 * S, 0.14 * S, "linear-gradient(0deg, rgba(0,0,0,0.45), rgba(0,0,0,0))", `shade-${i}`),
      band(width, top - 0.07 * S, 0.07 * S, look.shelfTop, `top-${i}`),
      band(width, top + R, 0.42 * S, look.under, `under-${i}`),
    );
  }
  const pw = postWidth(g);
  for (const c of postColumns(from, to)) {
    parts.push(
      <div
        key={`post-${c}`}
        className="absolute"
        style={{ left: postCentre(g, c) - pw / 2 - left, width: pw, top: g.headroom - R, height: SHELVES * S + R, background: look.post }}
      />,
    );
  }
  return <>{parts}</>;
});

// In front of the cases: the shelves' lips and the shadows under them, thin
// bands painted with the strip itself.
const FrontScenery = memo(function FrontScenery({ g, look, left, width }: { g: ShelfGeometry; look: ShelfLook; left: number; width: number }) {
  const parts = [];
  for (let i = 0; i < SHELVES; i++) {
    const top = railTop(g, i);
    parts.push(
      <div key={`lip-${i}`} aria-hidden="true" className="absolute" style={{ left, width, top: top - 0.35 * g.rail, height: 1.35 * g.rail, background: look.lip, zIndex: 4 }} />,
      <div key={`front-${i}`} aria-hidden="true" className="absolute" style={{ left, width, top: top + g.rail, height: 0.12 * g.shelf, background: look.underFront, zIndex: 4 }} />,
    );
  }
  return <>{parts}</>;
});

// A paper price label on the lip under a case.
// The focused case's tag is hidden (the name tag stands there instead).
const PriceTag = memo(function PriceTag({
  appId,
  g,
  shelf,
  column,
  hidden,
}: {
  appId: number;
  g: ShelfGeometry;
  shelf: number;
  column: number;
  hidden: boolean;
}) {
  const w = 0.3 * g.caseWidth;
  const h = Math.max(8, 0.9 * g.rail);
  return (
    <div
      aria-hidden="true"
      data-price-tag={appId}
      className="absolute flex items-center gap-[6%] rounded-[2px] bg-[#fbfaf4] px-[5%] text-neutral-800 shadow-[0_1px_2px_rgba(0,0,0,0.5)]"
      style={{
        left: columnLeft(g, column) + 0.12 * g.caseWidth,
        top: railTop(g, shelf) - 0.3 * g.rail,
        width: w,
        height: h,
        zIndex: 5,
        visibility: hidden ? "hidden" : undefined,
      }}
    >
      <span className="aspect-square w-[18%] shrink-0 rounded-full bg-red-500" />
      <BarCode appId={appId} className="h-[60%] min-w-0 flex-1" />
    </div>
  );
});

// The name tag under the focused case, centred at 0.41 of the case width.
function NameTag({ name, look, g, shelf, column }: { name: string; look: ShelfLook; g: ShelfGeometry; shelf: number; column: number }) {
  const w = 1.1 * g.caseWidth;
  const h = Math.max(14, 1.05 * g.rail);
  return (
    <div
      data-name-tag
      className="absolute flex items-center justify-center overflow-hidden rounded-[3px] px-2 font-semibold shadow-[0_2px_6px_rgba(0,0,0,0.55)]"
      style={{
        ...look.tag,
        left: columnLeft(g, column) + 0.41 * g.caseWidth - w / 2,
        top: railTop(g, shelf) - 0.3 * g.rail,
        width: w,
        height: h,
        fontSize: Math.max(10, 0.5 * h),
        zIndex: 7,
      }}
    >
      <span className="truncate">{name}</span>
    </div>
  );
}
