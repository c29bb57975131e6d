import { useEffect, useState } from "react";

// How long a game's row or card stays in the page before it starts loading
// its art or asking for its estimate: rows scrolled past quickly start
// nothing. Until then it shows what it shows while loading.
export const SETTLE_DELAY_MS = 250;

// While the page scrolls fast, rows that have waited keep waiting: work
// started for rows that are gone a moment later would only slow the
// scrolling down, and slower frames keep rows in the page longer, starting
// yet more work. Fast is moving more than a third of the window's height in
// FAST_WINDOW_MS; the page counts as still once no scroll event came for
// QUIET_MS. The scroll handler only notes the time (reading a scroll
// position there would lay the page out on every scrolled frame); positions
// are read by the check that runs every RECHECK_MS while rows wait.
//
// A list whose games change under the rows (a keystroke in the search box)
// is moving too: rows shown by one keystroke are mostly gone with the next,
// so nothing waiting starts until the list has kept its games for QUIET_MS.
const FAST_WINDOW_MS = 200;
const QUIET_MS = 150;
const RECHECK_MS = 100;

let lastScrollAt = -Infinity;
let lastListChangeAt = -Infinity;
let lastScroller: Element | null = null;
let listening = false;

function onScroll(e: Event) {
  lastScrollAt = performance.now();
  lastScroller = e.target instanceof Element ? e.target : null;
}

function listen() {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener("scroll", onScroll, { capture: true, passive: true });
}

function position(scroller: Element | null): number {
  return scroller ? scroller.scrollTop : window.scrollY;
}

const waiters = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;
// The position read by the previous check, while rows wait.
let sample: { scroller: Element | null; top: number; at: number } | null = null;

function quiet(now: number): boolean {
  return now - lastScrollAt >= QUIET_MS;
}

function listStill(now: number): boolean {
  return now - lastListChangeAt >= QUIET_MS;
}

// Called by a list when the games it shows change.
export function noteListChange() {
  lastListChangeAt = performance.now();
}

function recheck() {
  timer = null;
  if (waiters.size === 0) {
    sample = null;
    return;
  }
  const now = performance.now();
  const top = position(lastScroller);
  const before = sample;
  sample = { scroller: lastScroller, top, at: now };
  const slow =
    before !== null &&
    before.scroller === lastScroller &&
    (Math.abs(top - before.top) / Math.max(1, now - before.at)) * FAST_WINDOW_MS <= window.innerHeight / 3;
  if ((!quiet(now) && !slow) || !listStill(now)) {
    timer = setTimeout(recheck, RECHECK_MS);
    return;
  }
  sample = null;
  const ready = [...waiters];
  waiters.clear();
  for (const w of ready) w();
}

// Runs `run` once the page is not scrolling fast (at once when it has not
// scrolled for a moment); answers the function that cancels it.
function whenCalm(run: () => void): () => void {
  const now = performance.now();
  if (quiet(now) && listStill(now)) {
    run();
    return () => {};
  }
  waiters.add(run);
  if (timer === null) {
    sample = { scroller: lastScroller, top: position(lastScroller), at: performance.now() };
    timer = setTimeout(recheck, RECHECK_MS);
  }
  return () => {
    waiters.delete(run);
  };
}

// True once the component has been in the page for SETTLE_DELAY_MS and the
// page is not scrolling fast, or at once when `ready` holds when it is first
// shown (nothing to wait for).
export function useSettled(ready: boolean): boolean {
  const [immediate] = useState(ready);
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (immediate) return;
    listen();
    let cancel = () => {};
    const t = setTimeout(() => {
      cancel = whenCalm(() => setWaited(true));
    }, SETTLE_DELAY_MS);
    return () => {
      clearTimeout(t);
      cancel();
    };
  }, [immediate]);
  return immediate || waited;
}

// Image addresses that loaded in this session (shown again without waiting).
export const loadedArt = new Set<string>();
