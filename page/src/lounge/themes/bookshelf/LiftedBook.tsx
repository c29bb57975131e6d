// A book pulled from the shelf or on its way back: a box of which only the
// spine and the cover can face the viewer (the scene is seen from the pulled
// book's own bottom middle), moved by animations of its pull or return, and the
// paper name plate that shows under it once it faces the viewer. The elements
// stay mounted and show one lifted book after another (or, free, nothing), so
// that pulling a book neither builds new 3D elements nor new layers.
import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { coverCandidates, type ArtDescriptor } from "../../../games/art";
import { loungePlaytimeText, isBattlenet } from "../../facts";
import { CoverArt } from "../../ui/CoverArt";
import type { LoungeGame } from "../../types";
import { poseAt, type PullAnimator } from "./animator";
import { SPINE_LAYOUT, SpineContent, spineFace } from "./BookSpine";
import { useClothColour } from "./cloth";
import { bandVariant, fallbackCloth } from "./colour";
import { PERSPECTIVE, PULL_DEPTH, PULLED_HEIGHT, pulledBottom, type Geometry } from "./geometry";
import { aboveFlipAt, moveSegments, PULL_MS, RETURN_MS, segmentStep, TURN_DELAY_MS, type Segment } from "./pull";

// Under and over the layer of resting spines (z-index 10).
const BELOW = "5";
const ABOVE = "20";
const PAPER = "#f4ead2";
const PLATE_INK = "#3a2412";

export interface LiftedBookProps {
  // null: the element is free and shows nothing.
  game: LoungeGame | null;
  art: ArtDescriptor | null | undefined;
  // Where the book stands on its shelf.
  shelf: number;
  left: number; // in bookcase coordinates
  thickness: number;
  height: number;
  geo: Geometry;
  // The view's scroll as the band of books stands (on a whole pixel).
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

export const LiftedBook = memo(function LiftedBook(props: LiftedBookProps) {
  const { game, art, geo, scroll, animator, focused, hidden, coverRef, onHover, onOpen } = props;
  const id = game?.app_id ?? null;
  const G = geo.tallest;
  // A free element takes the size of a middling book.
  const { shelf, left } = props;
  const t = game ? props.thickness : 0.17 * G;
  const h = game ? props.height : G;
  const cover = useClothColour(game ? coverCandidates(game.app_id, art) : null);
  const look = { cloth: cover ?? fallbackCloth(id ?? 0), variant: bandVariant(id ?? 0) };
  const wrapper = useRef<HTMLDivElement>(null);
  // The book whose cover picture is shown (it loads once the book turns).
  const [coverOf, setCoverOf] = useState<number | null>(null);
  const coverShown = game != null && coverOf === id;
  const showCover = useCallback(() => setCoverOf(id), [id]);
  const slider = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const plate = useRef<HTMLDivElement>(null);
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
    let timers: ReturnType<typeof setTimeout>[] = [];
    const later = (cb: () => void, ms: number) => timers.push(setTimeout(cb, ms));
    const stop = () => {
      for (const a of running) a.cancel();
      running = [];
      for (const t of timers) clearTimeout(t);
      timers = [];
    };
    if (id == null) {
      sl.style.transform = slideOf(0);
      b.style.transform = turnOf(0);
      p.style.opacity = "0";
      p.style.willChange = "";
      w.style.zIndex = BELOW;
      return;
    }
    const detach = animator.attach(id, (move) => {
      stop();
      const now = animator.now();
      const current = poseAt(move, now);
      w.style.zIndex = current.above ? ABOVE : BELOW;
      if (!move) {
        sl.style.transform = slideOf(current.slide);
        b.style.transform = turnOf(current.turn);
        p.style.opacity = String(current.turn);
        p.style.willChange = "";
        return;
      }
      const elapsed = now - move.start;
      // While books come and go the plate keeps a layer of its own (moving
      // it with the scroll then draws nothing anew); at rest it has none.
      const settled = move.pulling ? PULL_MS : RETURN_MS;
      p.style.willChange = elapsed < settled ? "opacity" : "";
      if (elapsed < settled) {
        later(() => {
          p.style.willChange = "";
        }, settled - elapsed);
      }
      // The cover picture is fetched once the book starts to turn: a book
      // passed over quickly never shows it.
      if (current.turn > 0 || (move.pulling && elapsed >= TURN_DELAY_MS)) later(showCover, 0);
      else if (move.pulling) later(showCover, TURN_DELAY_MS - elapsed);
      const flip = aboveFlipAt(move.pulling, move.from);
      if (flip != null && flip > elapsed) {
        later(() => {
          w.style.zIndex = current.above ? BELOW : ABOVE;
        }, flip - elapsed);
      } else if (flip != null) {
        w.style.zIndex = current.above ? ABOVE : BELOW;
      }
      // Each segment shows its value for now; one under way plays as an
      // animation to its end value (where the element then rests), one yet
      // to come starts when its delay is over.
      const animates = typeof b.animate === "function";
      const play = (seg: Segment, set: (v: number) => void, frame: (v: number) => Keyframe, el: HTMLElement, at: number) => {
        const step = segmentStep(seg, at);
        set(step.value);
        if (step.wait != null) {
          later(() => play(seg, set, frame, el, animator.now() - move.start), step.wait);
        } else if (step.playing != null && animates) {
          const a = el.animate([frame(seg.from), frame(seg.to)], { duration: seg.duration, easing: seg.easing, fill: "backwards" });
          a.currentTime = step.playing;
          running.push(a);
        }
      };
      const { slide, turn } = moveSegments(move.pulling, move.from);
      const setSlide = (v: number) => {
        sl.style.transform = slideOf(v);
      };
      const setTurn = (v: number) => {
        b.style.transform = turnOf(v);
      };
      const setPlate = (v: number) => {
        p.style.opacity = String(v);
      };
      play(slide, setSlide, (v) => ({ transform: slideOf(v) }), sl, elapsed);
      play(turn, setTurn, (v) => ({ transform: turnOf(v) }), b, elapsed);
      play(turn, setPlate, (v) => ({ opacity: v }), p, elapsed);
    });
    return () => {
      stop();
      detach();
    };
  }, [animator, id, grow, rise, coverDepth, G, showCover]);

  const face = "absolute [backface-visibility:hidden]";
  return (
    <div
      ref={wrapper}
      data-book={id ?? undefined}
      data-lifted={game ? "" : undefined}
      data-focused={game && focused ? "true" : undefined}
      data-shelf={game ? shelf : undefined}
      className={game ? "absolute cursor-pointer" : "pointer-events-none absolute"}
      style={{
        left,
        top,
        width: t,
        height: h,
        perspective: PERSPECTIVE,
        perspectiveOrigin: `${originX}px ${originY}px`,
        visibility: hidden || !game ? "hidden" : "visible",
      }}
      onPointerMove={id != null ? () => onHover(id) : undefined}
      onClick={id != null ? () => onOpen(id) : undefined}
    >
      <div ref={slider} className="absolute inset-0" style={{ transformStyle: "preserve-3d" }}>
        <div
          ref={box}
          className="absolute inset-0"
          style={{ transformStyle: "preserve-3d", transformOrigin: `${t / 2}px ${h}px ${-d / 2}px` }}
        >
          <div className={`${face} ${spineFace(look).className} ${SPINE_LAYOUT} inset-0`} style={spineFace(look).style}>
            {game && <SpineContent game={game} thickness={t} height={h} />}
          </div>
          {/* The front cover, on the right of the spine, facing right. */}
          <div
            ref={id != null ? (el) => coverRef(id, el) : undefined}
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
              {coverShown && game && <CoverArt game={game} art={art} className="h-full w-full" />}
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
        {game && <span className="min-w-0 truncate font-semibold">{game.name}</span>}
        {game && !isBattlenet(game) && (
          <span className="shrink-0 italic opacity-75">{loungePlaytimeText(game.playtime_minutes)}</span>
        )}
      </div>
    </div>
  );
});
