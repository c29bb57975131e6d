import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { sortLabel } from "../../../games/library";
import { useInputHandler } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, Rect, ThemeViewProps } from "../../types";
import { CoverArt } from "../../ui/CoverArt";
import { ButtonHint, HintBar } from "../../ui/hints";
import { ThemeHeader } from "../../ui/ThemeHeader";
import { gridColumns, gridMove, scrollToShow, visibleRows } from "./nav";

// Space around and between the covers, in CSS pixels: room for the enlarged
// focused cover and its glow.
const PAD = 28;
const GAP = 22;
// How long the focus rests before the covers in view load their pictures.
const REST_MS = 250;

const HINTS = [
  { role: "confirm", keyName: "Enter", caption: "Details" },
  { role: "menu", keyName: "M", caption: "Menu" },
] as const;

interface CellProps {
  game: LoungeGame;
  // The focus is moving: covers start no pictures yet.
  moving: boolean;
  index: number;
  art: ArtDescriptor | null;
  pending: boolean;
  focused: boolean;
  onHover: (index: number) => void;
  onOpen: (index: number) => void;
}

const Cell = memo(function Cell({ game, moving, index, art, pending, focused, onHover, onOpen }: CellProps) {
  return (
    <button
      type="button"
      tabIndex={-1}
      data-app-id={game.app_id}
      data-focused={focused ? "" : undefined}
      aria-label={game.name}
      aria-current={focused ? "true" : undefined}
      onMouseMove={() => onHover(index)}
      onClick={() => onOpen(index)}
      className={`relative block aspect-[2/3] w-full rounded-xl transition-[transform,opacity] duration-150 ease-out outline-none ${
        focused
          ? "z-10 scale-[1.06] opacity-100 shadow-[0_0_0_3px_white,0_0_28px_6px_color-mix(in_srgb,var(--color-accent-300)_55%,transparent)]"
          : "opacity-75"
      }`}
    >
      <CoverArt game={game} art={art} defer={moving} className="h-full w-full rounded-xl text-[2.2rem]" />
      {!game.installed && (
        <span className="absolute top-2 left-2 rounded-md bg-black/70 px-2 py-0.5 text-xs font-semibold text-white/90">
          Not installed
        </span>
      )}
      {pending && (
        <span className="absolute top-2 right-2 rounded-md bg-amber-400 px-2 py-0.5 text-xs font-bold text-neutral-900">
          Update
        </span>
      )}
    </button>
  );
});

const rectOf = (el: Element | null | undefined): Rect | undefined => {
  if (!el) return undefined;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

// Large covers in rows under a strip of category tabs.
export function GridView({
  pivots,
  art,
  isPending,
  sort,
  onCycleSort,
  onOpenGame,
  onOpenMenu,
  onFocusGame,
  selectedAppId,
  inputEnabled,
}: ThemeViewProps) {
  const [pivotKey, setPivotKey] = useState<string | null>(null);
  const [focus, setFocus] = useState(0);
  const found = pivots.findIndex((p) => p.key === pivotKey);
  const pivotIndex = found >= 0 ? found : 0;
  const pivot = pivots[pivotIndex];
  const games = pivot?.games ?? [];
  const index = Math.max(0, Math.min(focus, games.length - 1));
  const focused = games[index] ?? null;

  // The game whose detail opens is focused: in this category when it is
  // here, else in "All games".
  const [seenSelected, setSeenSelected] = useState<number | null>(null);
  if (selectedAppId !== seenSelected) {
    setSeenSelected(selectedAppId);
    if (selectedAppId != null) {
      const here = games.findIndex((g) => g.app_id === selectedAppId);
      if (here >= 0) setFocus(here);
      else {
        const all = pivots.find((p) => p.key === "all");
        const there = all?.games.findIndex((g) => g.app_id === selectedAppId) ?? -1;
        if (all && there >= 0) {
          setPivotKey(all.key);
          setFocus(there);
        }
      }
    }
  }

  useEffect(() => {
    onFocusGame(focused);
  }, [focused, onFocusGame]);

  // The grid area's size decides the columns and the rows drawn.
  const scroller = useRef<HTMLDivElement>(null);
  const [area, setArea] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setArea({ width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const columns = gridColumns(area?.width);
  const cellWidth = area ? Math.max(40, (area.width - 2 * PAD - GAP * (columns - 1)) / columns) : 200;
  const rowHeight = cellWidth * 1.5 + GAP;
  const rows = Math.ceil(games.length / columns);

  // The grid moves by a transform rather than by scrolling: following the
  // focus then needs no layout of the page, only the rows that come into view.
  const viewHeight = area?.height ?? 1000;
  const maxOffset = Math.max(0, rows * rowHeight + 2 * PAD - GAP - viewHeight);
  const [offset, setOffset] = useState(0);
  // The focused cover's row is brought into view when the focus, the category
  // or the layout changes (not after a wheel scroll).
  const followKey = `${pivotIndex}:${index}:${columns}:${rowHeight}:${viewHeight}`;
  const [followed, setFollowed] = useState("");
  if (followKey !== followed) {
    setFollowed(followKey);
    const top = PAD + Math.floor(index / columns) * rowHeight;
    const to = Math.min(maxOffset, scrollToShow(offset, viewHeight, top, rowHeight - GAP, PAD));
    if (to !== offset) setOffset(to);
  }
  const range = visibleRows(Math.max(0, offset - PAD), viewHeight, rowHeight, rows);
  const onWheel = (e: React.WheelEvent) => {
    const to = Math.max(0, Math.min(maxOffset, offset + e.deltaY));
    if (to !== offset) setOffset(to);
  };

  // The current tab is kept in the middle of the strip.
  const strip = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const s = strip.current;
    const tab = s?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (!s || !tab || typeof s.scrollTo !== "function") return;
    s.scrollTo({ left: tab.offsetLeft + tab.offsetWidth / 2 - s.clientWidth / 2, behavior: "smooth" });
  }, [pivotIndex, pivots.length]);

  const gamesRef = useRef(games);
  const openRef = useRef(onOpenGame);
  useLayoutEffect(() => {
    gamesRef.current = games;
    openRef.current = onOpenGame;
  });
  const open = useCallback((i: number) => {
    const list = gamesRef.current;
    const game = list[i];
    if (!game) return;
    loungeSounds.play("open");
    const cover = scroller.current?.querySelector(`[data-app-id="${game.app_id}"]`);
    openRef.current(game, list, rectOf(cover));
  }, []);
  const hover = useCallback((i: number) => setFocus(i), []);

  // The focus counts as moving until it has rested a moment.
  const [moving, setMoving] = useState(false);
  const rest = useRef<ReturnType<typeof setTimeout> | null>(null);
  const moved = () => {
    setMoving(true);
    if (rest.current != null) clearTimeout(rest.current);
    rest.current = setTimeout(() => {
      rest.current = null;
      setMoving(false);
    }, REST_MS);
  };
  useEffect(
    () => () => {
      if (rest.current != null) clearTimeout(rest.current);
    },
    [],
  );

  const chooseTab = (key: string) => {
    if (key === pivot?.key) return;
    setPivotKey(key);
    setFocus(0);
    loungeSounds.play("switch");
  };

  useInputHandler((action: LoungeAction) => {
    switch (action) {
      case "up":
      case "down":
      case "left":
      case "right":
      case "back": {
        const next = gridMove(index, games.length, columns, action);
        if (next !== index) {
          setFocus(next);
          moved();
          loungeSounds.play("move");
        }
        return;
      }
      case "prevTab":
      case "nextTab": {
        const n = pivots.length;
        if (n === 0) return;
        const to = (pivotIndex + (action === "nextTab" ? 1 : -1) + n) % n;
        setPivotKey((pivots[to] as { key: string }).key);
        setFocus(0);
        loungeSounds.play("switch");
        return;
      }
      case "confirm":
        if (focused) open(index);
        return;
      case "sort":
        onCycleSort();
        setFocus(0);
        loungeSounds.play("switch");
        return;
      case "menu":
        loungeSounds.play("open");
        onOpenMenu();
        return;
      default:
        return;
    }
  }, inputEnabled);

  const drawn: LoungeGame[][] = [];
  for (let r = range.first; r <= Math.min(range.last, rows - 1); r++)
    drawn.push(games.slice(r * columns, r * columns + columns));

  return (
    <div data-theme-view="grid" className="flex h-full w-full flex-col">
      <ThemeHeader />
      <div className="flex shrink-0 items-center gap-4 px-[3vw] text-lg">
        <ButtonHint role="prevTab" keyName="Q" />
        <div ref={strip} role="tablist" aria-label="Categories" className="flex min-w-0 flex-1 gap-2 overflow-x-hidden">
          {pivots.map((p, i) => (
            <button
              key={p.key}
              type="button"
              role="tab"
              tabIndex={-1}
              aria-selected={i === pivotIndex}
              onClick={() => chooseTab(p.key)}
              className={`shrink-0 border-b-[3px] px-4 pt-2 pb-2.5 font-display text-xl whitespace-nowrap transition-colors ${
                i === pivotIndex ? "border-white font-semibold text-white" : "border-transparent text-white/55 hover:text-white/80"
              }`}
            >
              {p.label} <span className="text-base font-normal text-white/55 tabular-nums">{p.games.length}</span>
            </button>
          ))}
        </div>
        <ButtonHint role="nextTab" keyName="E" />
      </div>
      <div
        ref={scroller}
        role="list"
        aria-label={pivot?.label ?? "Games"}
        onWheel={onWheel}
        className="relative min-h-0 flex-1 overflow-hidden"
      >
        {games.length === 0 ? (
          <p className="flex h-full items-center justify-center text-2xl text-white/60">No games here.</p>
        ) : (
          <div
            key={pivot?.key}
            className="relative transition-transform duration-150 ease-out will-change-transform"
            style={{ height: rows * rowHeight + 2 * PAD - GAP, transform: `translate3d(0, ${-offset}px, 0)` }}
          >
            {drawn.map((row, k) => {
              const r = range.first + k;
              return (
                <div
                  key={r}
                  className="absolute grid"
                  style={{
                    top: PAD + r * rowHeight,
                    left: PAD,
                    right: PAD,
                    gap: GAP,
                    gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
                  }}
                >
                  {row.map((g, c) => {
                    const i = r * columns + c;
                    return (
                      <div key={g.app_id} role="listitem">
                        <Cell
                          game={g}
                          moving={moving}
                          index={i}
                          art={art.get(g.app_id) ?? null}
                          pending={isPending(g.app_id)}
                          focused={i === index}
                          onHover={hover}
                          onOpen={open}
                        />
                      </div>
                    );
                  })}
                </div>
              );
            })}
          </div>
        )}
      </div>
      <p aria-live="polite" className="h-[2.4em] shrink-0 truncate px-[3vw] pt-2 text-center font-display text-3xl font-semibold text-white">
        {focused?.name ?? ""}
      </p>
      <HintBar hints={[HINTS[0], { role: "sort", keyName: "S", caption: `Sort: ${sortLabel(sort)}` }, HINTS[1]]} />
    </div>
  );
}
