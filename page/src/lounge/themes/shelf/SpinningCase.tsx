// The detail screen's picture: the game's case standing free and turning
// about its vertical axis, its back showing the hero picture, the name, the
// facts and a bar code. The triggers turn it faster either way.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { heroArt } from "../../../games/art";
import { triggerLevels } from "../../input/triggers";
import type { DetailCaseProps } from "../../types";
import { BarCode } from "./BarCode";
import { CASE_DEPTH } from "./caseShape";
import { CaseFront, CaseSpine } from "./GameCase";
import { spinStep, IDLE_SPEED, type Spin } from "./spin";
import { prefersReducedMotion, useArea } from "./useArea";

// Width until the picture has been measured.
export const INITIAL_CASE_WIDTH = 360;

export function SpinningCase({ game, art, facts }: DetailCaseProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const turner = useRef<HTMLDivElement | null>(null);
  const area = useArea(box, { width: INITIAL_CASE_WIDTH, height: INITIAL_CASE_WIDTH * 1.5 });
  const width = area.width;
  const height = width * 1.5;
  const depth = CASE_DEPTH * width;

  useEffect(() => {
    const el = turner.current;
    if (!el || typeof requestAnimationFrame !== "function") return;
    const reduced = prefersReducedMotion();
    let spin: Spin = { angle: 0, speed: reduced ? 0 : IDLE_SPEED };
    let last: number | null = null;
    let frame = 0;
    const tick = (t: number) => {
      const dt = last === null ? 0 : (t - last) / 1000;
      last = t;
      spin = spinStep(spin, dt, triggerLevels, reduced);
      el.style.transform = `translateZ(${-depth / 2}px) rotateY(${spin.angle}deg)`;
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [depth]);

  const hero = heroArt(game.app_id, art);
  const [heroFailed, setHeroFailed] = useState<string | null>(null);
  const [spineArt, setSpineArt] = useState<string | null>(null);
  const face = (transform: string, w: number, extra?: CSSProperties) =>
    ({
      position: "absolute",
      left: (width - w) / 2,
      top: 0,
      width: w,
      height,
      transform,
      backfaceVisibility: "hidden",
      ...extra,
    }) as CSSProperties;

  return (
    <div ref={box} data-spinning-case className="relative w-full" style={{ height, perspective: 1400 }}>
      <div ref={turner} className="absolute inset-0" style={{ transformStyle: "preserve-3d" }}>
        {/* front: the cover */}
        <div style={face(`translateZ(${depth / 2}px)`, width)}>
          <CaseFront game={game} art={art} width={width} height={height} focused={false} highlight={null} stickers={false} onArt={setSpineArt} />
        </div>
        {/* the spine at the front's left */}
        <div style={face(`rotateY(-90deg) translateZ(${width / 2}px)`, depth)}>
          <CaseSpine name={game.name} art={spineArt} width={width} />
        </div>
        {/* the other side edge */}
        <div style={face(`rotateY(90deg) translateZ(${width / 2}px)`, depth, { background: "linear-gradient(90deg, #0c0d10, #2a2d33, #0c0d10)" })} />
        {/* back */}
        <div
          data-case-back
          style={face(`rotateY(180deg) translateZ(${depth / 2}px)`, width)}
          className="flex flex-col overflow-hidden rounded-[3%] bg-[#101217] p-[4%] text-white"
        >
          <div className="relative h-[42%] w-full shrink-0 overflow-hidden rounded-[2%] bg-white/5">
            {hero && heroFailed !== hero && (
              <img alt="" src={hero} className="h-full w-full object-cover" onError={() => setHeroFailed(hero)} />
            )}
          </div>
          <div className="mt-[5%] line-clamp-2 font-display font-semibold leading-tight" style={{ fontSize: width * 0.065 }}>
            {game.name}
          </div>
          <dl className="mt-[4%] flex flex-col gap-[0.3em]" style={{ fontSize: width * 0.042 }}>
            {facts.map((f) => (
              <div key={f.label} className="flex justify-between gap-2">
                <dt className="text-white/60">{f.label}</dt>
                <dd className="text-right">{f.value}</dd>
              </div>
            ))}
          </dl>
          <div className="mt-auto flex items-end justify-between">
            <div className="rounded-sm bg-white p-[2%] text-black" style={{ width: width * 0.38 }}>
              <BarCode appId={game.app_id} className="block h-[2.2em] w-full" />
              <div className="text-center font-mono tracking-widest" style={{ fontSize: width * 0.028 }}>
                {String(Math.abs(game.app_id)).padStart(8, "0")}
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
