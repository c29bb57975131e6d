// A book pulled from the shelf or on its way back: a box of which only the
// spine and the cover can face the viewer (the scene is seen from the pulled
// book's own bottom middle), moved by animations of its pull or return, and the
// paper name plate that shows under it once it faces the viewer.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { loungePlaytimeText, isBattlenet } from "../../facts";
import { CoverArt } from "../../ui/CoverArt";
import type { LoungeGame } from "../../types";
import { poseAt, type PullAnimator } from "./animator";
import { SpineContent, spineFace, useBookLook } from "./BookSpine";
import { PERSPECTIVE, PULL_DEPTH, PULLED_HEIGHT, pulledBottom, type Geometry } from "./geometry";
import { aboveFlipAt, moveSegments, TURN_DELAY_MS, type Segment } from "./pull";

// Under and over the layer of resting spines (z-index 10).
const BELOW = "5";
const ABOVE = "20";
const PAPER = "#f4ead2";
const PLATE_INK = "#3a2412";

export interface LiftedBookProps {
  game: LoungeGame;
  art: ArtDescriptor | null | undefined;
  geo: Geometry;
  shelf: number;
  left: number; // in bookcase coordinates
  thickness: number;
  height: number;
  scroll: number;
  animator: PullAnimator;
  // The book the focus is on (the others are going back).
  focused: boolean;
  // Hidden while this book's detail is open.
  hidden: boolean;
  // Receives the cover face while mounted (for the rectangle handed to the
  // detail).
  coverRef: (appId: number, el: HTMLElement | null) => void;
  onHover: (appId: number) => void;
  onOpen: (appId: number) => void;
}

export function LiftedBook(props: LiftedBookProps) {
  const { game, art, geo, shelf, left, thickness: t, height: h, scroll, animator, focused, hidden, coverRef, onHover, onOpen } = props;
  const look = useBookLook(game, art);
  const wrapper = useRef<HTMLDivElement>(null);
  const [coverShown, setCoverShown] = useState(false);
  const showCover = useCallback(() => setCoverShown(true), []);
  const slider = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const plate = useRef<HTMLDivElement>(null);
  const G = geo.tallest;
  const d = (2 * h) / 3;
  const floor = geo.floor[shelf] ?? 0;
  const top = floor - h;
  const grow = (PULLED_HEIGHT * G) / h;
  const bottom = pulledBottom(geo, shelf);
  const rise = bottom - floor;
  // The scene's perspective is seen from the pulled book's bottom centre, so
  // that the pulled cover keeps its bottom and middle and only grows by the
  // perspective of its distance towards the viewer.
  const originX = t / 2;
  const originY = h + rise;
  // Moves the turned cover's plane to exactly the pulled distance, wherever
  // the box's depth and the growth put it.
  const coverDepth = d / 2 - (grow * t) / 2;
  const plateTop = Math.min(bottom + 0.03 * G, geo.height - 0.17 * G) - top;
  // The plate is centred under the book but kept inside the view: it moves
  // within a band of the view's width by its own width.
  const margin = 0.1 * G;
  const bandLeft = scroll - left + margin;
  const bandWidth = Math.max(0, geo.width - 2 * margin);
  const plateCentre = t / 2 - bandLeft;

  useLayoutEffect(() => {
    const sl = slider.current;
    const b = box.current;
    const w = wrapper.current;
    const p = plate.current;
    if (!sl || !b || !w || !p) return;
    const slideOf = (v: number) => `translate3d(0, 0, ${v * PULL_DEPTH * G}px)`;
    const turnOf = (v: number) => {
      const scale = 1 + (grow - 1) * v;
      return `translate3d(0, ${rise * v}px, ${v * coverDepth}px) rotateX(${7 * v}deg) rotateY(${-90 * v}deg) scale3d(${scale}, ${scale}, ${scale})`;
    };
    let running: Animation[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    let coverTimer: ReturnType<typeof setTimeout> | null = null;
    const stop = () => {
      for (const a of running) a.cancel();
      running = [];
      if (timer != null) clearTimeout(timer);
      timer = null;
      if (coverTimer != null) clearTimeout(coverTimer);
      coverTimer = null;
    };
    const detach = animator.attach(game.app_id, (move) => {
      stop();
      const now = animator.now();
      const current = poseAt(move, now);
      w.style.zIndex = current.above ? ABOVE : BELOW;
      if (!move) {
        sl.style.transform = slideOf(current.slide);
        b.style.transform = turnOf(current.turn);
        p.style.opacity = String(current.turn);
        return;
      }
      // The elements rest in the move's end pose; the animations play the
      // way there from where the move is now.
      const { slide, turn } = moveSegments(move.pulling, move.from);
      sl.style.transform = slideOf(slide.to);
      b.style.transform = turnOf(turn.to);
      p.style.opacity = String(turn.to);
      const elapsed = now - move.start;
      // The cover picture is fetched once the book starts to turn: a book
      // passed over quickly never shows it.
      if (current.turn > 0 || (move.pulling && elapsed >= TURN_DELAY_MS)) coverTimer = setTimeout(showCover, 0);
      else if (move.pulling) coverTimer = setTimeout(showCover, TURN_DELAY_MS - elapsed);
      const flip = aboveFlipAt(move.pulling, move.from);
      if (flip != null && flip > elapsed) {
        timer = setTimeout(() => {
          w.style.zIndex = current.above ? BELOW : ABOVE;
        }, flip - elapsed);
      } else if (flip != null) {
        w.style.zIndex = current.above ? ABOVE : BELOW;
      }
      if (typeof b.animate !== "function") return;
      const play = (el: HTMLElement, seg: Segment, frame: (v: number) => Keyframe) => {
        if (elapsed >= seg.delay + seg.duration) return;
        const a = el.animate([frame(seg.from), frame(seg.to)], {
          duration: seg.duration,
          delay: seg.delay,
          easing: seg.easing,
          fill: "backwards",
        });
        a.currentTime = elapsed;
        running.push(a);
      };
      play(sl, slide, (v) => ({ transform: slideOf(v) }));
      play(b, turn, (v) => ({ transform: turnOf(v) }));
      play(p, turn, (v) => ({ opacity: v }));
    });
    return () => {
      stop();
      detach();
    };
  }, [animator, game.app_id, grow, rise, coverDepth, G, showCover]);

  const face = "absolute [backface-visibility:hidden]";
  return (
    <div
      ref={wrapper}
      data-book={game.app_id}
      data-lifted=""
      data-focused={focused ? "true" : undefined}
      data-shelf={shelf}
      className="absolute cursor-pointer"
      style={{
        left,
        top,
        width: t,
        height: h,
        perspective: PERSPECTIVE,
        perspectiveOrigin: `${originX}px ${originY}px`,
        visibility: hidden ? "hidden" : "visible",
      }}
      onPointerMove={() => onHover(game.app_id)}
      onClick={() => onOpen(game.app_id)}
    >
      <div ref={slider} className="absolute inset-0" style={{ transformStyle: "preserve-3d" }}>
        <div
          ref={box}
          className="absolute inset-0"
          style={{ transformStyle: "preserve-3d", transformOrigin: `${t / 2}px ${h}px ${-d / 2}px` }}
        >
          <div className={`${face} ${spineFace(look).className} inset-0 flex items-center justify-center`} style={spineFace(look).style}>
            <SpineContent game={game} thickness={t} height={h} />
          </div>
          {/* The front cover, on the right of the spine, facing right. */}
          <div
            ref={(el) => coverRef(game.app_id, el)}
            data-book-cover=""
            className={`${face} top-0 overflow-hidden rounded-r-[3px]`}
            style={{
              left: t,
              width: d,
              height: h,
              transformOrigin: "left center",
              transform: "rotateY(90deg)",
              backgroundColor: look.cloth,
              boxShadow: "inset 3px 0 4px rgba(0,0,0,0.35)",
            }}
          >
            <div className="absolute inset-[3%] overflow-hidden rounded-[2px]">
              {coverShown && <CoverArt game={game} art={art} className="h-full w-full" />}
            </div>
          </div>
        </div>
      </div>
      <div
        ref={plate}
        data-name-plate=""
        className="pointer-events-none absolute flex items-center gap-[0.5em] rounded-[2px] px-[0.7em] font-serif whitespace-nowrap"
        style={{
          top: plateTop,
          left: bandLeft,
          transform: `translateX(clamp(0px, calc(${plateCentre}px - 50%), calc(${bandWidth}px - 100%)))`,
          height: 0.16 * G,
          maxWidth: 3.2 * G,
          fontSize: 0.095 * G,
          color: PLATE_INK,
          background: `linear-gradient(180deg, #fbf4e2, ${PAPER} 40%, #e9dcbc)`,
          boxShadow: "0 3px 10px rgba(0,0,0,0.55), inset 0 0 0 1px rgba(58,36,18,0.25)",
          opacity: 0,
        }}
      >
        <span className="min-w-0 truncate font-semibold">{game.name}</span>
        {!isBattlenet(game) && (
          <span className="shrink-0 italic opacity-75">{loungePlaytimeText(game.playtime_minutes)}</span>
        )}
      </div>
    </div>
  );
}
