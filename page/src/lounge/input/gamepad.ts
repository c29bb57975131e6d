// Reading the gamepads once per animation frame. `PadReader.frame` is the
// whole rule set for one frame (focus, trigger levels, per-pad stepping,
// family, combo); `startGamepadLoop` runs it on animation frames with the
// browser's gamepads and hands the results to the caller.
import type { LoungeAction, PadFamily } from "../types";
import { newPadState, padFamily, START, stepPad, type PadInput, type PadState } from "./pad";

export interface GamepadLike extends PadInput {
  index: number;
  id: string;
  mapping: string;
}

export interface PadEvent {
  family: PadFamily;
  // Select + Start was held long enough: toggle the Lounge.
  combo: boolean;
  // Actions to dispatch in order (none when `combo`).
  actions: LoungeAction[];
}

export interface FrameResult {
  triggers: { left: number; right: number };
  // One entry per pad that fired something this frame, while focused.
  events: PadEvent[];
}

export class PadReader {
  private readonly states = new Map<number, PadState>();
  private hadFocus = false;

  // `hasFocus`: whether the document has focus now; the page counts as focused
  // only when it also had focus in the previous frame.
  frame(pads: readonly (GamepadLike | null)[], hasFocus: boolean, t: number): FrameResult {
    const focused = hasFocus && this.hadFocus;
    this.hadFocus = hasFocus;
    const triggers = { left: 0, right: 0 };
    const events: PadEvent[] = [];
    for (const pad of pads) {
      if (!pad || pad.mapping !== "standard") continue;
      let state = this.states.get(pad.index);
      if (!state) {
        state = newPadState();
        this.states.set(pad.index, state);
      }
      const step = stepPad(state, pad, t);
      if (!focused) {
        // A Start held while the window gains focus must not open the menu.
        if (pad.buttons[START]?.pressed) state.startSpoiled = true;
        continue;
      }
      triggers.left = Math.max(triggers.left, pad.buttons[6]?.value ?? 0);
      triggers.right = Math.max(triggers.right, pad.buttons[7]?.value ?? 0);
      if (!step.combo && step.actions.length === 0) continue;
      events.push({ family: padFamily(pad.id), combo: step.combo, actions: step.combo ? [] : step.actions });
    }
    return { triggers, events };
  }
}

export interface PadSource {
  getGamepads: () => readonly (GamepadLike | null)[];
  hasFocus: () => boolean;
}

function browserSource(): PadSource | null {
  if (typeof navigator === "undefined" || typeof navigator.getGamepads !== "function") return null;
  return {
    getGamepads: () => navigator.getGamepads() as readonly (GamepadLike | null)[],
    hasFocus: () => document.hasFocus(),
  };
}

// Runs until the returned function is called. Without gamepad support (or
// animation frames) nothing runs. A failing read counts as no pads.
export function startGamepadLoop(onFrame: (result: FrameResult) => void, source: PadSource | null = browserSource()): () => void {
  if (!source || typeof requestAnimationFrame !== "function") return () => {};
  const reader = new PadReader();
  let handle = 0;
  let stopped = false;
  const tick = (t: number) => {
    if (stopped) return;
    handle = requestAnimationFrame(tick);
    let pads: readonly (GamepadLike | null)[];
    try {
      pads = source.getGamepads();
    } catch {
      pads = [];
    }
    onFrame(reader.frame(pads, source.hasFocus(), t));
  };
  handle = requestAnimationFrame(tick);
  return () => {
    stopped = true;
    cancelAnimationFrame(handle);
  };
}
