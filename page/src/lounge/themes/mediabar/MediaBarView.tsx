// The media bar: a row of category icons over a moving ribbon backdrop, the
// focused category's games (or genre folders) as a vertical list below it,
// and an options panel for the chosen game.
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { sortLabel } from "../../../games/library";
import { useInputHandler } from "../../input/stack";
import { loungeSounds } from "../../sounds";
import type { LoungeAction, LoungeGame, ThemeViewProps } from "../../types";
import { HintBar, type HintProps } from "../../ui/hints";
import { LoungeClock } from "../../ui/LoungeClock";
import { buildCategories, type Category } from "./categories";
import { BarIcon } from "./icons";
import {
  INITIAL_NAV,
  categoryIndex,
  closePanel,
  currentItems,
  focusApp,
  focusIndex,
  focusedGame,
  navigate,
  openFolder,
  panelGame,
  stepPanel,
  type Item,
  type NavResult,
  type NavState,
} from "./nav";
import { OptionsPanel } from "./OptionsPanel";
import { HeaderPicture, HeroPicture } from "./pictures";
import { RibbonBackdrop } from "./RibbonBackdrop";
import { factsLine, folderCountText } from "./texts";

// Entries shown before and after the focused one.
const BEFORE = 2;
const AFTER = 5;

// Horizontal place of the bar: the current category stays 12 units from the
// left edge; a folder slides it 16 further.
export function barOffset(index: number, inFolder: boolean): number {
  return 12 - 10 * index - (inFolder ? 16 : 0);
}

// Slides its content in from the right (direction 1) or the left (-1) when it
// mounts; direction 0 shows it as it is.
function SlideIn({ direction, className, children }: { direction: number; className?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const initial = useRef(direction);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || initial.current === 0 || typeof el.animate !== "function") return;
    el.animate(
      [
        { transform: `translateX(${6 * initial.current}cqw)`, opacity: 0 },
        { transform: "translateX(0)", opacity: 1 },
      ],
      { duration: 280, easing: "ease-out" },
    );
  }, []);
  return (
    <div ref={ref} className={className}>
      {children}
    </div>
  );
}

function CategoryBar({ cats, current, inFolder }: { cats: readonly Category[]; current: number; inFolder: boolean }) {
  return (
    <div
      data-testid="mediabar-categories"
      className="absolute left-0 flex items-start transition-[transform,opacity] duration-300 ease-out"
      style={{
        top: "22%",
        transform: `translateX(${barOffset(current, inFolder)}cqw)`,
        opacity: inFolder ? 0 : 1,
      }}
    >
      {cats.map((c, i) => {
        const active = i === current;
        return (
          <div
            key={c.key}
            data-category={c.key}
            aria-current={active ? "true" : undefined}
            className="flex shrink-0 flex-col items-center"
            style={{ width: "7cqw", marginRight: "3cqw", opacity: active ? 1 : 0.45 }}
          >
            <div className="flex items-center justify-center" style={{ height: "5.5cqw" }}>
              <BarIcon
                name={c.key}
                className="transition-[width,height] duration-200"
                style={{ width: active ? "5.5cqw" : "4cqw", height: active ? "5.5cqw" : "4cqw" }}
              />
            </div>
            <span
              className={`mt-[1cqh] text-center font-display text-[max(14px,1.25cqw)] font-semibold whitespace-nowrap [text-shadow:0_1px_4px_rgba(0,0,0,0.5)] ${active ? "" : "invisible"}`}
            >
              {c.label}
            </span>
          </div>
        );
      })}
    </div>
  );
}

function GameEntry({
  game,
  art,
  focused,
  pending,
}: {
  game: LoungeGame;
  art: ArtDescriptor | null;
  focused: boolean;
  pending: boolean;
}) {
  return (
    <div className="flex items-center gap-[1.5cqw]" data-app-id={game.app_id} aria-current={focused ? "true" : undefined}>
      <div
        className={`shrink-0 overflow-hidden rounded-md bg-black/30 ${focused ? "shadow-lg shadow-black/50 ring-2 ring-white" : ""}`}
        style={{ height: focused ? "13cqh" : "8cqh", aspectRatio: "460 / 215" }}
      >
        <HeaderPicture game={game} art={art} />
      </div>
      <div className="min-w-0">
        <div className={`truncate font-display font-semibold [text-shadow:0_1px_4px_rgba(0,0,0,0.5)] ${focused ? "text-[max(18px,1.9cqw)]" : "text-[max(14px,1.3cqw)] text-white/85"}`}>
          {game.name}
        </div>
        {focused && <div className="mt-1 text-[max(13px,1cqw)] text-white/75">{factsLine(game, pending)}</div>}
      </div>
    </div>
  );
}

function FolderEntry({ label, count, focused }: { label: string; count: number; focused: boolean }) {
  return (
    <div className="flex items-center gap-[1.5cqw]" aria-current={focused ? "true" : undefined}>
      <div
        className={`flex shrink-0 items-center justify-center ${focused ? "text-white" : "text-white/80"}`}
        style={{ height: focused ? "13cqh" : "8cqh", aspectRatio: "460 / 215" }}
      >
        <BarIcon name="folder" className="h-[80%] w-[80%]" />
      </div>
      <div className="min-w-0">
        <div className={`truncate font-display font-semibold [text-shadow:0_1px_4px_rgba(0,0,0,0.5)] ${focused ? "text-[max(18px,1.9cqw)]" : "text-[max(14px,1.3cqw)] text-white/85"}`}>
          {label}
        </div>
        {focused && <div className="mt-1 text-[max(13px,1cqw)] text-white/75">{folderCountText(count)}</div>}
      </div>
    </div>
  );
}

// The footer: Options or Open for the focused entry, Back inside a folder,
// the sort and the menu.
export function barHints(focused: Item | undefined, inFolder: boolean, sort: string): HintProps[] {
  const hints: HintProps[] = [];
  if (focused) hints.push({ role: "confirm", caption: focused.kind === "game" ? "Options" : "Open", keyName: "Enter" });
  if (inFolder) hints.push({ role: "back", caption: "Back", keyName: "Esc" });
  hints.push({ role: "sort", caption: `Sort: ${sortLabel(sort)}`, keyName: "S" });
  hints.push({ role: "menu", caption: "Menu", keyName: "M" });
  return hints;
}

const itemKey = (item: Item) => (item.kind === "game" ? `g${item.game.app_id}` : `f${item.folder.key}`);

function EntryList({
  items,
  focus,
  art,
  isPending,
}: {
  items: readonly Item[];
  focus: number;
  art: ThemeViewProps["art"];
  isPending: (appId: number) => boolean;
}) {
  if (items.length === 0) {
    return <p className="font-display text-[max(16px,1.4cqw)] text-white/70">No games here.</p>;
  }
  const from = Math.max(0, focus - BEFORE);
  const to = Math.min(items.length, focus + AFTER + 1);
  // The entries run down one column as tall as the list's box; one that
  // would not fit whole wraps into a second column, which lies outside the
  // box and is not seen: the last entry shown is always a whole one.
  return (
    <ul data-testid="mediabar-list" className="flex h-full flex-col flex-wrap content-start gap-x-[2cqw] gap-y-[1.2cqh]">
      {items.slice(from, to).map((item, k) => {
        const i = from + k;
        const focused = i === focus;
        return (
          <li key={itemKey(item)} className={`w-full ${i < focus ? "opacity-45" : ""}`}>
            {item.kind === "game" ? (
              <GameEntry
                game={item.game}
                art={art.get(item.game.app_id) ?? null}
                focused={focused}
                pending={isPending(item.game.app_id)}
              />
            ) : (
              <FolderEntry label={item.folder.label} count={item.folder.games.length} focused={focused} />
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function MediaBarView({
  pivots,
  art,
  isPending,
  sort,
  onCycleSort,
  onOpenMenu,
  onFocusGame,
  selectedAppId,
  inputEnabled,
}: ThemeViewProps) {
  const cats = useMemo(() => buildCategories(pivots), [pivots]);
  const [nav, setNavState] = useState<NavState>(INITIAL_NAV);
  // The latest state, so actions arriving faster than renders build on each other.
  const navRef = useRef(nav);
  const catsRef = useRef(cats);
  useLayoutEffect(() => {
    catsRef.current = cats;
    navRef.current = nav;
  });
  // Direction of the last category change, for the list's slide-in.
  const [slide, setSlide] = useState(0);

  const setNav = (next: NavState) => {
    navRef.current = next;
    setNavState(next);
  };

  // Follow the game whose detail is open, when it is in the current list.
  const [followed, setFollowed] = useState(selectedAppId);
  if (followed !== selectedAppId) {
    setFollowed(selectedAppId);
    if (selectedAppId !== null) {
      const next = focusApp(nav, cats, selectedAppId);
      if (next !== nav) setNavState(next);
    }
  }

  const apply = (r: NavResult) => {
    const before = categoryIndex(navRef.current, catsRef.current);
    if (r.sound) loungeSounds.play(r.sound);
    if (r.state !== navRef.current) {
      const after = categoryIndex(r.state, catsRef.current);
      if (after !== before) setSlide(after > before ? 1 : -1);
      setNav(r.state);
    }
    if (r.effect === "sort") onCycleSort();
    else if (r.effect === "menu") onOpenMenu();
  };

  const panel = panelGame(nav, cats);
  // A panel whose game has left the list (the library changed) is closed.
  if (nav.panel !== null && !panel) setNavState(closePanel(nav));
  useInputHandler((action: LoungeAction) => apply(navigate(navRef.current, action, catsRef.current)), inputEnabled && !panel);

  const catIndex = categoryIndex(nav, cats);
  const category = cats[catIndex];
  const folder = openFolder(nav, cats);
  const items = currentItems(nav, cats);
  const focus = focusIndex(nav, cats);
  const focused = focusedGame(nav, cats);
  const focusedItem = items[focus];

  // Report the focused game whenever it changes (null on a folder or nothing).
  const reported = useRef<number | null | undefined>(undefined);
  const report = useRef(onFocusGame);
  useLayoutEffect(() => {
    report.current = onFocusGame;
  });
  const focusedId = focused?.app_id ?? null;
  useLayoutEffect(() => {
    if (reported.current === focusedId) return;
    reported.current = focusedId;
    report.current(focused);
  }, [focusedId, focused]);

  return (
    <div data-testid="mediabar" className="relative h-full w-full overflow-hidden text-white select-none [container-type:size]">
      <RibbonBackdrop />
      <HeroPicture key={focusedId ?? "none"} game={focused} art={focused ? (art.get(focused.app_id) ?? null) : null} />
      <div aria-hidden="true" className="pointer-events-none absolute inset-0 bg-gradient-to-r from-black/65 via-black/25 to-transparent" />

      <div className="absolute top-[3cqh] right-[3cqw] font-display text-[max(16px,1.5cqw)] font-semibold [text-shadow:0_1px_4px_rgba(0,0,0,0.5)]">
        <LoungeClock withDate />
      </div>

      <CategoryBar cats={cats} current={catIndex} inFolder={folder !== null} />

      {folder && category && (
        <div className="absolute left-[3cqw] flex flex-col items-start gap-[1cqh]" style={{ top: "22%" }}>
          <button
            type="button"
            onClick={() => apply({ state: { ...navRef.current, folder: null, folderFocus: 0 }, sound: "back" })}
            className="flex items-center gap-2 rounded-full bg-white/15 px-4 py-1.5 text-[max(13px,1cqw)] font-semibold backdrop-blur hover:bg-white/25"
          >
            <span aria-hidden="true">‹</span> Back to {category.label}
          </button>
          <div className="flex items-center gap-[0.8cqw] font-display text-[max(20px,2.2cqw)] font-semibold [text-shadow:0_1px_4px_rgba(0,0,0,0.5)]">
            <BarIcon name="folder" className="h-[1.1em] w-[1.1em]" />
            {folder.label}
          </div>
        </div>
      )}

      <div
        data-testid="mediabar-list-box"
        className="absolute right-[4cqw] bottom-[9cqh] overflow-hidden"
        style={{ top: "calc(22% + 5.5cqw + 6cqh)", left: "12.75cqw" }}
      >
        <SlideIn key={category?.key ?? ""} direction={slide} className="h-full">
          <EntryList items={items} focus={focus} art={art} isPending={isPending} />
        </SlideIn>
      </div>

      {!panel && (
        <div className="absolute inset-x-0 bottom-0">
          <HintBar hints={barHints(focusedItem, folder !== null, sort)} />
        </div>
      )}

      {panel && (
        <OptionsPanel
          game={panel}
          art={art.get(panel.app_id) ?? null}
          pending={isPending(panel.app_id)}
          inputEnabled={inputEnabled}
          onStep={(delta) => {
            const r = stepPanel(navRef.current, catsRef.current, delta);
            apply(r);
          }}
          onClose={() => apply({ state: closePanel(navRef.current), sound: "back" })}
        />
      )}
    </div>
  );
}
