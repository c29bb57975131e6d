// A book's spine as it stands on the shelf: cloth in the book's colour with
// a weave and side shading, one of three gold band patterns, the name
// running down the spine and, for an installed game, a ribbon bookmark
// hanging from the top.
import { memo, type CSSProperties } from "react";
import { coverCandidates, type ArtDescriptor } from "../../../games/art";
import type { LoungeGame } from "../../types";
import { useClothColour } from "./cloth";
import "./bookshelf.css";
import { bandVariant, fallbackCloth } from "./colour";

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

// The spine face's classes and own style (its size and place are the
// caller's): the cloth colour; the weave, shading and bands come from the
// variant's class.
export function spineFace({ cloth, variant }: SpineLook): { className: string; style: CSSProperties } {
  return { className: `qm-spine qm-spine-${variant}`, style: { backgroundColor: cloth } };
}

// The cloth colour of a game's book: its cover's colour, else the palette's.
export function useBookLook(game: LoungeGame, art: ArtDescriptor | null | undefined): SpineLook {
  const cover = useClothColour(coverCandidates(game.app_id, art));
  return { cloth: cover ?? fallbackCloth(game.app_id), variant: bandVariant(game.app_id) };
}

// How a spine face lays out its content: the name and the ribbon share one
// grid cell, the name in the middle and the ribbon at the top right. (Neither
// is positioned, so a spine is one box to paint, not three.)
export const SPINE_LAYOUT = "grid grid-cols-1 grid-rows-1";

// What is printed on and hangs from the spine, for a spine face of the
// given size laid out as SPINE_LAYOUT says (the name's colour comes from the
// spine's variant class).
export function SpineContent({ game, thickness, height }: { game: LoungeGame; thickness: number; height: number }) {
  const font = spineFontSize(thickness, height);
  return (
    <>
      <span
        className="qm-spine-name self-center justify-self-center font-serif leading-none font-semibold whitespace-nowrap [grid-area:1/1] [writing-mode:vertical-rl]"
        style={{ fontSize: font, lineHeight: `${thickness}px` }}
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
      className="qm-ribbon self-start justify-self-end [grid-area:1/1]"
      style={{
        marginTop: top,
        marginRight: right,
        height: length - notch,
        borderLeftWidth: width / 2,
        borderRightWidth: width / 2,
        borderBottomWidth: notch,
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
  const face = spineFace(look);
  return (
    <div
      data-book={game.app_id}
      className={`${face.className} ${SPINE_LAYOUT} pointer-events-auto absolute cursor-pointer [contain:layout_size_style]`}
      style={{ left, top: bottom - height, width: thickness, height, ...face.style }}
      onPointerMove={() => onHover(game.app_id)}
      onClick={() => onOpen(game.app_id)}
    >
      <SpineContent game={game} thickness={thickness} height={height} />
    </div>
  );
});
