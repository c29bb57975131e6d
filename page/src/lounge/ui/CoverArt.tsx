import { useState } from "react";
import { coverCandidates, tileLetter, type ArtDescriptor } from "../../games/art";
import { loadedArt, useSettled } from "../../games/settle";
import type { LoungeGame } from "../types";

// Image addresses that failed to load in this session: a cover shown again
// starts past them.
const failedArt = new Set<string>();

function firstUntried(candidates: readonly string[], from: number): number {
  let i = from;
  while (i < candidates.length && failedArt.has(candidates[i] as string)) i++;
  return i;
}

export interface CoverArtProps {
  game: LoungeGame;
  art: ArtDescriptor | null | undefined;
  // A landscape picture is shown whole over a blurred copy of itself, with
  // the name as a caption.
  framed?: boolean;
  className?: string;
  // The picture that loaded (the bookshelf samples its colours).
  onLoad?: (img: HTMLImageElement) => void;
  // Loads at once. Otherwise a picture not loaded before waits until the
  // cover has stayed a moment, so that covers passed by quickly load nothing.
  eager?: boolean;
  // Given by a view that knows when its covers rest: while true, no picture
  // starts loading (one already started goes on); no waiting otherwise.
  defer?: boolean;
}

// A game's cover: the cover candidates in turn, a pulsing placeholder while
// one loads, the first letter of the name on the canvas gradient when all
// fail.
export function CoverArt({ game, art, framed = false, className = "", onLoad, eager = false, defer }: CoverArtProps) {
  const candidates = coverCandidates(game.app_id, art);
  const listKey = candidates.join("\n");
  // Index, load state and shape belong to one candidate list; another list
  // starts over.
  const [state, setState] = useState({ listKey, index: 0, loaded: false, landscape: false });
  const current = state.listKey === listKey ? state : { listKey, index: 0, loaded: false, landscape: false };
  const index = current.loaded ? current.index : firstUntried(candidates, current.index);
  const url = candidates[index];
  const known = url === undefined || loadedArt.has(url);
  const settled = useSettled(eager || defer !== undefined || known);
  const [started, setStarted] = useState(false);
  const go = known || (settled && defer !== true);
  if (go && !started) setStarted(true);
  const box = `relative overflow-hidden ${className}`;

  if (!url) {
    return (
      <div
        aria-hidden="true"
        data-cover="letter"
        className={`${box} flex items-center justify-center bg-gradient-to-b from-canvas-top to-canvas-bottom font-display text-[3em] font-semibold text-white/85 select-none`}
      >
        {tileLetter(game.name.trim())}
      </div>
    );
  }

  const wide = framed && current.loaded && current.landscape;
  return (
    <div className={box} data-cover={current.loaded ? "loaded" : "loading"}>
      {!current.loaded && <div aria-hidden="true" className="absolute inset-0 animate-pulse bg-white/10" />}
      {wide && (
        <img
          src={url}
          alt=""
          aria-hidden="true"
          decoding="async"
          className="absolute inset-0 h-full w-full scale-110 object-cover blur-lg brightness-75"
        />
      )}
      {(go || started) && (
        <img
          key={listKey}
          src={url}
          data-candidate={index}
          alt=""
          decoding="async"
          onLoad={(e) => {
            const img = e.currentTarget;
            loadedArt.add(img.src);
            setState({
              listKey,
              index: Number(img.dataset.candidate),
              loaded: true,
              landscape: img.naturalWidth > img.naturalHeight,
            });
            onLoad?.(img);
          }}
          onError={(e) => {
            // The next candidate is tried in the same element; the component
            // renders again only when one loads or none is left.
            const img = e.currentTarget;
            const at = Number(img.dataset.candidate);
            failedArt.add(candidates[at] as string);
            const next = firstUntried(candidates, at + 1);
            const nextUrl = candidates[next];
            if (nextUrl) {
              img.dataset.candidate = String(next);
              img.src = nextUrl;
            } else {
              setState({ listKey, index: next, loaded: false, landscape: false });
            }
          }}
          className={`relative h-full w-full transition-opacity duration-200 ${wide ? "object-contain" : "object-cover"} ${current.loaded ? "opacity-100" : "opacity-0"}`}
        />
      )}
      {wide && (
        <span className="absolute inset-x-0 bottom-0 truncate bg-gradient-to-t from-black/80 to-transparent px-2 pt-4 pb-1.5 text-center text-[0.8em] font-semibold text-white">
          {game.name}
        </span>
      )}
    </div>
  );
}
