// A game case standing on the shelf: turned so that its spine shows, or
// pulled out facing front when focused.
//
// The case is one flat picture carrying the pose in a flat transform (see
// pose.ts); the spine is drawn beside the front in the front's own plane,
// narrowed to what the turn would show of it (its depth × tan of the turn).
// So each case is one flat picture, painted once and then only moved, rather
// than a 3D scene drawn anew in perspective in every frame.
import { memo, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { CoverArt } from "../../ui/CoverArt";
import type { LoungeGame } from "../../types";
import { CaseStickers } from "./CaseStickers";
import { TURN_DEG, flatPose } from "./pose";
import type { Highlight } from "./stickers";

// Depth of a case and the cover's inset, as parts of its width.
export const CASE_DEPTH = 0.17;
export const COVER_INSET = 0.035;

// What the turn shows of the spine: its depth × tan of the turn.
const SPINE_SQUEEZE = Math.tan((TURN_DEG * Math.PI) / 180);
// How long a change of pose takes (as the `shelf-case` transition).
const POSE_MS = 200;

export interface GameCaseProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  width: number;
  height: number;
  focused: boolean;
  highlight: Highlight | null;
}

export const GameCase = memo(function GameCase({ game, art, width, height, focused, highlight }: GameCaseProps) {
  const [spineArt, setSpineArt] = useState<string | null>(null);
  const depth = CASE_DEPTH * width;
  const pose = flatPose(focused, width, height);
  return (
    <div className="relative h-full w-full" data-pose={focused ? "pulled" : "rest"}>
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
        style={{ transformOrigin: `${width / 2}px ${height}px`, transform: pose.transform }}
      >
        <div
          className="shelf-case absolute top-0 h-full"
          style={{
            left: -depth,
            width: depth,
            transformOrigin: "100% 50%",
            transform: `scaleX(${focused ? 0 : SPINE_SQUEEZE})`,
          }}
        >
          {/* its far edge recedes: shorter at the top than the front's edge
              (a clip inside the moving piece, painted with it) */}
          <div className="absolute inset-0" style={{ clipPath: "polygon(0 5%, 100% 0, 100% 100%, 0 100%)" }}>
            <CaseSpine name={game.name} art={spineArt} width={width} />
          </div>
        </div>
        {/* The turned case's cut corner comes back once its turn is done
            (a change at one moment, not a clip redrawn in every frame);
            pulled, the clip leaves room for the outline and the shadow. */}
        <div
          className="absolute inset-0"
          style={{ clipPath: pose.clip, transition: focused ? "none" : `clip-path 0s linear ${POSE_MS}ms` }}
        >
          <CaseFront game={game} art={art} width={width} focused={focused} highlight={highlight} onArt={setSpineArt} />
        </div>
      </div>
    </div>
  );
});

// The spine: the name running down over a blurred, enlarged copy of the
// cover once the cover has loaded.
export function CaseSpine({ name, art, width }: { name: string; art: string | null; width: number }) {
  return (
    <div
      className="relative h-full w-full overflow-hidden"
      style={{ background: "linear-gradient(90deg, #0c0d10, #23262c 45%, #0c0d10)" }}
    >
      {art && (
        // The cover three times enlarged, centred and blurred; the blur works
        // on the spine's own small area.
        <div aria-hidden="true" className="absolute inset-0 overflow-hidden" style={{ filter: "blur(3px) saturate(1.6) brightness(0.8)" }}>
          <img
            alt=""
            src={art}
            className="absolute max-w-none"
            style={{ width: 3 * width, height: 4.5 * width, left: (CASE_DEPTH * width - 3 * width) / 2, top: -1.5 * width }}
          />
        </div>
      )}
      <div
        className="shelf-spine-text absolute inset-0 flex items-center justify-center overflow-hidden px-[8%] font-semibold text-white"
        style={{ fontSize: Math.max(7, width * 0.085), textShadow: "0 1px 3px rgba(0,0,0,0.9)" }}
      >
        <span className="truncate">{name}</span>
      </div>
    </div>
  );
}

// The front: the case's border with the cover inside, its stickers and a
// glossy highlight.
export function CaseFront({
  game,
  art,
  width,
  focused,
  highlight,
  stickers = true,
  onArt,
}: {
  game: LoungeGame;
  art: ArtDescriptor | null;
  width: number;
  focused: boolean;
  highlight: Highlight | null;
  stickers?: boolean;
  onArt: (src: string) => void;
}) {
  return (
    <div
      className="absolute inset-0 rounded-[3%] bg-[#0e1014]"
      style={{
        outline: focused ? "2px solid #ffffff" : "none",
        boxShadow: focused
          ? "0 28px 50px rgba(0,0,0,0.75), 0 8px 16px rgba(0,0,0,0.5)"
          : "inset 0 0 0 1px rgba(255,255,255,0.08)",
      }}
    >
      <div className="absolute overflow-hidden" style={{ inset: COVER_INSET * width }}>
        <CoverArt
          game={game}
          art={art}
          framed
          className="h-full w-full"
          onLoad={(img: HTMLImageElement) => onArt(img.currentSrc || img.src)}
        />
        {stickers && <CaseStickers highlight={highlight} installed={game.installed} scale={width} />}
        <div
          aria-hidden="true"
          className="pointer-events-none absolute inset-0"
          style={{ background: "linear-gradient(115deg, rgba(255,255,255,0.22), rgba(255,255,255,0.05) 32%, rgba(255,255,255,0) 45%)" }}
        />
      </div>
    </div>
  );
}
