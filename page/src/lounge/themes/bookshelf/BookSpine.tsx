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

// The name as it fits along a length of the spine: cut with "…" where an
// average letter of the spine's type would run past it. (Cutting here keeps
// every spine free of a clip, which would cost each frame dearly.)
export function fitName(name: string, font: number, length: number): string {
  const max = Math.max(1, Math.floor(length / (0.58 * font)));
  const chars = [...name];
  if (chars.length <= max) return name;
  return `${chars.slice(0, Math.max(1, max - 1)).join("").trimEnd()}…`;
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
        className="font-serif leading-none font-semibold whitespace-nowrap"
        style={{
          writingMode: "vertical-rl",
          fontSize: font,
          lineHeight: `${thickness}px`,
          color: look.variant === 1 ? GOLD : SPINE_TEXT,
          textShadow: "0 1px 1px rgba(0,0,0,0.55)",
        }}
      >
        {fitName(game.name, font, 0.66 * height)}
      </span>
      {game.installed && <Ribbon width={Math.max(3, 0.17 * thickness)} length={0.3 * height} top={-0.02 * height} right={0.16 * thickness} />}
    </>
  );
}

// A ribbon bookmark with a notched end, drawn with borders alone.
function Ribbon({ width, length, top, right }: { width: number; length: number; top: number; right: number }) {
  const notch = 0.35 * width;
  return (
    <span
      aria-hidden="true"
      data-ribbon=""
      className="absolute"
      style={{
        top,
        right,
        width: 0,
        height: length - notch,
        borderLeft: `${width / 2}px solid ${RIBBON}`,
        borderRight: `${width / 2}px solid #a02535`,
        borderBottom: `${notch}px solid transparent`,
      }}
    />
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
      className="absolute flex cursor-pointer items-center justify-center"
      style={{ left, top: bottom - height, width: thickness, height, contain: "layout size style", ...spineFaceStyle(look) }}
      onPointerMove={() => onHover(game.app_id)}
      onClick={() => onOpen(game.app_id)}
    >
      <SpineContent game={game} look={look} thickness={thickness} height={height} />
    </div>
  );
});
