import { useEffect, useMemo, useRef } from "react";
import { useQuery } from "@tanstack/react-query";
import { battlenetGamesQuery, installedGamesQuery, libraryQuery, runningGameQuery } from "../api/queries";
import { trayPlayingSet } from "../api/direct";
import { battlenetGameId } from "../api/battlenetId";
import { battlenetArt, metadataArt } from "../games/library";
import { useLoungeStore } from "../state/lounge";
import { Thumbnail } from "../games/Thumbnail";
import { useMetadataBundle } from "../games/useMetadataBundle";
import type { ArtDescriptor } from "../games/art";

const NO_IDS: number[] = [];

// The header art of the running game: a Battle.net game's cover, else the
// store metadata of that one Steam app.
function useRunningGameArt(appId: number | null): ArtDescriptor | null {
  const ids = useMemo(() => (appId != null && appId > 0 ? [appId] : NO_IDS), [appId]);
  const { map } = useMetadataBundle(ids);
  const battlenet = useQuery({ ...battlenetGamesQuery(), enabled: appId != null && appId < 0 });
  if (appId == null) return null;
  if (appId < 0) {
    const game = battlenet.data?.find((g) => battlenetGameId(g.uid) === appId);
    return game ? battlenetArt(game.cover_url) : null;
  }
  return metadataArt(map.get(appId));
}

// The running game's name: from the library, else the install scan (Steam),
// else "App {id}". `known` holds once the name is the one that stays: the
// running-game poll has answered, and every list the name could come from
// ahead of the one it came from has been read (a Steam game's name waits for
// the library even when the install scan is there first).
export function useRunningGameName(appId: number | null): { name: string | null; known: boolean } {
  const running = appId != null;
  // The poll itself belongs to the Lounge controller; this only reads its state.
  const poll = useQuery({ ...runningGameQuery(false), enabled: false });
  const library = useQuery({ ...libraryQuery(), enabled: running });
  const installed = useQuery({ ...installedGamesQuery(), enabled: running });
  const battlenet = useQuery({ ...battlenetGamesQuery(), enabled: appId != null && appId < 0 });
  const read = (q: { isPending: boolean }) => !q.isPending;
  // No game: once the poll has said so (a game it names reaches `appId` a
  // moment after its answer).
  if (appId == null) return { name: null, known: poll.isFetched && poll.data == null };
  if (appId < 0) {
    const name = battlenet.data?.find((g) => battlenetGameId(g.uid) === appId)?.name;
    return { name: name || `App ${appId}`, known: read(battlenet) };
  }
  const fromLibrary = library.data?.games.find((g) => g.app_id === appId)?.name;
  if (fromLibrary) return { name: fromLibrary, known: true };
  const fromScan = installed.data?.find((g) => g.app_id === appId)?.name;
  return { name: fromScan || `App ${appId}`, known: read(library) && (fromScan != null || read(installed)) };
}

// The header's chip of the game being played; reports the name to the tray.
export function PlayingChip({ onChoose }: { onChoose: (appId: number) => void }) {
  const appId = useLoungeStore((s) => s.runningAppId);
  const { name, known } = useRunningGameName(appId);
  const art = useRunningGameArt(appId);

  // The tray's title changes only to a name that stays, so it does not pass
  // through the install scan's name on its way to the library's.
  const reported = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!known || reported.current === name) return;
    reported.current = name;
    trayPlayingSet(name);
  }, [name, known]);

  if (appId == null || name == null || !known) return null;
  return (
    <button
      type="button"
      title={`Playing ${name}`}
      aria-label={`Playing ${name}. Show details`}
      onClick={() => onChoose(appId)}
      className="flex max-w-[18rem] items-center gap-2 rounded-full border border-emerald-300/30 bg-emerald-400/10 py-1 pr-3 pl-1 text-sm text-emerald-50 transition hover:bg-emerald-400/20 focus-visible:outline-2 focus-visible:outline-emerald-300"
    >
      <span className="overflow-hidden rounded-full">
        <Thumbnail appId={appId} name={name} art={art} size="chip" />
      </span>
      <span aria-hidden="true" className="relative flex h-2 w-2">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-emerald-400 opacity-75" />
        <span className="relative inline-flex h-2 w-2 rounded-full bg-emerald-400" />
      </span>
      <span className="truncate">Playing {name}</span>
    </button>
  );
}
