import { memo, useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { BAND_BADGE, CoverImage, DownloadEstimateLabel, GameCase, MultiplayerBadge, PulsingDot, StatusDot, Thumbnail } from "../games/Art";
import { diskSizeText, playtimeText, relativeDateInline } from "../games/format";
import { displayName, type LibraryGame } from "../games/library";
import { noteListChange } from "../games/settle";
import { useDrawnRows, useVisibleRows } from "./virtual";

interface ViewProps {
  games: readonly LibraryGame[];
  runningAppId: number | null;
  onOpen: (appId: number) => void;
  onMenu: (appId: number, x: number, y: number) => void;
}

const ROW_HEIGHT = 68;
const ROW_GAP = 6;
const rowHeight = () => ROW_HEIGHT + ROW_GAP;

// Tells the rows waiting to load their art that the games shown changed.
function useNoteChanges(games: readonly LibraryGame[]) {
  const shown = useRef(games);
  useLayoutEffect(() => {
    if (shown.current === games) return;
    shown.current = games;
    noteListChange();
  }, [games]);
}

function activate(e: KeyboardEvent, run: () => void) {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    run();
  }
}

const ListRow = memo(function ListRow({
  game,
  running,
  onOpen,
  onMenu,
}: {
  game: LibraryGame;
  running: boolean;
  onOpen: (appId: number) => void;
  onMenu: (appId: number, x: number, y: number) => void;
}) {
  const [now] = useState(() => Date.now());
  const { entry } = game;
  const battlenet = !!entry.bnet;
  const name = displayName(entry.app_id, entry.name);
  const parts = [battlenet ? "Battle.net" : "Steam"];
  if (!battlenet && entry.playtime_minutes > 0) parts.push(`${playtimeText(entry.playtime_minutes)} played`);
  if (entry.last_played) parts.push(`Last played ${relativeDateInline(entry.last_played, now)}`);
  const size = diskSizeText(entry.size_bytes);
  if (size) parts.push(`${size} on disk`);
  return (
    <button
      type="button"
      data-app-id={entry.app_id}
      onClick={() => onOpen(entry.app_id)}
      onKeyDown={(e) => activate(e, () => onOpen(entry.app_id))}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        onMenu(entry.app_id, e.clientX, e.clientY);
      }}
      style={{ height: ROW_HEIGHT }}
      className="group relative flex w-full items-center gap-3 overflow-hidden rounded-xl border border-white/5 bg-black/25 pr-4 pl-4 text-left transition hover:border-white/15 hover:bg-white/[0.06] focus-visible:outline-2 focus-visible:outline-accent-300"
    >
      <span aria-hidden="true" className={`absolute inset-y-0 left-0 w-1 ${battlenet ? "bg-sky-400" : "bg-slate-500"}`} />
      <Thumbnail appId={entry.app_id} name={name} art={game.art} size="medium" />
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex min-w-0 items-center gap-2">
          <span data-game-name className="truncate font-medium text-white">{name}</span>
          <MultiplayerBadge status={game.multiplayer} />
        </span>
        <span className="truncate text-xs text-white/55">{parts.join(" · ")}</span>
      </span>
      <span className="flex shrink-0 items-center gap-3 text-xs">
        {entry.installed && game.pendingUpdate && (
          <span title="Steam reports an update is available" className="rounded bg-amber-400/15 px-1.5 py-0.5 font-medium text-amber-200">
            Update pending
          </span>
        )}
        {!entry.installed && <DownloadEstimateLabel appId={entry.app_id} />}
        {running ? (
          <span className="flex items-center gap-1.5 font-medium text-emerald-300">
            <PulsingDot />
            Playing
          </span>
        ) : (
          <span className={`flex w-24 items-center gap-1.5 ${entry.installed ? "text-emerald-200/90" : "text-white/45"}`}>
            <StatusDot on={entry.installed} />
            {entry.installed ? "Installed" : "Not installed"}
          </span>
        )}
      </span>
    </button>
  );
});

// One row per game; only the rows near the screen are in the page.
export function ListView({ games, runningAppId, onOpen, onMenu }: ViewProps) {
  const ref = useRef<HTMLDivElement>(null);
  useNoteChanges(games);
  const { start, end } = useDrawnRows(games, useVisibleRows(ref, rowHeight));
  const h = rowHeight();
  return (
    <div ref={ref} role="list" aria-label="Games" className="relative" style={{ height: games.length * h - ROW_GAP }}>
      {games.slice(start, end).map((g, i) => (
        <div
          key={g.entry.app_id}
          role="listitem"
          className="absolute inset-x-0 will-change-transform"
          style={{ top: (start + i) * h }}
        >
          <ListRow game={g} running={g.entry.app_id === runningAppId} onOpen={onOpen} onMenu={onMenu} />
        </div>
      ))}
    </div>
  );
}

const GAP = 16;

// Columns of the covers grid for a width: 11 % of it, between 140 and 270 px.
export function coverColumns(width: number): { columns: number; cardWidth: number } {
  const target = Math.min(270, Math.max(140, width * 0.11));
  const columns = Math.max(1, Math.floor((width + GAP) / (target + GAP)));
  return { columns, cardWidth: Math.max(0, (width - GAP * (columns - 1)) / columns) };
}

const CoverCard = memo(function CoverCard({
  game,
  running,
  onOpen,
  onMenu,
}: {
  game: LibraryGame;
  running: boolean;
  onOpen: (appId: number) => void;
  onMenu: (appId: number, x: number, y: number) => void;
}) {
  const { entry } = game;
  const name = displayName(entry.app_id, entry.name);
  const ref = useRef<HTMLDivElement>(null);
  const tilt = useCallback((e: MouseEvent) => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const dx = (e.clientX - r.left) / r.width - 0.5;
    const dy = (e.clientY - r.top) / r.height - 0.5;
    el.style.transform = `perspective(800px) rotateX(${(-dy * 12).toFixed(2)}deg) rotateY(${(dx * 12).toFixed(2)}deg) scale(1.04)`;
  }, []);
  const straighten = useCallback(() => {
    if (ref.current) ref.current.style.transform = "";
  }, []);
  const badges = (
    <>
      {game.multiplayer !== "single_player" && (
        <MultiplayerBadge status={game.multiplayer} unknownTitle="Multiplayer status unknown" band />
      )}
      {game.pendingUpdate && (
        <span title="Steam reports an update is available" className={`rounded bg-amber-400/90 font-semibold text-black ${BAND_BADGE}`}>
          Update
        </span>
      )}
      {running ? (
        <span title="Playing now" className="flex items-center gap-1 text-[9px] font-semibold text-emerald-200">
          <PulsingDot />
          Playing
        </span>
      ) : (
        <StatusDot on={entry.installed} title={entry.installed ? "Installed" : "Not installed"} />
      )}
    </>
  );
  return (
    <div
      ref={ref}
      role="button"
      tabIndex={0}
      aria-label={name}
      data-app-id={entry.app_id}
      onClick={() => onOpen(entry.app_id)}
      onKeyDown={(e) => activate(e, () => onOpen(entry.app_id))}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(entry.app_id, e.clientX, e.clientY);
      }}
      onMouseMove={tilt}
      onMouseLeave={straighten}
      className="cursor-pointer rounded-md transition-transform duration-150 ease-out focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-300"
    >
      <GameCase battlenet={!!entry.bnet} size="tile" badges={badges}>
        <CoverImage appId={entry.app_id} name={name} art={game.art} />
        <div className="absolute inset-x-0 bottom-0 bg-gradient-to-t from-black/90 via-black/60 to-transparent px-2 pt-6 pb-2 pl-4">
          <p className="line-clamp-2 text-sm leading-tight font-medium text-white">{name}</p>
          {!entry.installed && (
            <div className="mt-0.5">
              <DownloadEstimateLabel appId={entry.app_id} />
            </div>
          )}
        </div>
      </GameCase>
    </div>
  );
});

const coverRowHeight = (width: number) => coverColumns(width).cardWidth * 1.5 + GAP;

// A grid of game cases; only the rows near the screen are in the page.
export function CoversView({ games, runningAppId, onOpen, onMenu }: ViewProps) {
  const ref = useRef<HTMLDivElement>(null);
  useNoteChanges(games);
  const count = games.length;
  const band = useVisibleRows(ref, coverRowHeight);
  const { start, end } = useDrawnRows(games, band);
  const { width } = band;
  const { columns, cardWidth } = coverColumns(width || 1200);
  const rowH = cardWidth * 1.5 + GAP;
  const rows = Math.ceil(count / columns);
  // Each row of cards sits at its own place in the block, so a row coming
  // into view leaves the others where they were (nothing else is laid out or
  // painted again). Each row (here and in the list) is a layer of its own:
  // it is drawn once when it comes into the page and then only moved, where
  // in the one layer of the whole block every scrolled frame drew the newly
  // exposed band again around the rows that came and went.
  const last = Math.min(end, rows);
  const rowIndexes = Array.from({ length: Math.max(0, last - start) }, (_, i) => start + i);
  return (
    <div ref={ref} role="list" aria-label="Games" className="relative" style={{ height: Math.max(0, rows * rowH - GAP) }}>
      {rowIndexes.map((row) => (
        <div
          key={row}
          className="absolute inset-x-0 grid will-change-transform"
          style={{
            top: row * rowH,
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            columnGap: GAP,
          }}
        >
          {games.slice(row * columns, (row + 1) * columns).map((g) => (
            <div key={g.entry.app_id} role="listitem">
              <CoverCard game={g} running={g.entry.app_id === runningAppId} onOpen={onOpen} onMenu={onMenu} />
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
