// The Lounge's only route for input. Screens and overlays push a handler while
// they are enabled; an action goes to every listener first, then to the
// handler on top alone.
import { useEffect, useRef } from "react";
import type { LoungeAction } from "../types";

export type ActionHandler = (action: LoungeAction) => void;

interface Entry {
  handle: ActionHandler;
}

export class InputStack {
  private entries: Entry[] = [];
  private listeners = new Set<ActionHandler>();

  // Puts a handler on top; the returned function removes it wherever it is.
  push(handle: ActionHandler): () => void {
    const entry: Entry = { handle };
    this.entries.push(entry);
    return () => {
      const i = this.entries.indexOf(entry);
      if (i >= 0) this.entries.splice(i, 1);
    };
  }

  addListener(listener: ActionHandler): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  dispatch(action: LoungeAction): void {
    for (const l of [...this.listeners]) l(action);
    this.entries.at(-1)?.handle(action);
  }

  get depth(): number {
    return this.entries.length;
  }
}

export const inputStack = new InputStack();

// Keeps `handler` on the stack while `enabled`; enabling it again pushes it on
// top anew. The latest handler is always the one called.
export function useInputHandler(handler: ActionHandler, enabled: boolean, stack: InputStack = inputStack): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    return stack.push((action) => latest.current(action));
  }, [enabled, stack]);
}
