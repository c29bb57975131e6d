import { useEffect, useState } from "react";

// How long a game's row or card stays in the page before it starts loading
// its art or asking for its estimate: rows scrolled past quickly start
// nothing. Until then it shows what it shows while loading.
export const SETTLE_DELAY_MS = 250;

// True once the component has been in the page for SETTLE_DELAY_MS, or at
// once when `ready` holds when it is first shown (nothing to wait for).
export function useSettled(ready: boolean): boolean {
  const [immediate] = useState(ready);
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (immediate) return;
    const timer = setTimeout(() => setWaited(true), SETTLE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [immediate]);
  return immediate || waited;
}

// Image addresses that loaded in this session (shown again without waiting).
export const loadedArt = new Set<string>();
