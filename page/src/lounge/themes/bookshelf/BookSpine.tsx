// A book's spine as it stands on the shelf: cloth in the book's colour with
// a weave and side shading, one of three gold band patterns, the name
// running down the spine and, for an installed game, a ribbon bookmark
// hanging from the top.
import { memo, type CSSProperties } from "react";
import { coverCandidates, type ArtDescriptor } from "../../../games/art";
import type { LoungeGame } from "../../types";
import { useClothColour } from "./cloth";
import { bandVariant, fallbackCloth, GOLD, RIBBON, SPINE_TEXT } from "./colour";

const WEAVE =
  "repeating-linear-gradient(45deg, rgba(255,255,255,0.045) 0 1px, transparent 1px 3px), repeating-linear-gradient(-45deg, rgba(0,0,0,0.09) 0 1px, transparent 1px 3px)";
const SIDES =
  "linear-gradient(90deg, rgba(0,0,0,0.45), rgba(0,0,0,0) 16%, rgba(255,255,255,0.1) 42%, rgba(255,255,255,0) 58%, rgba(0,0,0,0.18) 82%, rgba(0,0,0,0.55))";

// Gold bands as stops along the spine's height (percent from the top).
const BAND_STOPS: Record<0 | 1 | 2, [number, number][]> = {
  // Two thin rules near each end.
  0: [
    [6.5, 7.7],
    [9.3, 10.5],
    [89.5, 90.7],
    [92.3, 93.5],
  ],
  // A broad band at each end framing the gold title.
  1: [
    [4, 9.5],
    [11, 11.8],
    [88.2, 89],
    [90.5, 96],
  ],
  // A thick band with a hairline beyond it at each end.
  2: [
    [3.5, 4.2],
    [11.5, 15],
    [85, 88.5],
    [95.8, 96.5],
  ],
};

function bands(variant: 0 | 1 | 2): string {
  const stops: string[] = ["transparent 0"];
  for (const [a, b] of BAND_STOPS[variant]) stops.push(`transparent ${a}%`, `${GOLD} ${a}%`, `${GOLD} ${b}%`, `transparent ${b}%`);
  return `linear-gradient(to bottom, ${stops.join(", ")})`;
}

export function spineFontSize(thickness: number, height: number): number {
  return Math.min(0.52 * thickness, 0.07 * height);
}

export interface SpineLook {
  cloth: string;
  variant: 0 | 1 | 2;
}

// The spine face's own style (its size and place are the caller's).
export function spineFaceStyle({ cloth, variant }: SpineLook): CSSProperties {
  return {
    backgroundColor: cloth,
    backgroundImage: `${bands(variant)}, ${SIDES}, ${WEAVE}`,
    boxShadow: "inset 0 1px 0 rgba(255,255,255,0.12), inset 0 -1px 0 rgba(0,0,0,0.4)",
  };
}

// The cloth colour of a game's book: its cover's colour, else the palette's.
export function useBookLook(game: LoungeGame, art: ArtDescriptor | null | undefined): SpineLook {
  const cover = useClothColour(coverCandidates(game.app_id, art));
  return { cloth: cover ?? fallbackCloth(game.app_id), variant: bandVariant(game.app_id) };
}

// What is printed on and hangs from the spine, for a spine face of the
// given size.
export function SpineContent({
  game,
  look,
  thickness,
  height,
}: {
  game: LoungeGame;
  look: SpineLook;
  thickness: number;
  height: number;
}) {
  const font = spineFontSize(thickness, height);
  return (
    <>
      <span
        className="absolute left-1/2 top-[17%] h-[66%] -translate-x-1/2 overflow-hidden font-serif leading-none font-semibold tracking-wide text-ellipsis whitespace-nowrap"
        style={{
          writingMode: "vertical-rl",
          fontSize: font,
          lineHeight: `${thickness}px`,
          color: look.variant === 1 ? GOLD : SPINE_TEXT,
          textShadow: "0 1px 1px rgba(0,0,0,0.55)",
        }}
      >
        {game.name}
      </span>
      {game.installed && (
        <span
          aria-hidden="true"
          data-ribbon=""
          className="absolute"
          style={{
            top: -0.02 * height,
            right: 0.16 * thickness,
            width: Math.max(3, 0.17 * thickness),
            height: 0.3 * height,
            background: `linear-gradient(90deg, ${RIBBON}, #a82838 50%, ${RIBBON})`,
            clipPath: "polygon(0 0, 100% 0, 100% 100%, 50% 86%, 0 100%)",
            boxShadow: "0 1px 2px rgba(0,0,0,0.5)",
          }}
        />
      )}
    </>
  );
}

export interface BookSpineProps {
  game: LoungeGame;
  art: ArtDescriptor | null | undefined;
  left: number;
  bottom: number;
  thickness: number;
  height: number;
  onHover: (appId: number) => void;
  onOpen: (appId: number) => void;
}

// A book at rest on its shelf.
export const BookSpine = memo(function BookSpine({ game, art, left, bottom, thickness, height, onHover, onOpen }: BookSpineProps) {
  const look = useBookLook(game, art);
  return (
    <div
      data-book={game.app_id}
      className="absolute cursor-pointer overflow-visible"
      style={{ left, top: bottom - height, width: thickness, height, ...spineFaceStyle(look) }}
      onPointerMove={() => onHover(game.app_id)}
      onClick={() => onOpen(game.app_id)}
    >
      <SpineContent game={game} look={look} thickness={thickness} height={height} />
    </div>
  );
});
