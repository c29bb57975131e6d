import type { ComponentType } from "react";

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
