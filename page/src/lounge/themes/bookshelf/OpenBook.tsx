// The bookshelf's detail screen: the pulled book flies from its place to the
// middle and opens. The inside of the cover tells about the game; the right
// page holds the name, the state, the facts and the actions as a table of
// contents.
import { useQuery } from "@tanstack/react-query";
import { useLayoutEffect, useRef, useState } from "react";
import { storeAboutQuery } from "../../../api/queries";
import { isBattlenet } from "../../facts";
import type { DetailLayoutProps, LoungeGame, Rect } from "../../types";
import { CoverArt } from "../../ui/CoverArt";
import { useBookLook } from "./BookSpine";
import { GOLD, RIBBON } from "./colour";
import { useMeasuredSize, type Size } from "./useViewSize";

const INK = "#2a1d12";
const PAPER = "linear-gradient(180deg, #f3ead6, #efe4cc)";
const ENDPAPER = "linear-gradient(180deg, #efe4cc, #e8dcc0)";
const FLY_EASING = "cubic-bezier(0.2, 0.7, 0.2, 1)";
const SWING_EASING = "cubic-bezier(0.45, 0, 0.2, 1)";
const FLY_MS = 650;
const SWING_MS = 1100;
const ROMAN = ["i", "ii", "iii", "iv", "v", "vi"];

export interface StoreAbout {
  description: string | null;
  developers: string[];
  publishers: string[];
}

// The book's height for a view: at most 76 % of its height and 52 % of its
// width; the open book is 4/3 of that wide.
export function openBookHeight(view: Size): number {
  return Math.min(0.76 * view.height, 0.52 * view.width);
}

// "Developed by {developers}" and, when the publishers differ, "Published by
// {publishers}", joined by " · "; lists joined by ", ".
export function creditsLine(about: StoreAbout | null | undefined): string {
  if (!about) return "";
  const devs = about.developers.join(", ");
  const pubs = about.publishers.join(", ");
  const parts: string[] = [];
  if (devs) parts.push(`Developed by ${devs}`);
  if (pubs && pubs !== devs) parts.push(`Published by ${pubs}`);
  return parts.join(" · ");
}

function windowSize(): Size {
  if (typeof window === "undefined") return { width: 1600, height: 900 };
  return { width: window.innerWidth || 1600, height: window.innerHeight || 900 };
}

export function OpenBook(props: DetailLayoutProps) {
  // The book starts once its room is measured, so that it flies from the
  // handed-over rectangle to where it will stay.
  const [ref, size] = useMeasuredSize<HTMLDivElement>(windowSize());
  return (
    <div ref={ref} data-open-book="" className="absolute inset-0 flex items-center justify-center overflow-hidden">
      {size && <Book key={props.game.app_id} {...props} h={openBookHeight(size)} />}
    </div>
  );
}

function Book({
  game,
  art,
  pending,
  facts,
  actions,
  focused,
  status,
  from,
  onFocusAction,
  onRunAction,
  h,
}: DetailLayoutProps & { h: number }) {
  const look = useBookLook(game, art);
  const flyer = useRef<HTMLDivElement>(null);
  const slider = useRef<HTMLDivElement>(null);
  const cover = useRef<HTMLDivElement>(null);
  // Where the book came from and its size then: the animation plays once.
  const [start] = useState<{ from: Rect | null; h: number }>(() => ({ from, h }));
  const page = (2 * h) / 3;

  useLayoutEffect(() => {
    const f = flyer.current;
    const s = slider.current;
    const c = cover.current;
    if (!f || !s || !c || typeof f.animate !== "function") return;
    const bookH = start.h;
    const rect = start.from;
    const animations: Animation[] = [];
    if (rect) {
      // The closed book stands in the middle; start it over the cover.
      const box = f.getBoundingClientRect();
      const dx = rect.left + rect.width / 2 - (box.left + box.width / 2);
      const dy = rect.top + rect.height / 2 - (box.top + box.height / 2);
      const sx = rect.width / ((2 * bookH) / 3);
      const sy = rect.height / bookH;
      animations.push(
        f.animate([{ transform: `translate(${dx}px, ${dy}px) scale(${sx}, ${sy})` }, { transform: "none" }], {
          duration: FLY_MS,
          easing: FLY_EASING,
          fill: "backwards",
        }),
      );
    }
    const delay = rect ? 350 : 100;
    animations.push(
      s.animate([{ transform: `translateX(${-bookH / 3}px)` }, { transform: "translateX(0)" }], {
        duration: SWING_MS,
        delay,
        easing: SWING_EASING,
        fill: "backwards",
      }),
      c.animate([{ transform: "translateZ(1px) rotateY(0deg)" }, { transform: "translateZ(1px) rotateY(-180deg)" }], {
        duration: SWING_MS,
        delay,
        easing: SWING_EASING,
        fill: "backwards",
      }),
    );
    return () => {
      for (const a of animations) a.cancel();
    };
  }, [start]);

  const font = 0.027 * h;
  return (
    <div ref={flyer} data-book-flyer="" className="relative shrink-0" style={{ width: 2 * page, height: h }}>
      <div ref={slider} className="absolute inset-0" style={{ perspective: 3 * h }}>
        <div className="absolute inset-0" style={{ transformStyle: "preserve-3d" }}>
          {/* The right page. */}
          <div
            data-page="right"
            className="absolute top-0 overflow-hidden rounded-r-[4px] font-serif"
            style={{
              left: page,
              width: page,
              height: h,
              background: PAPER,
              color: INK,
              fontSize: font,
              boxShadow: "0 20px 50px rgba(0,0,0,0.6), inset 14px 0 18px -10px rgba(60,40,20,0.45)",
            }}
          >
            <RightPage
              game={game}
              pending={pending}
              facts={facts}
              actions={actions}
              focused={focused}
              status={status}
              onFocusAction={onFocusAction}
              onRunAction={onRunAction}
            />
          </div>
          {/* The cover: its outside faces up while closed, the inside shows
              on the left once it has swung open. */}
          <div
            ref={cover}
            data-book-cover-flap=""
            className="absolute top-0"
            style={{
              left: page,
              width: page,
              height: h,
              transformOrigin: "left center",
              transformStyle: "preserve-3d",
              transform: "translateZ(1px) rotateY(-180deg)",
            }}
          >
            <div
              className="absolute inset-0 overflow-hidden rounded-r-[4px] [backface-visibility:hidden]"
              style={{ backgroundColor: look.cloth, boxShadow: "inset 4px 0 6px rgba(0,0,0,0.4)" }}
            >
              <div className="absolute inset-[3%] overflow-hidden rounded-[2px]">
                <CoverArt
                  game={game}
                  art={art}
                  className="h-full w-full"
                />
              </div>
            </div>
            <div
              data-page="left"
              className="absolute inset-0 overflow-hidden rounded-l-[4px] font-serif [backface-visibility:hidden]"
              style={{
                transform: "rotateY(180deg)",
                background: ENDPAPER,
                color: INK,
                fontSize: font,
                boxShadow: `0 20px 50px rgba(0,0,0,0.6), inset -14px 0 18px -10px rgba(60,40,20,0.45), inset 0 0 0 ${0.012 * h}px ${look.cloth}`,
              }}
            >
              <AboutPage game={game} />
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

function RightPage({
  game,
  pending,
  facts,
  actions,
  focused,
  status,
  onFocusAction,
  onRunAction,
}: Pick<DetailLayoutProps, "pending" | "facts" | "actions" | "focused" | "status" | "onFocusAction" | "onRunAction"> & {
  game: LoungeGame;
}) {
  return (
    <div className="flex h-full flex-col px-[9%] pt-[9%] pb-[7%]">
      <div aria-hidden="true" className="h-[3px] w-full shrink-0" style={{ background: `linear-gradient(90deg, transparent, ${GOLD} 15%, ${GOLD} 85%, transparent)` }} />
      <h2 className="mt-[0.8em] line-clamp-2 font-serif shrink-0 text-[2.1em] leading-tight font-semibold">{game.name}</h2>
      <p className="mt-[0.3em] shrink-0 italic opacity-85">
        {game.installed ? "Installed" : "Not installed"}
        {pending && <span style={{ color: RIBBON }}> · Update pending</span>}
      </p>
      <dl className="mt-[1em] shrink-0 space-y-[0.35em]">
        {facts.map((f) => (
          <div key={f.label} className="flex items-baseline">
            <dt className="shrink-0">{f.label}</dt>
            <span aria-hidden="true" className="mx-[0.4em] min-w-[1em] flex-1 border-b-2 border-dotted border-current opacity-40" />
            <dd className="shrink-0 font-semibold">{f.value}</dd>
          </div>
        ))}
      </dl>
      <h3 className="mt-[1.4em] shrink-0 font-serif text-[1.25em] font-semibold tracking-[0.12em] uppercase opacity-80">Contents</h3>
      <ol className="mt-[0.5em] shrink-0 space-y-[0.3em]">
        {actions.map((a, i) => {
          const on = i === focused;
          return (
            <li key={a.key} className="relative">
              {on && (
                <span
                  aria-hidden="true"
                  data-ribbon=""
                  className="absolute top-[-0.15em] left-[-1.5em] h-[1.7em] w-[0.7em]"
                  style={{ background: RIBBON, clipPath: "polygon(0 0, 100% 0, 100% 100%, 50% 78%, 0 100%)" }}
                />
              )}
              <button
                type="button"
                data-action={a.key}
                aria-current={on ? "true" : undefined}
                className={`flex w-full items-baseline gap-[0.7em] text-left text-[1.2em] ${on ? "font-semibold" : "opacity-75"}`}
                onPointerMove={() => {
                  if (!on) onFocusAction(i);
                }}
                onClick={() => onRunAction(i)}
              >
                <span className="w-[2.2em] shrink-0 text-right italic">{ROMAN[i] ?? String(i + 1)}</span>
                <span>{a.label}</span>
              </button>
            </li>
          );
        })}
      </ol>
      <p data-status="" role="status" className="mt-auto min-h-[1.4em] shrink-0 pt-[1em] italic opacity-80">
        {status ?? ""}
      </p>
    </div>
  );
}

const LOADING_LINES = ["100%", "94%", "97%", "70%"];

function AboutPage({ game }: { game: LoungeGame }) {
  const steam = !isBattlenet(game);
  const about = useQuery(storeAboutQuery<StoreAbout | null>(game.app_id, steam));
  const description = about.data?.description?.trim() ?? "";
  const credits = steam ? creditsLine(about.data) : "";
  let body;
  if (!steam) body = <p>Played through Battle.net.</p>;
  else if (about.isPending)
    body = (
      <div data-loading="" className="space-y-[0.7em] pt-[0.3em]">
        {LOADING_LINES.map((w, i) => (
          <div key={i} className="h-[0.75em] rounded-full bg-[#2a1d12]/15" style={{ width: w }} />
        ))}
      </div>
    );
  else if (description) {
    const [first = "", ...rest] = [...description];
    body = (
      <p className="text-justify leading-relaxed">
        <span className="float-left mt-[0.08em] mr-[0.12em] text-[3.1em] leading-[0.8] font-semibold" style={{ color: RIBBON }}>
          {first}
        </span>
        {rest.join("")}
      </p>
    );
  } else body = <p className="italic opacity-80">No store description.</p>;
  return (
    <div className="flex h-full flex-col px-[10%] pt-[10%] pb-[8%]">
      <h3 className="shrink-0 text-center font-serif text-[1.45em] font-semibold italic">About this game</h3>
      <div aria-hidden="true" className="mx-auto mt-[0.5em] mb-[1em] h-[2px] w-[40%] shrink-0" style={{ background: GOLD }} />
      <div className="min-h-0 flex-1 overflow-hidden">{body}</div>
      {credits && <p className="mt-[1em] shrink-0 text-[0.85em] italic opacity-75">{credits}</p>}
    </div>
  );
}
