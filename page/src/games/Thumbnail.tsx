import { useState } from "react";
import { headerArt, tileLetter, type ArtDescriptor } from "./art";
import { loadedArt, useSettled } from "./settle";

// The letter shown in place of art, on an accent gradient.
export function LetterTile({ letter, className = "" }: { letter: string; className?: string }) {
  return (
    <div
      aria-hidden="true"
      className={`flex items-center justify-center bg-gradient-to-br from-accent-400/80 via-accent-900/80 to-slate-950 font-semibold text-white/90 select-none ${className}`}
    >
      {letter}
    </div>
  );
}

const THUMB_SIZES = {
  chip: "h-5 w-[43px] text-[10px]",
  small: "h-9 w-16 text-base",
  medium: "h-[52px] w-28 text-xl",
  large: "h-[90px] w-48 text-3xl",
} as const;

// The header art of a game, loaded lazily; the letter tile when it fails.
export function Thumbnail({
  appId,
  name,
  art,
  size,
}: {
  appId: number;
  name: string;
  art: ArtDescriptor | null | undefined;
  size: keyof typeof THUMB_SIZES;
}) {
  const url = headerArt(appId, art);
  // The failed URL; a new URL is tried again.
  const [failed, setFailed] = useState<string | null>(null);
  // Art not seen yet loads once the thumbnail has stayed in the page a moment;
  // until then the box shows as an image still loading does.
  const settled = useSettled(!url || loadedArt.has(url));
  const box = `${THUMB_SIZES[size]} shrink-0 overflow-hidden rounded-md`;
  if (!url || failed === url) return <LetterTile letter={tileLetter(name.trim())} className={box} />;
  if (!settled) return <span aria-hidden="true" className={`${box} block bg-white/5`} />;
  return (
    <img
      src={url}
      alt=""
      loading="lazy"
      decoding="async"
      onLoad={(e) => loadedArt.add(e.currentTarget.src)}
      onError={() => setFailed(url)}
      className={`${box} bg-white/5 object-cover`}
    />
  );
}
