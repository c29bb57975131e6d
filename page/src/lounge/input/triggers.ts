// The analog trigger levels, read every frame by views that turn things with
// the triggers. Keyboard Z (left) and C (right) hold a trigger fully; else the
// level is the highest of the pads' buttons 6 and 7. A plain object with
// getters, written by the keyboard and gamepad readers, so reading it costs no
// React render.
export interface TriggerLevels {
  readonly left: number;
  readonly right: number;
}

export type TriggerSide = "left" | "right";

const keys = { left: false, right: false };
const pads = { left: 0, right: 0 };

export const triggerLevels: TriggerLevels = {
  get left() {
    return keys.left ? 1 : pads.left;
  },
  get right() {
    return keys.right ? 1 : pads.right;
  },
};

export const getTriggerLevels = (): TriggerLevels => ({ left: triggerLevels.left, right: triggerLevels.right });

export function setTriggerKey(side: TriggerSide, held: boolean): void {
  keys[side] = held;
}

export function releaseTriggerKeys(): void {
  keys.left = false;
  keys.right = false;
}

const clamp = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function setPadTriggerLevels(left: number, right: number): void {
  pads.left = clamp(left);
  pads.right = clamp(right);
}

// The trigger key of a keyboard key, if it is one: Z left, C right.
export function triggerSideOfKey(key: string): TriggerSide | null {
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (k === "z") return "left";
  if (k === "c") return "right";
  return null;
}

interface TriggerPad {
  mapping: string;
  buttons: readonly { value: number }[];
}

// The highest level of buttons 6 (left) and 7 (right) over the pads with the
// standard mapping.
export function padTriggerLevels(pads: readonly (TriggerPad | null)[]): { left: number; right: number } {
  let left = 0;
  let right = 0;
  for (const pad of pads) {
    if (!pad || pad.mapping !== "standard") continue;
    left = Math.max(left, pad.buttons[6]?.value ?? 0);
    right = Math.max(right, pad.buttons[7]?.value ?? 0);
  }
  return { left, right };
}
