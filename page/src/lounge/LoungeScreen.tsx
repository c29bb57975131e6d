// The Lounge: a full-window layer above the desktop page that shows the games
// through the chosen theme, with the game detail, the menu, the updates
// screen and the now-playing overlay above it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { friendsPlayingQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { pendingUpdateCount } from "../gameUpdates/model";
import type { ArtDescriptor } from "../games/art";
import { battlenetGameId } from "../api/battlenetId";
import { artDescriptor, pendingUpdate, type LibraryEntry } from "../games/library";
import { useLibraryList } from "../games/useLibrary";
import { useMetadataBundle } from "../games/useMetadataBundle";
import type { FriendsPlaying } from "../group/model";
import { loungeStore, useLoungeStore } from "../state/lounge";
import { useLightingFollower } from "./lightingFollower";
import { LoungeGameDetail } from "./LoungeGameDetail";
import { coveredBy, LoungeMenu, type MenuItem, type Point } from "./LoungeMenu";
import { LoungeUpdates } from "./LoungeUpdates";
import { NowPlayingOverlay, useNowPlaying } from "./NowPlayingOverlay";
import { buildPivots, nextSort } from "./pivots";
import { usePointerShown } from "./pointer";
import { isSoundSet, loungeSounds, volumeLevel } from "./sounds";
import { loadTheme, nextTheme, themeInfo, themeKey, type ThemeKey } from "./themes";
import type { LoungeGame, Rect, ThemeDefinition } from "./types";

const NO_IDS: readonly number[] = [];

interface DetailState {
  appId: number;
  // The app ids of the list the game was opened from, for stepping.
  list: readonly number[] | null;
  from: Rect | null;
  // A new number for every game shown: each shows a fresh detail.
  seq: number;
}

// The sound output follows the settings.
function useSoundSettings(volume: string | undefined, set: string | undefined) {
  useEffect(() => {
    if (volume === undefined) return;
    loungeSounds.setVolume(volumeLevel(volume));
  }, [volume]);
  useEffect(() => {
    if (set === undefined) return;
    loungeSounds.selectSet(isSoundSet(set) ? set : "wood");
  }, [set]);
}

// The theme module named by the setting, once loaded.
function useTheme(key: ThemeKey): { key: ThemeKey; def: ThemeDefinition } | null {
  const [theme, setTheme] = useState<{ key: ThemeKey; def: ThemeDefinition } | null>(null);
  useEffect(() => {
    let live = true;
    loadTheme(key).then(
      (def) => {
        if (live) setTheme({ key, def });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key]);
  return theme;
}

// The content fades in over 0.4 s.
function useFadeIn(ref: React.RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof el.animate !== "function") return;
    const anim = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 400, easing: "ease-out" });
    return () => anim.cancel();
  }, [ref]);
}

export default function LoungeScreen() {
  const settings = useQuery(settingsQuery()).data;
  const setActive = useLoungeStore((s) => s.setActive);
  useSoundSettings(settings?.big_screen_sound_volume, settings?.big_screen_sound_set);

  // The sort starts from the library's and is the Lounge's own from then on.
  const [ownSort, setOwnSort] = useState<string | null>(null);
  const sort = ownSort ?? settings?.library_sort ?? "name";
  const sortRef = useRef(sort);
  useLayoutEffect(() => {
    sortRef.current = sort;
  });
  const cycleSort = useCallback(() => setOwnSort(nextSort(sortRef.current)), []);

  const { list, library, installed, battlenet } = useLibraryList();
  const steamIds = useMemo(() => list.filter((g) => !g.bnet).map((g) => g.app_id), [list]);
  const { map: metadata } = useMetadataBundle(steamIds);
  const friends = useQuery(friendsPlayingQuery<FriendsPlaying>(settings?.friends_playing_scope ?? "group"));
  const friendIds = useMemo(() => friends.data?.games?.map((g) => g.app_id) ?? NO_IDS, [friends.data]);

  const pivots = useMemo(
    () => buildPivots({ list, sort, metadata, friendsPlaying: friendIds }),
    [list, sort, metadata, friendIds],
  );
  const byId = useMemo(() => {
    const m = new Map<number, LibraryEntry>();
    for (const g of list) m.set(g.app_id, g);
    return m;
  }, [list]);
  const art = useMemo(() => {
    const m = new Map<number, ArtDescriptor | null>();
    for (const g of list) m.set(g.app_id, artDescriptor(g, g.bnet ? undefined : metadata.get(g.app_id)));
    return m;
  }, [list, metadata]);
  const pendingIds = useMemo(() => {
    const scan = new Map((installed.data ?? []).map((g) => [g.app_id, g]));
    const ids = new Set<number>();
    for (const g of list) if (pendingUpdate(g, g.bnet ? undefined : scan.get(g.app_id))) ids.add(g.app_id);
    for (const b of battlenet.data ?? []) if (b.update_pending) ids.add(battlenetGameId(b.uid));
    return ids;
  }, [list, installed.data, battlenet.data]);
  const isPending = useCallback((appId: number) => pendingIds.has(appId), [pendingIds]);
  const updatesCount = pendingUpdateCount(installed.data, battlenet.data);

  // The detail starts on the game whose desktop detail is open.
  const [detail, setDetail] = useState<DetailState | null>(() => {
    const appId = loungeStore.getState().desktopDetailsAppId;
    return appId == null ? null : { appId, list: null, from: null, seq: 0 };
  });
  const detailGame = detail ? byId.get(detail.appId) : undefined;
  const [menu, setMenu] = useState<{ anchor: Point | null } | null>(null);
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const nowPlaying = useNowPlaying();

  const onOpenGame = useCallback((game: LoungeGame, from: readonly LoungeGame[], rect?: Rect) => {
    setDetail((d) => ({ appId: game.app_id, list: from.map((g) => g.app_id), from: rect ?? null, seq: (d?.seq ?? 0) + 1 }));
  }, []);
  const onOpenMenu = useCallback(() => setMenu({ anchor: null }), []);
  const follower = useLightingFollower();
  const onFocusGame = useCallback((game: LoungeGame | null) => follower.focus(game), [follower]);

  const step = (direction: 1 | -1): boolean => {
    if (!detail) return false;
    const ids = detail.list ?? pivots.find((p) => p.key === "all")?.games.map((g) => g.app_id) ?? [];
    const at = ids.indexOf(detail.appId);
    const next = at < 0 ? undefined : ids[at + direction];
    if (next === undefined || !byId.has(next)) return false;
    setDetail({ appId: next, list: detail.list, from: null, seq: detail.seq + 1 });
    return true;
  };

  const writeTheme = useSettingWrite("big_screen_theme");
  const closeMenu = () => setMenu(null);
  const menuItems: MenuItem[] = [];
  if (menu && !menu.anchor) menuItems.push({ key: "resume", label: "Resume", run: closeMenu });
  menuItems.push(
    {
      key: "updates",
      label: updatesCount > 0 ? `Updates (${updatesCount})` : "Updates",
      run: () => {
        setMenu(null);
        setUpdatesOpen(true);
      },
    },
    {
      key: "theme",
      label: `Theme: ${themeInfo(settings?.big_screen_theme).label}`,
      run: () => writeTheme.mutate(nextTheme(settings?.big_screen_theme)),
    },
    { key: "exit", label: "Exit Lounge", run: () => setActive(false) },
  );

  const theme = useTheme(themeKey(settings?.big_screen_theme));
  const pointerShown = usePointerShown();
  const content = useRef<HTMLDivElement>(null);
  useFadeIn(content);

  const showing = nowPlaying.appId != null;
  const View = theme?.def.View;
  // The pane's gradient lies over its bottom colour: the compositor then
  // knows the pane to be opaque and draws nothing of the page under it.
  return (
    <div
      data-pane="lounge"
      data-lounge-theme={theme?.key}
      onContextMenu={(e) => {
        e.preventDefault();
        // The menu lies below the updates screen and the now-playing overlay:
        // it opens only where it would be on top.
        if (showing || updatesOpen) return;
        if (!menu) loungeSounds.play("open");
        setMenu({ anchor: { x: e.clientX, y: e.clientY } });
      }}
      className={`fixed inset-0 z-40 overflow-hidden bg-canvas-bottom bg-gradient-to-b from-canvas-top to-canvas-bottom select-none ${
        pointerShown ? "" : "cursor-none [&_*]:cursor-none"
      }`}
    >
      <div ref={content} className="h-full w-full" {...coveredBy(menu != null && menu.anchor == null)}>
        {library.isPending || !View ? (
          <div className="flex h-full items-center justify-center">
            <p role="status" className="text-2xl text-accent-100/80">
              Loading…
            </p>
          </div>
        ) : (
          <View
            key={theme.key}
            pivots={pivots}
            art={art}
            isPending={isPending}
            sort={sort}
            onCycleSort={cycleSort}
            onOpenGame={onOpenGame}
            onOpenMenu={onOpenMenu}
            onFocusGame={onFocusGame}
            selectedAppId={detailGame ? detailGame.app_id : null}
            inputEnabled={!detailGame && !menu && !updatesOpen && !showing}
          />
        )}
        {detail && detailGame && (
          <LoungeGameDetail
            key={detail.seq}
            game={detailGame}
            art={art.get(detailGame.app_id) ?? null}
            pending={pendingIds.has(detailGame.app_id)}
            from={detail.from}
            Case={theme?.def.Case}
            Layout={theme?.def.Layout}
            inputEnabled={!menu && !updatesOpen && !showing}
            onClose={() => setDetail(null)}
            onStep={step}
          />
        )}
        {menu && <LoungeMenu anchor={menu.anchor} items={menuItems} onClose={closeMenu} />}
        {updatesOpen && <LoungeUpdates art={art} inputEnabled={!showing} onClose={() => setUpdatesOpen(false)} />}
        {nowPlaying.appId != null && (
          <NowPlayingOverlay
            appId={nowPlaying.appId}
            game={byId.get(nowPlaying.appId)}
            art={art.get(nowPlaying.appId) ?? null}
            onDismiss={nowPlaying.dismiss}
          />
        )}
      </div>
    </div>
  );
}
