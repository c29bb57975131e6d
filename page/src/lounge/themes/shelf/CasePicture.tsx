// A resting game case drawn once into a canvas in its turned pose.
//
// Standing turned in perspective, a case is a layer of its own that the
// compositor draws in perspective in every frame the shelves slide; in
// software that is most of a frame's time. A picture of it painted with the
// shelves slides with them as a plain copy. The live case stays in the page,
// hidden while its picture shows, and shows itself again while the picture
// is out of date, while it is pulled and while it turns.
import { useLayoutEffect, useRef, useState } from "react";
import type { CoverShown } from "../../ui/CoverArt";
import { casePose } from "./caseShape";
import { paintFlatCase, spineWidth, type CaseLook, type CaseStyle } from "./paintCase";
import type { Highlight } from "./stickers";
import { drawTurned, projectedBox, projector } from "./turnedPicture";

// Whether the page can draw pictures of cases: a 2D canvas that blurs as CSS
// does (the spine and wide covers are blurred) and DOMMatrix; elsewhere the
// cases stay live.
export const canPicture =
  typeof DOMMatrix === "function" &&
  typeof CanvasRenderingContext2D === "function" &&
  "filter" in CanvasRenderingContext2D.prototype;

// Paints wait for the page's idle moments, one at a time while a frame has
// room for one, so that the frames of a move are not held up by the cases it
// brings in; while moves come faster than the page settles, the cases stay
// live. Without idle callbacks, paints run a few at a time after a frame.
const PAINT_MS = 6;
const queue = new Set<() => void>();
let queued = false;
// The page's styles as read in this turn of paints (reading them again after
// a paint has moved its canvas would have the browser lay out the page).
let style: { el: Element; style: CaseStyle } | null = null;

function runQueue(deadline?: IdleDeadline) {
  style = null;
  const start = performance.now();
  // (an idle callback called at its time-out paints one case at least)
  let painted = 0;
  const room = () =>
    deadline ? deadline.timeRemaining() > PAINT_MS || (deadline.didTimeout && painted === 0) : performance.now() - start < PAINT_MS;
  for (const paint of queue) {
    if (!room()) break;
    painted++;
    queue.delete(paint);
    paint();
  }
  queued = false;
  if (queue.size > 0) request();
}

function request() {
  if (queued) return;
  queued = true;
  const start = () => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(runQueue, { timeout: 2_000 });
    else requestAnimationFrame(() => setTimeout(runQueue, 0));
  };
  // The names and letters are drawn in the page's fonts once they have loaded.
  if (document.fonts.status === "loaded") start();
  else void document.fonts.ready.then(start);
}

function schedule(paint: () => void): () => void {
  queue.add(paint);
  request();
  return () => queue.delete(paint);
}

// The page's fonts, font size and letter-cover colours around `el` (the same
// for every case of the shelf).
function styleAround(el: Element): CaseStyle {
  if (style?.el.isConnected) return style.style;
  const read = readStyle(el);
  style = { el, style: read };
  return read;
}

function readStyle(el: Element): CaseStyle {
  const css = getComputedStyle(el);
  const display = css.getPropertyValue("--font-display").trim();
  return {
    bodyFont: css.fontFamily,
    displayFont: display || css.fontFamily,
    fontSize: parseFloat(css.fontSize) || 16,
    canvasTop: css.getPropertyValue("--color-canvas-top").trim() || "#075985",
    canvasBottom: css.getPropertyValue("--color-canvas-bottom").trim() || "#082f49",
  };
}

export interface CasePictureProps {
  name: string;
  width: number;
  height: number;
  cover: CoverShown | null;
  highlight: Highlight | null;
  installed: boolean;
  // Whether the case stands at rest (not pulled, not turning).
  resting: boolean;
  // Where the case's box stands on the page, give or take whole device
  // pixels (its layer stands on a whole pixel).
  atX: number;
  atY: number;
  // Told whether the picture shows in place of the live case.
  onShowing: (showing: boolean) => void;
}

export function CasePicture({ name, width, height, cover, highlight, installed, resting, atX, atY, onShowing }: CasePictureProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  // The look last drawn, by its parts.
  const [drawn, setDrawn] = useState<unknown[] | null>(null);
  const shown = cover?.kind === "image" ? [cover.img.currentSrc || cover.img.src, cover.wide] : [cover?.letter];
  const parts = [name, width, height, atX, atY, window.devicePixelRatio, highlight, installed, cover?.kind, ...shown];
  const current = drawn !== null && drawn.length === parts.length && drawn.every((p, i) => p === parts[i]);
  const showing = resting && current;
  const key = JSON.stringify(parts);

  useLayoutEffect(() => onShowing(showing), [showing, onShowing]);

  useLayoutEffect(() => {
    if (!resting || cover === null || current) return;
    let retry: ReturnType<typeof setTimeout> | undefined;
    let cancel = () => {};
    const paint = () => {
      const el = canvas.current;
      if (!el) return;
      // A case sliding in with a new aisle stands within a pixel: wait.
      if ((el.closest("[data-case]")?.getAnimations().length ?? 0) > 0) {
        retry = setTimeout(() => (cancel = schedule(paint)), 100);
        return;
      }
      const scale = window.devicePixelRatio || 1;
      const look: CaseLook = { name, width, height, cover, highlight, installed, style: styleAround(el) };
      const flat = paintFlatCase(look, scale);
      const ctx = el.getContext("2d");
      if (!flat || !ctx) return;
      const project = projector(casePose(false, width, height), { x: width / 2, y: height });
      const spine = -spineWidth(width);
      const box = projectedBox(project, spine, width, height);
      // The live case is drawn from the whole device pixel nearest to where
      // it stands (the compositor drops what lies within a pixel of a layer
      // turned in 3D); the picture stands there too, its pixels on the
      // screen's, so that the browser copies it rather than resampling it.
      const snap = (v: number) => Math.round(v * scale) / scale - v;
      const origin = { x: box.x + snap(atX), y: box.y + snap(atY) };
      el.width = Math.ceil((box.width + 1) * scale);
      el.height = Math.ceil((box.height + 1) * scale);
      el.style.left = `${origin.x}px`;
      el.style.top = `${origin.y}px`;
      el.style.width = `${el.width / scale}px`;
      el.style.height = `${el.height / scale}px`;
      drawTurned(ctx, flat, project, spine, box, scale);
      setDrawn(parts);
    };
    cancel = schedule(paint);
    return () => {
      cancel();
      if (retry) clearTimeout(retry);
    };
    // `key` stands for the look's parts
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resting, key, current]);

  return (
    <canvas
      ref={canvas}
      aria-hidden="true"
      data-case-picture={showing ? "showing" : "hidden"}
      className="pointer-events-none absolute"
      style={{ visibility: showing ? "visible" : "hidden" }}
    />
  );
}
