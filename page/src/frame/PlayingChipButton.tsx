import { useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { battlenetGamesQuery } from "../api/queries";
import { battlenetGameId } from "../api/battlenetId";
import { battlenetArt, metadataArt } from "../games/library";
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

// The header's chip of the game being played (see PlayingChip).
export default function PlayingChipButton({
  appId,
  name,
  onChoose,
}: {
  appId: number;
  name: string;
  onChoose: (appId: number) => void;
}) {
  const art = useRunningGameArt(appId);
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
