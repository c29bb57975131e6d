import { lazy, Suspense, useEffect, useRef } from "react";
import { useQuery } from "@tanstack/react-query";
import { battlenetGamesQuery, installedGamesQuery, libraryQuery, runningGameQuery } from "../api/frameQueries";
import { trayPlayingSet } from "../api/direct";
import { battlenetGameId } from "../api/battlenetId";
import { useLoungeStore } from "../state/lounge";

// The chip itself, with the game's art, loads when a game is first played.
const PlayingChipButton = lazy(() => import("./PlayingChipButton"));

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
    <Suspense fallback={null}>
      <PlayingChipButton appId={appId} name={name} onChoose={onChoose} />
    </Suspense>
  );
}
