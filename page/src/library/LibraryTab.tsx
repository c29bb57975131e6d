import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLibraryRefresh } from "../api/mutations";
import { accountStatusQuery, machinesQuery, settingsQuery, storeTagsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import type { GameDetailRecord, MachinesAnswer } from "../details/record";
import { lastPlayedOn } from "../details/record";
import { deriveGames, filterGames, menuCounts, SearchResults, sortGames, type LibraryGame } from "../games/library";
import { useLibraryList } from "../games/useLibrary";
import { useMetadataBundle } from "../games/useMetadataBundle";
import { FriendsPlayingSection } from "../group/FriendsPlaying";
import { useDetailsRequest } from "../state/details";
import { useLoungeStore } from "../state/lounge";
import { Icon } from "../ui/Icon";
import { LibrarySkeleton } from "./LibrarySkeleton";
import { CoversView, ListView } from "./Views";
import { Segmented } from "../ui/Segmented";
import { FiltersMenu, SortMenu, TagsMenu } from "./Menus";

const GameDetailDialog = lazy(() => import("../details/GameDetailDialog"));
const GameActionsMenu = lazy(() => import("../details/GameActionsMenu"));


// `make`'s value, made on the first call and kept.
function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

interface Menu {
  appId: number;
  x: number;
  y: number;
}

interface Chosen {
  appId: number;
  lighting: boolean;
}

// The home tab "Library".
export default function LibraryTab({ search }: { search: string }) {
  const { list, library, installed } = useLibraryList();
  const refresh = useLibraryRefresh();

  if (library.isPending || installed.isPending) {
    if (library.isError) return <LibraryError code={String(library.error)} refresh={refresh} />;
    return <LibrarySkeleton />;
  }
  if (library.isError) return <LibraryError code={String(library.error)} refresh={refresh} />;
  if (list.length === 0) {
    return (
      <div className="flex flex-col items-center gap-3 rounded-xl border border-white/10 bg-black/20 px-6 py-12 text-center">
        <p className="max-w-md text-white/75">
          Your library has no games yet. If you just made your Steam profile public, refresh below.
        </p>
        <button
          type="button"
          disabled={refresh.isPending}
          onClick={() => refresh.mutate()}
          className="rounded-lg bg-accent-400 px-4 py-1.5 text-sm font-semibold text-black transition hover:bg-accent-300 disabled:opacity-60"
        >
          {refresh.isPending ? "Refreshing…" : "Refresh"}
        </button>
      </div>
    );
  }
  return <LibraryContent search={search} />;
}

function LibraryError({ code, refresh }: { code: string; refresh: ReturnType<typeof useLibraryRefresh> }) {
  return (
    <div role="alert" className="flex flex-col items-start gap-2 rounded-xl border border-rose-300/30 bg-rose-500/10 p-4 text-sm">
      <p className="font-medium text-rose-100">Could not load your Steam library.</p>
      <p className="font-mono text-xs text-rose-200/80">{code}</p>
      <button
        type="button"
        onClick={() => refresh.mutate()}
        disabled={refresh.isPending}
        className="mt-1 flex items-center gap-1.5 rounded-lg border border-rose-200/30 bg-rose-400/15 px-3 py-1.5 font-medium text-rose-50 transition hover:bg-rose-400/25"
      >
        <Icon name="refresh" size={14} className={refresh.isPending ? "animate-spin" : ""} />
        Try again
      </button>
    </div>
  );
}

function LibraryContent({ search }: { search: string }) {
  const { list, installed } = useLibraryList();
  const settings = useQuery(settingsQuery());
  const writeInstalled = useSettingWrite("library_installed_filter");
  const writeView = useSettingWrite("library_view_mode");
  const writeSort = useSettingWrite("library_sort");
  const account = useQuery(accountStatusQuery());
  const playSync = settings.data?.play_sync_enabled === true;
  const machines = useQuery(machinesQuery<MachinesAnswer>(playSync));
  const tagNames = useQuery(storeTagsQuery<{ tagid: number; name: string }[]>());
  const runningAppId = useLoungeStore((s) => s.runningAppId);
  const setDesktopDetails = useLoungeStore((s) => s.setDesktopDetailsAppId);
  const detailsRequest = useDetailsRequest((s) => s.detailsRequest);
  const clearDetailsRequest = useDetailsRequest((s) => s.clearDetailsRequest);

  const [mode, setMode] = useState<"all" | "multiplayer">("all");
  const [categories, setCategories] = useState<number[]>([]);
  const [genres, setGenres] = useState<number[]>([]);
  const [tags, setTags] = useState<number[]>([]);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [chosen, setChosen] = useState<Chosen | null>(null);

  const ids = useMemo(() => list.map((e) => e.app_id), [list]);
  const { map: metadata } = useMetadataBundle(ids);
  const games = useMemo(() => deriveGames(list, metadata, installed.data), [list, metadata, installed.data]);
  // Built when first asked for: the first render of a large library needs
  // neither the games by id nor the menus' counts.
  const gameOf = useMemo(() => once(() => new Map(games.map((g) => [g.entry.app_id, g]))), [games]);
  const counts = useMemo(() => once(() => menuCounts(games)), [games]);
  const names = useMemo(() => new Map((tagNames.data ?? []).map((t) => [t.tagid, t.name])), [tagNames.data]);

  const installedFilter = settings.data?.library_installed_filter ?? "all";
  const sort = settings.data?.library_sort ?? "name";
  const viewMode = settings.data?.library_view_mode ?? "list";
  // The list filtered by everything but the search and sorted; a keystroke
  // in the search box only searches it (a filter keeps the order).
  const filtered = useMemo(
    () => sortGames(filterGames(games, { installed: installedFilter, search: "", mode, categories, genres, tags }), sort),
    [games, installedFilter, mode, categories, genres, tags, sort],
  );
  const searchResults = useMemo(() => new SearchResults(filtered), [filtered]);
  const shown = searchResults.of(search);
  const searching = search.trim() !== "";

  // The Playing chip asks for a game's details.
  useEffect(() => {
    if (detailsRequest == null) return;
    // The request lives in a page-wide store; taking it over is the point here.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (gameOf().has(detailsRequest)) setChosen({ appId: detailsRequest, lighting: false });
    clearDetailsRequest();
  }, [detailsRequest, gameOf, clearDetailsRequest]);

  const chosenGame = chosen ? gameOf().get(chosen.appId) : undefined;
  // The dialog closes when its game leaves the list (once the list is known).
  if (chosen && !chosenGame && games.length > 0) setChosen(null);
  useEffect(() => {
    setDesktopDetails(chosenGame ? chosenGame.entry.app_id : null);
  }, [chosenGame, setDesktopDetails]);
  useEffect(() => () => setDesktopDetails(null), [setDesktopDetails]);

  const lightingFeature = account.data?.enabledFeatures?.includes("lighting") === true;
  const lightingOn = settings.data?.lighting_enabled === true;

  const open = useCallback((appId: number) => setChosen({ appId, lighting: false }), []);
  const openMenu = useCallback((appId: number, x: number, y: number) => {
    if (appId < 0) return;
    setMenu({ appId, x, y });
  }, []);

  const record: GameDetailRecord | null = chosenGame
    ? {
        appId: chosenGame.entry.app_id,
        name: chosenGame.entry.name,
        sizeBytes: chosenGame.entry.size_bytes,
        isInstalled: chosenGame.entry.installed,
        multiplayerStatus: chosenGame.multiplayer,
        hasPendingUpdate: chosenGame.pendingUpdate,
        isRunning: chosenGame.entry.app_id === runningAppId,
        isOwned: true,
        ...(chosenGame.entry.bnet ? { battlenet: { uid: chosenGame.entry.bnet.uid } } : {}),
        lastPlayedOn: playSync ? lastPlayedOn(machines.data, chosenGame.entry.app_id) : [],
        art: chosenGame.art,
      }
    : null;
  const menuGame: LibraryGame | undefined = menu ? gameOf().get(menu.appId) : undefined;

  return (
    <div className="flex flex-col gap-4">
      {!searching && <FriendsPlayingSection form="compact" />}
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
        <Segmented
          label="Mode"
          value={mode}
          onChoose={setMode}
          options={[
            { key: "all", label: "All games" },
            { key: "multiplayer", label: "Multiplayer" },
          ]}
        />
        <Segmented
          label="Installed"
          value={installedFilter}
          onChoose={(v) => writeInstalled.mutate(v)}
          options={[
            { key: "all", label: "All" },
            { key: "installed", label: "Installed" },
            { key: "not_installed", label: "Not installed" },
          ]}
        />
        <FiltersMenu
          counts={counts}
          categories={categories}
          genres={genres}
          onCategories={setCategories}
          onGenres={setGenres}
        />
        <TagsMenu counts={counts} names={names} tags={tags} onTags={setTags} />
        <SortMenu value={sort} onChoose={(v) => writeSort.mutate(v)} />
        <Segmented
          label="View"
          value={viewMode}
          onChoose={(v) => writeView.mutate(v)}
          options={[
            { key: "list", label: "List", icon: "list" },
            { key: "covers", label: "Covers", icon: "grid" },
          ]}
        />
        <span className="ml-auto text-sm text-white/55 tabular-nums" aria-live="polite">
          {shown.length} of {games.length}
        </span>
      </div>
      {shown.length === 0 ? (
        <p className="rounded-xl border border-white/10 bg-black/20 px-6 py-10 text-center text-white/65">
          No games match your filters.
        </p>
      ) : viewMode === "covers" ? (
        <CoversView games={shown} runningAppId={runningAppId} onOpen={open} onMenu={openMenu} />
      ) : (
        <ListView games={shown} runningAppId={runningAppId} onOpen={open} onMenu={openMenu} />
      )}
      <Suspense fallback={null}>
        {menu && menuGame && (
          <GameActionsMenu
            appId={menu.appId}
            x={menu.x}
            y={menu.y}
            installed={menuGame.entry.installed}
            running={menu.appId === runningAppId}
            lightingItem={lightingFeature && lightingOn}
            onLighting={() => setChosen({ appId: menu.appId, lighting: true })}
            onClose={() => setMenu(null)}
          />
        )}
        {record && chosen && (
          <GameDetailDialog record={record} openLightingEditor={chosen.lighting} onClose={() => setChosen(null)} />
        )}
      </Suspense>
    </div>
  );
}
