// A game case standing on the shelf: turned so that its spine shows, or
// pulled out facing front when focused.
import { memo, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { CoverArt } from "../../ui/CoverArt";
import type { LoungeGame } from "../../types";
import { CaseStickers } from "./CaseStickers";
import type { Highlight } from "./stickers";

// Depth of a case and the cover's inset, as parts of its width.
export const CASE_DEPTH = 0.17;
export const COVER_INSET = 0.035;

export const REST_POSE = "perspective(1000px) translate(0%, 0%) rotateY(32deg) rotateX(-4deg) scale(1)";
export const PULLED_POSE = "perspective(1000px) translate(-9%, -5%) rotateY(0deg) rotateX(6deg) scale(1.12)";

export interface GameCaseProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  width: number;
  height: number;
  focused: boolean;
  highlight: Highlight | null;
}

export interface CaseBodyProps extends GameCaseProps {
  // Whether the cover wears its stickers (the shelf's cases do).
  stickers?: boolean;
}

export const GameCase = memo(function GameCase({ game, art, width, height, focused, highlight }: GameCaseProps) {
  return (
    <div className="relative h-full w-full">
      {/* soft shadow on the shelf under the case */}
      <div
        aria-hidden="true"
        className="absolute left-[8%] right-[2%] rounded-[50%]"
        style={{
          bottom: -height * 0.025,
          height: height * 0.06,
          background: "radial-gradient(closest-side, rgba(0,0,0,0.55), rgba(0,0,0,0))",
        }}
      />
      <div
        className="shelf-case absolute inset-0"
        data-pose={focused ? "pulled" : "rest"}
        style={{ transform: focused ? PULLED_POSE : REST_POSE, transformOrigin: "50% 100%" }}
      >
        <CaseBody game={game} art={art} width={width} height={height} focused={focused} highlight={highlight} />
      </div>
    </div>
  );
});

// The case itself: the front with its cover and stickers, and the spine.
export function CaseBody({ game, art, width, height, focused, highlight, stickers = true }: CaseBodyProps) {
  const [spineArt, setSpineArt] = useState<string | null>(null);
  const depth = CASE_DEPTH * width;
  const inset = COVER_INSET * width;
  return (
    <>
      <div
        className="absolute"
        style={{
          left: -depth,
          top: 0,
          width: depth,
          height,
          transformOrigin: "100% 50%",
          transform: "rotateY(-90deg)",
          overflow: "hidden",
          backfaceVisibility: "hidden",
          background: "linear-gradient(90deg, #0c0d10, #23262c 45%, #0c0d10)",
        }}
      >
        {spineArt && (
          <img
            aria-hidden="true"
            alt=""
            src={spineArt}
            className="absolute left-0 top-0 h-full w-full object-cover"
            style={{ transform: "scale(3)", filter: "blur(4px) saturate(1.6) brightness(0.8)" }}
          />
        )}
        <div
          className="shelf-spine-text absolute inset-0 flex items-center justify-center overflow-hidden px-[8%] font-semibold text-white"
          style={{ fontSize: Math.max(7, width * 0.085), textShadow: "0 1px 3px rgba(0,0,0,0.9)" }}
        >
          <span className="truncate">{game.name}</span>
        </div>
      </div>
      <div
        className="absolute inset-0 rounded-[3%] bg-[#0e1014]"
        style={{
          backfaceVisibility: "hidden",
          outline: focused ? "2px solid #ffffff" : "none",
          boxShadow: focused
            ? "0 28px 50px rgba(0,0,0,0.75), 0 8px 16px rgba(0,0,0,0.5)"
            : "inset 0 0 0 1px rgba(255,255,255,0.08)",
        }}
      >
        <div className="absolute overflow-hidden" style={{ inset }}>
          <CoverArt
            game={game}
            art={art}
            framed
            className="h-full w-full"
            onLoad={(img: HTMLImageElement) => setSpineArt(img.currentSrc || img.src)}
          />
          {stickers && <CaseStickers highlight={highlight} installed={game.installed} scale={width} />}
          <div
            aria-hidden="true"
            className="pointer-events-none absolute inset-0"
            style={{ background: "linear-gradient(115deg, rgba(255,255,255,0.22), rgba(255,255,255,0.05) 32%, rgba(255,255,255,0) 45%)" }}
          />
        </div>
      </div>
    </>
  );
}
