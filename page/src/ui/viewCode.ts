import { useEffect, useReducer, type ComponentType } from "react";

// The code of a view that the first screen may not show, in a chunk of its
// own: loaded when the view is first wanted, or earlier (`load`).
export interface ViewCode<P> {
  load(): Promise<ComponentType<P>>;
  // The view, once its code is here.
  loaded(): ComponentType<P> | null;
}

export function viewCode<P>(importer: () => Promise<ComponentType<P>>): ViewCode<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  return {
    load() {
      pending ??= importer().then(
        (view) => (loaded = view),
        (e: unknown) => {
          pending = null; // a later want tries again
          throw e;
        },
      );
      return pending;
    },
    loaded: () => loaded,
  };
}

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
