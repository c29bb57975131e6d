// A game case standing on the shelf: turned so that its spine shows, or
// pulled out facing front when focused. At rest it shows as a picture of
// itself (CasePicture), drawn once; this live case stays under it, hidden.
//
// The case is one flat picture carrying the pose in its transform; the spine
// is drawn beside the front in the front's own plane, narrowed to what the
// turn would show of it (its depth × tan of the turn). So each case is one
// transformed picture, painted once, rather than a 3D scene of two faces.
// Nothing inside it is a layer of its own at rest (the spine's clip is
// painted with it), so the compositor draws each case as one layer, with no
// offscreen pass to flatten it.
import { memo, useCallback, useLayoutEffect, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { CoverArt, type CoverShown } from "../../ui/CoverArt";
import type { LoungeGame } from "../../types";
import { CasePicture, canPicture } from "./CasePicture";
import { CaseStickers } from "./CaseStickers";
import { CASE_DEPTH, COVER_INSET, SPINE_SQUEEZE, captionLift, casePose } from "./caseShape";
import type { Highlight } from "./stickers";

// How long a case takes to change its pose (shelf.css).
const POSE_MS = 200;

export interface GameCaseProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  width: number;
  height: number;
  focused: boolean;
  highlight: Highlight | null;
  // Where the case stands on the page, give or take whole device pixels.
  atX: number;
  atY: number;
}

// The soft shadow on the shelf under a case standing at `left` with its
// bottom at `bottom` (painted with the scenery behind the cases).
export function CaseShadow({ left, bottom, width, height }: { left: number; bottom: number; width: number; height: number }) {
  return (
    <div
      aria-hidden="true"
      data-case-shadow
      className="absolute rounded-[50%]"
      style={{
        left: left + 0.08 * width,
        width: 0.9 * width,
        top: bottom + 0.025 * height - 0.06 * height,
        height: 0.06 * height,
        background: "radial-gradient(closest-side, rgba(0,0,0,0.55), rgba(0,0,0,0))",
      }}
    />
  );
}

export const GameCase = memo(function GameCase({ game, art, width, height, focused, highlight, atX, atY }: GameCaseProps) {
  // What the cover shows (for the spine and the case's picture), kept with
  // its game: a case may be handed another game as the shelves scroll.
  const [shown, setShown] = useState<{ appId: number; cover: CoverShown } | null>(null);
  const onShown = useCallback((cover: CoverShown | null) => setShown(cover ? { appId: game.app_id, cover } : null), [game.app_id]);
  const cover = shown?.appId === game.app_id ? shown.cover : null;
  const spineArt = cover?.kind === "image" ? cover.img.currentSrc || cover.img.src : null;
  // At rest: not pulled, and the pose change back from pulled is over.
  const [settled, setSettled] = useState(!focused);
  if (focused && settled) setSettled(false);
  useLayoutEffect(() => {
    if (focused) return;
    const timer = setTimeout(() => setSettled(true), POSE_MS);
    return () => clearTimeout(timer);
  }, [focused]);
  const [pictured, setPictured] = useState(false);
  const depth = CASE_DEPTH * width;
  return (
    <div className="relative h-full w-full" data-pose={focused ? "pulled" : "rest"}>
      {canPicture && (
        <CasePicture
          name={game.name}
          width={width}
          height={height}
          cover={cover}
          highlight={highlight}
          installed={game.installed}
          resting={settled && !focused}
          atX={atX}
          atY={atY}
          onShowing={setPictured}
        />
      )}
      <div
        className="shelf-case absolute inset-0"
        style={{
          transformOrigin: `${width / 2}px ${height}px`,
          transform: casePose(focused, width, height),
          visibility: pictured ? "hidden" : undefined,
        }}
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
        <CaseFront
          game={game}
          art={art}
          width={width}
          height={height}
          focused={focused}
          highlight={highlight}
          onShown={onShown}
        />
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
  height,
  focused,
  highlight,
  stickers = true,
  onArt,
  onShown,
}: {
  game: LoungeGame;
  art: ArtDescriptor | null;
  width: number;
  height: number;
  focused: boolean;
  highlight: Highlight | null;
  stickers?: boolean;
  onArt?: (src: string) => void;
  onShown?: (shown: CoverShown | null) => void;
}) {
  return (
    <div
      className="absolute inset-0 rounded-[3%] bg-[#0e1014]"
      data-caption-lift={stickers || undefined}
      style={{
        ["--shelf-caption-lift" as string]: `${captionLift(width, height)}px`,
        outline: focused ? "2px solid #ffffff" : "none",
        boxShadow: focused
          ? "0 28px 50px rgba(0,0,0,0.75), 0 8px 16px rgba(0,0,0,0.5)"
          : "inset 0 0 0 1px rgba(255,255,255,0.08)",
      }}
    >
      <div className="absolute overflow-hidden" style={{ inset: COVER_INSET * width }}>
        <CoverArt
          key={game.app_id}
          game={game}
          art={art}
          framed
          className="h-full w-full"
          onLoad={(img: HTMLImageElement) => onArt?.(img.currentSrc || img.src)}
          onShown={onShown}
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
