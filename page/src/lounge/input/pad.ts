// One gamepad as Lounge actions. `stepPad` advances a pad's state by one frame
// of its buttons and stick and says what fired: actions on their press edge,
// held directions repeating (after 400 ms, then every 110 ms), the Select +
// Start combo after 700 ms, and "menu" when Start alone is released.
import type { LoungeAction, PadFamily } from "../types";

export interface PadState {
  held: Map<LoungeAction, number>;
  lastRepeat: Map<LoungeAction, number>;
  comboSince: number | null;
  comboFired: boolean;
  startDown: boolean;
  startSpoiled: boolean;
}

export const newPadState = (): PadState => ({
  held: new Map(),
  lastRepeat: new Map(),
  comboSince: null,
  comboFired: false,
  startDown: false,
  startSpoiled: false,
});

// What is read of a pad (a subset of the Gamepad API's Gamepad).
export interface PadInput {
  buttons: readonly { pressed: boolean; value?: number }[];
  axes: readonly number[];
}

export interface PadStep {
  actions: LoungeAction[];
  combo: boolean;
}

export const REPEAT_DELAY = 400;
export const REPEAT_EVERY = 110;
export const COMBO_HOLD = 700;
export const SELECT = 8;
export const START = 9;
const STICK = 0.5;

const BUTTONS: readonly [number, LoungeAction][] = [
  [0, "confirm"],
  [1, "back"],
  [2, "secondary"],
  [3, "sort"],
  [4, "prevTab"],
  [5, "nextTab"],
  [12, "up"],
  [13, "down"],
  [14, "left"],
  [15, "right"],
];

const DIRECTIONS = new Set<LoungeAction>(["up", "down", "left", "right"]);

export const isPressed = (pad: PadInput, index: number) => pad.buttons[index]?.pressed === true;

// The actions pressed now, in button order, each once.
export function pressedActions(pad: PadInput): LoungeAction[] {
  const out = new Set<LoungeAction>();
  for (const [index, action] of BUTTONS) if (isPressed(pad, index)) out.add(action);
  const x = pad.axes[0] ?? 0;
  const y = pad.axes[1] ?? 0;
  if (y < -STICK) out.add("up");
  if (y > STICK) out.add("down");
  if (x < -STICK) out.add("left");
  if (x > STICK) out.add("right");
  // In the table's order; a stick direction takes its d-pad button's place.
  return BUTTONS.map(([, action]) => action).filter((a) => out.has(a));
}

export function stepPad(state: PadState, pad: PadInput, t: number): PadStep {
  const actions: LoungeAction[] = [];
  const pressed = pressedActions(pad);
  for (const action of pressed) {
    const since = state.held.get(action);
    if (since === undefined) {
      actions.push(action);
      state.held.set(action, t);
      state.lastRepeat.set(action, t);
    } else if (
      DIRECTIONS.has(action) &&
      t - since >= REPEAT_DELAY &&
      t - (state.lastRepeat.get(action) ?? since) >= REPEAT_EVERY
    ) {
      actions.push(action);
      state.lastRepeat.set(action, t);
    }
  }
  for (const action of [...state.held.keys()]) {
    if (!pressed.includes(action)) {
      state.held.delete(action);
      state.lastRepeat.delete(action);
    }
  }

  const select = isPressed(pad, SELECT);
  const start = isPressed(pad, START);
  let combo = false;
  if (select && start) {
    state.startSpoiled = true;
    state.comboSince ??= t;
    if (!state.comboFired && t - state.comboSince >= COMBO_HOLD) {
      combo = true;
      state.comboFired = true;
    }
  } else {
    state.comboSince = null;
    if (!select && !start) state.comboFired = false;
  }
  if (select && !start) state.startSpoiled = true;
  if (start) {
    state.startDown = true;
  } else if (state.startDown) {
    state.startDown = false;
    if (!state.startSpoiled) actions.push("menu");
  }
  if (!select && !start) state.startSpoiled = false;
  return { actions, combo };
}

// The pad's family from its id text: the vendor id after "vendor:", else words
// of its name.
export function padFamily(id: string): PadFamily {
  const vendor = /vendor:\s*([0-9a-f]{4})/i.exec(id)?.[1]?.toLowerCase() ?? null;
  const name = id.toLowerCase();
  if (vendor === "054c" || /dualsense|dualshock/.test(name)) return "playstation";
  if (vendor === "057e" || /nintendo|pro controller|joy-con/.test(name)) return "nintendo";
  if (vendor === "045e" || /xinput|xbox/.test(name)) return "xbox";
  return "generic";
}
