import { lazy, Suspense, useEffect, useRef } from "react";
import { useQuery } from "@tanstack/react-query";
import { battlenetGamesQuery, installedGamesQuery, libraryQuery } from "../api/frameQueries";
import { trayPlayingSet } from "../api/direct";
import { battlenetGameId } from "../games/battlenetId";
import { useLoungeStore } from "../state/lounge";

// The chip itself, with the game's art, loads when a game is first played.
const PlayingChipButton = lazy(() => import("./PlayingChipButton"));

// The running game's name: from the library, else the install scan (Steam),
// else "App {id}".
export function useRunningGameName(appId: number | null): string | null {
  const running = appId != null;
  const library = useQuery({ ...libraryQuery(), enabled: running });
  const installed = useQuery({ ...installedGamesQuery(), enabled: running });
  const battlenet = useQuery({ ...battlenetGamesQuery(), enabled: appId != null && appId < 0 });
  if (appId == null) return null;
  const name =
    appId < 0
      ? battlenet.data?.find((g) => battlenetGameId(g.uid) === appId)?.name
      : (library.data?.games.find((g) => g.app_id === appId)?.name ??
        installed.data?.find((g) => g.app_id === appId)?.name);
  return name || `App ${appId}`;
}

// The header's chip of the game being played; reports the name to the tray.
export function PlayingChip({ onChoose }: { onChoose: (appId: number) => void }) {
  const appId = useLoungeStore((s) => s.runningAppId);
  const name = useRunningGameName(appId);

  const reported = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (reported.current === name) return;
    reported.current = name;
    trayPlayingSet(name);
  }, [name]);

  if (appId == null || name == null) return null;
  return (
    <Suspense fallback={null}>
      <PlayingChipButton appId={appId} name={name} onChoose={onChoose} />
    </Suspense>
  );
}
