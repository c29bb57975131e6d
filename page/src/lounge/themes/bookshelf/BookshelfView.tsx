// The bookshelf theme: the games of a category as book spines on a three-
// shelf bookcase. The focused book is pulled out and turned to show its
// cover; the view scrolls sideways by pixels to keep that cover in sight.
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
  type RefObject,
  type WheelEvent,
} from "react";
import { sortLabel } from "../../../games/library";
import { useInputHandler } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, Rect, ThemeViewProps } from "../../types";
import { HintBar, ButtonHint } from "../../ui/hints";
import { ThemeHeader } from "../../ui/ThemeHeader";
import { ease } from "../easing";
import { slideAt, slideFrames } from "../slide";
import { PullAnimator } from "./animator";
import { BookSpine } from "./BookSpine";
import {
  bookcaseGeometry,
  bookSize,
  clampScroll,
  drawnRanges,
  flowBooks,
  INITIAL_SIZE,
  scrollToShow,
  sizeScale,
  wheelScroll,
  type Flow,
  type Geometry,
} from "./geometry";
import { LiftedBook } from "./LiftedBook";
import { neighbour } from "./navigation";
import { ROOM, Scenery } from "./Scenery";
import { useViewSize } from "./useViewSize";

const EMPTY: readonly LoungeGame[] = [];

interface ScrollState {
  x: number;
  // Whether the change slides (0.3 s) or jumps; long jumps do not slide.
  animate: boolean;
}

const SCROLL_MS = 300;

// Where the band of books stands for a scroll: on a whole pixel, like every
// step of its slide, since the compositor resamples a layer standing within
// a pixel in every frame it draws. Whatever is placed against the scroll
// inside the band uses the same rounded position, so it keeps in step.
function bandAt(scroll: number): number {
  return Math.round(-scroll);
}

// Slides the band to `x` along CSS's ease in whole pixels, or puts it there
// at once when the move does not animate. A move that comes while a slide
// is under way starts from where the band shows then, by the slide's own
// clock (its animation reports no time until the compositor has started
// it). `mount` changes when the band is a new element, which starts at rest.
function useBandSlide(band: RefObject<HTMLDivElement | null>, x: number, animate: boolean, mount: number) {
  const shown = useRef<{ el: HTMLElement; x: number } | null>(null);
  const sliding = useRef<{ el: HTMLElement; from: number; to: number; start: number; run: Animation } | null>(null);
  useLayoutEffect(() => {
    const el = band.current;
    if (!el) return;
    const before = shown.current;
    shown.current = { el, x };
    let from = before && before.el === el ? before.x : x;
    const last = sliding.current;
    if (last) {
      if (last.el === el) from = slideAt(last.from, last.to, SCROLL_MS, (performance.now() - last.start) / SCROLL_MS, ease);
      last.run.cancel();
      sliding.current = null;
    }
    if (!animate || from === x || typeof el.animate !== "function") return;
    const frames = slideFrames(from, x, SCROLL_MS, (at) => `translateX(${at}px)`, ease);
    sliding.current = { el, from, to: x, start: performance.now(), run: el.animate(frames, { duration: SCROLL_MS }) };
  }, [band, x, animate, mount]);
  useLayoutEffect(
    () => () => {
      sliding.current?.run.cancel();
      sliding.current = null;
    },
    [],
  );
}

function scrollTo(from: number, to: number, geo: Geometry): ScrollState {
  return { x: to, animate: Math.abs(to - from) <= 2 * geo.width };
}

// Books a run of resting spines covers at most.
const RUN = 24;

interface SpineRunProps {
  games: readonly LoungeGame[];
  flow: Flow;
  floor: number;
  art: ThemeViewProps["art"];
  from: number;
  to: number;
  // The ids of the run's lifted books (drawn elsewhere), joined by commas.
  lifted: string;
  onHover: (appId: number) => void;
  onOpen: (appId: number) => void;
}

// The resting spines of books [from, to) of one shelf, in a box of their own
// for layout.
const SpineRun = memo(function SpineRun({ games, flow, floor, art, from, to, lifted, onHover, onOpen }: SpineRunProps) {
  const skip = new Set(lifted ? lifted.split(",").map(Number) : []);
  const spines: ReactNode[] = [];
  for (let i = from; i < to; i++) {
    const game = games[i];
    if (!game || skip.has(game.app_id)) continue;
    spines.push(
      <BookSpine
        key={game.app_id}
        game={game}
        art={art.get(game.app_id)}
        left={flow.left[i] ?? 0}
        bottom={floor}
        thickness={flow.thickness[i] ?? 0}
        height={flow.height[i] ?? 0}
        onHover={onHover}
        onOpen={onOpen}
      />,
    );
  }
  return <div className="pointer-events-none absolute inset-0 [contain:layout_style]">{spines}</div>;
});

// The new category's books come in from the side they were switched from.
function SlideIn({ from, children }: { from: number; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!from || !el || typeof el.animate !== "function") return;
    el.animate([{ transform: `translateX(${6 * from}vw)`, opacity: 0 }, { transform: "none", opacity: 1 }], {
      duration: 280,
      easing: "ease-out",
    });
  }, [from]);
  return (
    <div ref={ref} className="absolute inset-0 [contain:size_layout_style]">
      {children}
    </div>
  );
}

// The logo and clock with the category's gold plate between the category
// hints; it renders again only when the category changes.
const Header = memo(function Header({ label, categoryKey, count }: { label: string | null; categoryKey: string | null; count: number }) {
  return (
    <ThemeHeader>
      {label != null && (
        <div className="flex items-center justify-center gap-5 text-lg">
          <ButtonHint role="prevTab" keyName="Q" />
          <div
            data-category={categoryKey}
            className="flex items-baseline gap-3 rounded-[3px] px-6 py-1.5 font-serif text-[#2b1d08] shadow-[0_3px_10px_rgba(0,0,0,0.55),inset_0_1px_0_rgba(255,255,255,0.5)]"
            style={{ background: "linear-gradient(180deg, #f0d68f, #c9a24f 55%, #a47d32)" }}
          >
            <span className="text-xl font-semibold">{label}</span>
            <span className="text-base opacity-75">{count}</span>
          </div>
          <ButtonHint role="nextTab" keyName="E" />
        </div>
      )}
    </ThemeHeader>
  );
});

const Hints = memo(function Hints({ sort }: { sort: string }) {
  return (
    <HintBar
      hints={[
        { role: "confirm", keyName: "Enter", caption: "Details" },
        { role: "sort", keyName: "S", caption: `Sort: ${sortLabel(sort)}` },
        { role: "menu", keyName: "M", caption: "Menu" },
      ]}
    />
  );
});

export function BookshelfView(props: ThemeViewProps) {
  const { pivots, art, sort, onCycleSort, onOpenGame, onOpenMenu, onFocusGame, selectedAppId, inputEnabled } = props;
  const [areaRef, size] = useViewSize<HTMLDivElement>(INITIAL_SIZE);
  const geo = useMemo(() => bookcaseGeometry(size.width, size.height), [size.width, size.height]);

  const [categoryIndex, setCategoryIndex] = useState(0);
  const category = pivots.length > 0 ? Math.min(categoryIndex, pivots.length - 1) : -1;
  const pivot = category >= 0 ? pivots[category] : undefined;
  const games = pivot?.games ?? EMPTY;
  const all = useMemo(() => pivots.find((p) => p.key === "all")?.games ?? games, [pivots, games]);
  const scale = useMemo(() => sizeScale(all), [all]);
  const flow: Flow = useMemo(
    () => flowBooks(games.map((g) => bookSize(g, scale, geo.tallest)), geo),
    [games, scale, geo],
  );
  const indexOf = useMemo(() => new Map(games.map((g, i) => [g.app_id, i])), [games]);

  // null: the first book.
  const [focusId, setFocusId] = useState<number | null>(null);
  const focus = games.length === 0 ? -1 : focusId != null ? (indexOf.get(focusId) ?? 0) : 0;
  const focused = focus >= 0 ? games[focus] : undefined;
  const focusedId = focused?.app_id ?? null;

  const [scrollState, setScrollState] = useState<ScrollState>({ x: 0, animate: false });
  const scroll = clampScroll(scrollState.x, flow, geo);
  const bandX = bandAt(scroll);
  const [entry, setEntry] = useState({ from: 0, n: 0 });

  // Follow the game whose detail is open (stepping in the detail moves it).
  const [followed, setFollowed] = useState<number | null>(null);
  if (selectedAppId !== followed) {
    setFollowed(selectedAppId);
    const i = selectedAppId != null ? indexOf.get(selectedAppId) : undefined;
    if (i !== undefined) {
      setFocusId(selectedAppId);
      setScrollState((s) => scrollTo(s.x, scrollToShow(clampScroll(s.x, flow, geo), flow, i, geo), geo));
    }
  }

  const [animator] = useState(() => new PullAnimator());
  // What is drawn lifted is worked out below from the focus; the view
  // renders again for the changes the focus does not tell.
  useSyncExternalStore(animator.subscribe, animator.unforeseen);
  // Pulled before the frame is drawn; the focused book is drawn lifted from
  // the render that focuses it.
  useLayoutEffect(() => {
    if (focusedId == null) return;
    animator.pull(focusedId);
    return () => animator.release(focusedId);
  }, [focusedId, animator]);
  useEffect(() => () => animator.stop(), [animator]);

  const reportFocus = useRef(onFocusGame);
  useEffect(() => {
    reportFocus.current = onFocusGame;
  });
  useEffect(() => {
    reportFocus.current(focused ?? null);
  }, [focused]);

  const covers = useRef(new Map<number, HTMLElement>());
  const coverRef = useCallback((appId: number, el: HTMLElement | null) => {
    if (el) covers.current.set(appId, el);
    else covers.current.delete(appId);
  }, []);

  const open = (game: LoungeGame) => {
    const box = covers.current.get(game.app_id)?.getBoundingClientRect();
    const from: Rect | undefined =
      box && box.width > 0 && box.height > 0 ? { left: box.left, top: box.top, width: box.width, height: box.height } : undefined;
    loungeSounds.play("open");
    onOpenGame(game, games, from);
  };

  const moveTo = (i: number | null) => {
    const game = i != null ? games[i] : undefined;
    if (i == null || !game || i === focus) return;
    setFocusId(game.app_id);
    setScrollState((s) => scrollTo(s.x, scrollToShow(clampScroll(s.x, flow, geo), flow, i, geo), geo));
    loungeSounds.play("move");
  };

  const toStart = () => {
    setFocusId(null);
    setScrollState((s) => scrollTo(s.x, 0, geo));
  };

  const switchCategory = (step: 1 | -1) => {
    if (pivots.length < 2) return;
    animator.reset();
    setCategoryIndex((category + step + pivots.length) % pivots.length);
    setFocusId(null);
    setScrollState({ x: 0, animate: false });
    setEntry((e) => ({ from: step, n: e.n + 1 }));
    loungeSounds.play("switch");
  };

  const handle = (action: LoungeAction) => {
    switch (action) {
      case "up":
      case "down":
      case "left":
      case "right":
        if (focus >= 0) moveTo(neighbour(flow, focus, action));
        return;
      case "back":
        if (focus > 0) moveTo(0);
        return;
      case "prevTab":
        switchCategory(-1);
        return;
      case "nextTab":
        switchCategory(1);
        return;
      case "confirm":
        if (focused) open(focused);
        return;
      case "sort":
        onCycleSort();
        toStart();
        loungeSounds.play("switch");
        return;
      case "menu":
        loungeSounds.play("open");
        onOpenMenu();
        return;
      case "secondary":
        return;
    }
  };
  useInputHandler(handle, inputEnabled);

  // Pointer callbacks that stay the same between renders, so resting books
  // render again only when they change.
  const latest = useRef({ games, indexOf, open });
  useEffect(() => {
    latest.current = { games, indexOf, open };
  });
  const onHover = useCallback((appId: number) => setFocusId(appId), []);
  const onOpen = useCallback((appId: number) => {
    const { games: list, indexOf: index, open: openGame } = latest.current;
    const game = list[index.get(appId) ?? -1];
    if (!game) return;
    setFocusId(appId);
    openGame(game);
  }, []);

  const onWheel = (e: WheelEvent) => {
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? geo.width : 1;
    setScrollState((s) => ({
      x: wheelScroll(clampScroll(s.x, flow, geo), e.deltaX * unit, e.deltaY * unit, flow, geo),
      animate: true,
    }));
  };

  // The books drawn follow a move in a render of their own, after the one
  // that pulls the book (the books coming and going at the band's ends are
  // far outside the view); when the view has left the band drawn so far,
  // they follow at once.
  const deferred = useDeferredValue(scroll);
  const bandScroll = Math.abs(deferred - scroll) <= geo.width / 2 ? deferred : scroll;
  const ranges = useMemo(() => drawnRanges(flow, geo, bandScroll), [flow, geo, bandScroll]);
  // The books lifted once this render's focus is pulled (it is pulled, and
  // the previous one released, right after the render): so a move is drawn
  // in one go, and the element freed by a book snapping back to rest shows
  // the newly pulled one.
  const slots = animator.slotsWith(focusedId);
  const liftedSet = new Set(slots.filter((id): id is number => id != null && indexOf.has(id)));
  // Resting spines go in runs of a fixed stretch of the category: a move
  // renders again only the runs at the band's ends and those whose lifted
  // books changed.
  const liftedByRun = new Map<number, number[]>();
  for (const id of liftedSet) {
    const i = indexOf.get(id);
    if (i === undefined) continue;
    const run = Math.floor(i / RUN);
    liftedByRun.set(run, [...(liftedByRun.get(run) ?? []), id]);
  }
  const runs: ReactNode[] = [];
  ranges.forEach(([a, b], shelf) => {
    for (let run = Math.floor(a / RUN); run * RUN < b; run++) {
      const from = Math.max(a, run * RUN);
      const to = Math.min(b, (run + 1) * RUN);
      runs.push(
        <SpineRun
          key={`${shelf}:${run}`}
          games={games}
          flow={flow}
          floor={geo.floor[shelf] ?? 0}
          art={art}
          from={from}
          to={to}
          lifted={(liftedByRun.get(run) ?? []).sort((x, y) => x - y).join(",")}
          onHover={onHover}
          onOpen={onOpen}
        />,
      );
    }
  });
  // The lifted books in a pool of elements that stay mounted.
  const liftedBooks = slots.map((id, slot) => {
    const i = id != null ? indexOf.get(id) : undefined;
    const game = i !== undefined ? games[i] : undefined;
    return (
      <LiftedBook
        key={slot}
        game={game ?? null}
        shelf={i !== undefined ? (flow.shelfOf[i] ?? 0) : 0}
        left={i !== undefined ? (flow.left[i] ?? 0) : 0}
        thickness={i !== undefined ? (flow.thickness[i] ?? 0) : 0}
        height={i !== undefined ? (flow.height[i] ?? 0) : 0}
        art={game ? art.get(game.app_id) : undefined}
        geo={geo}
        scroll={-bandX}
        animator={animator}
        focused={game != null && game.app_id === focusedId}
        hidden={game != null && selectedAppId === game.app_id}
        coverRef={coverRef}
        onHover={onHover}
        onOpen={onOpen}
      />
    );
  });

  const band = useRef<HTMLDivElement>(null);
  useBandSlide(band, bandX, scrollState.animate, entry.n);

  return (
    <div data-theme-view="bookshelf" className="absolute inset-0 flex flex-col overflow-hidden select-none" style={{ background: ROOM }}>
      <Header label={pivot?.label ?? null} categoryKey={pivot?.key ?? null} count={games.length} />
      <div ref={areaRef} className="relative min-h-0 flex-1 overflow-hidden" onWheel={onWheel}>
        <Scenery geo={geo} />
        <SlideIn key={entry.n} from={entry.from}>
          <div
            ref={band}
            data-bookcase=""
            className="absolute inset-0"
            style={{ transform: `translateX(${bandX}px)`, willChange: "transform" }}
          >
            {/* All resting spines share one layer; a lifted book is drawn
                under it (in the hole its spine left) until it has slid out,
                then over it. The layer's box spans the whole bookcase: spines
                outside a view-wide box would be split off into layers of
                their own, made anew (and drawn anew) on every move. */}
            <div
              data-spines=""
              className="pointer-events-none absolute inset-y-0 left-0 z-10"
              style={{ willChange: "transform", width: Math.max(flow.width, geo.width) }}
            >
              {runs}
            </div>
            {liftedBooks}
          </div>
          {games.length === 0 && (
            <div className="absolute inset-0 flex items-center justify-center">
              <p className="rounded-[3px] bg-black/45 px-6 py-3 font-serif text-2xl text-[#f3dfbf] italic">
                This bookcase is empty.
              </p>
            </div>
          )}
        </SlideIn>
      </div>
      {/* The detail screen shows its own hints in the same place. */}
      <div className={selectedAppId != null ? "invisible" : undefined}>
        <Hints sort={sort} />
      </div>
    </div>
  );
}
