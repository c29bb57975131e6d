// The shape of a game case and its poses.
import { stickerFont } from "./CaseStickers";

// Depth of a case and the cover's inset, as parts of its width.
export const CASE_DEPTH = 0.17;
export const COVER_INSET = 0.035;

// How far a case stands turned, in degrees.
const TURN_DEG = 32;
// What the turn shows of the spine: its depth × tan of the turn.
export const SPINE_SQUEEZE = Math.tan((TURN_DEG * Math.PI) / 180);

// The pose of a case of width w and height h: standing turned on the shelf,
// or pulled (facing front, 12 % larger, lifted 5 %, 9 % to the left, tilted
// back 6°).
export function casePose(pulled: boolean, w: number, h: number): string {
  return pulled
    ? `perspective(1000px) translate3d(${-0.09 * w}px, ${-0.05 * h}px, 0px) rotateY(0deg) rotateX(6deg) scale(1.12)`
    : `perspective(1000px) translate3d(0px, 0px, 0px) rotateY(${TURN_DEG}deg) rotateX(-4deg) scale(1)`;
}

// How far a landscape cover's caption stands up from the cover's bottom, so
// that it clears the "Installed"/"Rent me" sticker: the sticker's bottom
// margin (3 % of the cover's height), its height (a line of 1.5 and 0.3 em of
// padding, in the stickers' font size) and a quarter em.
export function captionLift(width: number, height: number): number {
  const font = stickerFont(width);
  return 0.03 * (height - 2 * COVER_INSET * width) + 2.05 * font;
}
