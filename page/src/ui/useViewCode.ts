import { useEffect, useReducer, type ComponentType } from "react";
import type { ViewCode } from "./viewCode";

// The view of `code` once its code is here (asked for now), null before:
// the caller shows what it shows while loading. Unlike a suspending view,
// it is shown the moment its code arrives, not after React's reveal
// throttle.
export function useViewCode<P>(code: ViewCode<P> | null): ComponentType<P> | null {
  const [, arrived] = useReducer((n: number) => n + 1, 0);
  const view = code?.loaded() ?? null;
  useEffect(() => {
    if (!code || code.loaded()) return;
    let wanted = true;
    code.load().then(
      () => wanted && arrived(),
      () => {},
    );
    return () => {
      wanted = false;
    };
  }, [code]);
  return view;
}
