import { useEffect, useState } from "react";
import { headerArt, heroArt, tileLetter, type ArtDescriptor } from "../../../games/art";
import { LetterTile } from "../../../games/Thumbnail";
import type { LoungeGame } from "../../types";

// A game's header picture (460:215) filling its box; the letter tile when it
// fails to load.
export function HeaderPicture({ game, art }: { game: LoungeGame; art: ArtDescriptor | null }) {
  const url = headerArt(game.app_id, art);
  const [failed, setFailed] = useState<string | null>(null);
  if (!url || failed === url) return <LetterTile letter={tileLetter(game.name)} className="h-full w-full text-[3vh]" />;
  return (
    <img
      src={url}
      alt=""
      decoding="async"
      draggable={false}
      onError={() => setFailed(url)}
      className="h-full w-full object-cover"
    />
  );
}

// How long the focus rests on a game before its hero picture shows.
export const HERO_REST_MS = 400;

// The focused game's hero picture over the backdrop: shown once the focus has
// rested on the game for 400 ms, fading in to 40 % over 700 ms; hidden when
// it fails to load.
export function HeroPicture({ game, art }: { game: LoungeGame | null; art: ArtDescriptor | null }) {
  const url = game ? heroArt(game.app_id, art) : null;
  const [rested, setRested] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!url) return;
    const timer = setTimeout(() => setRested(url), HERO_REST_MS);
    return () => clearTimeout(timer);
  }, [url]);
  if (!url || rested !== url || failed === url) return null;
  return (
    <img
      key={url}
      src={url}
      alt=""
      aria-hidden="true"
      data-testid="mediabar-hero"
      decoding="async"
      draggable={false}
      onLoad={() => setLoaded(url)}
      onError={() => setFailed(url)}
      style={{ opacity: loaded === url ? 0.4 : 0, transition: "opacity 700ms ease" }}
      className="pointer-events-none absolute inset-0 h-full w-full object-cover"
    />
  );
}
