import { useLayoutEffect, useRef, useState } from "react";
import { coverCandidates, tileLetter, type ArtDescriptor } from "../../games/art";
import { loadedArt, useSettled } from "../../games/settle";
import { useCandidateImage } from "../../games/useCandidates";
import type { LoungeGame } from "../types";

// What a cover shows once it has settled: the picture that loaded (`wide`:
// shown whole over a blurred copy, with a caption), or the letter.
export type CoverShown = { kind: "letter"; letter: string } | { kind: "image"; img: HTMLImageElement; wide: boolean };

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
  // Told what the cover shows whenever that changes; null while it loads.
  onShown?: ((shown: CoverShown | null) => void) | undefined;
}

// A game's cover: the cover candidates in turn, a pulsing placeholder while
// one loads, the first letter of the name on the canvas gradient when all
// fail.
export function CoverArt({ game, art, framed = false, className = "", onLoad, eager = false, defer, onShown }: CoverArtProps) {
  const image = useCandidateImage(coverCandidates(game.app_id, art));
  const { url, listKey, index } = image;
  const known = url === undefined || loadedArt.has(url);
  const settled = useSettled(eager || defer !== undefined || known);
  const [started, setStarted] = useState(false);
  const go = known || (settled && defer !== true);
  if (go && !started) setStarted(true);
  const box = `relative overflow-hidden ${className}`;
  const wide = framed && image.loaded && image.landscape;
  const letter = tileLetter(game.name.trim());

  const picture = useRef<HTMLImageElement | null>(null);
  const shown = !url ? `letter ${letter}` : image.loaded ? `image ${url} ${wide}` : "";
  const told = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (!onShown || told.current === shown) return;
    told.current = shown;
    if (!url) onShown({ kind: "letter", letter });
    else if (image.loaded && picture.current) onShown({ kind: "image", img: picture.current, wide });
    else onShown(null);
  });

  if (!url) {
    return (
      <div
        aria-hidden="true"
        data-cover="letter"
        className={`${box} flex items-center justify-center bg-gradient-to-b from-canvas-top to-canvas-bottom font-display text-[3em] font-semibold text-white/85 select-none`}
      >
        {letter}
      </div>
    );
  }

  return (
    <div className={box} data-cover={image.loaded ? "loaded" : "loading"}>
      {!image.loaded && <div aria-hidden="true" className="absolute inset-0 animate-pulse bg-white/10" />}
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
          ref={picture}
          src={url}
          data-candidate={index}
          alt=""
          decoding="async"
          onLoad={(e) => {
            image.onLoad(e);
            onLoad?.(e.currentTarget);
          }}
          onError={image.onError}
          className={`relative h-full w-full transition-opacity duration-200 ${wide ? "object-contain" : "object-cover"} ${image.loaded ? "opacity-100" : "opacity-0"}`}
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
