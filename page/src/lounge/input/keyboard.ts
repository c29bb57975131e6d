// The keyboard as Lounge actions: what one key-down means while the Lounge is
// on. F11 is the controller's own key and never reaches this map.
import type { LoungeAction } from "../types";
import { triggerSideOfKey, type TriggerSide } from "./triggers";

export type KeyResult =
  | { kind: "ignore" }
  | { kind: "trigger"; side: TriggerSide }
  | { kind: "action"; action: LoungeAction };

export interface KeyLike {
  key: string;
  repeat: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

const KEYS: Record<string, LoungeAction> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Enter: "confirm",
  " ": "confirm",
  Escape: "back",
  Backspace: "back",
  x: "secondary",
  s: "sort",
  q: "prevTab",
  PageUp: "prevTab",
  e: "nextTab",
  PageDown: "nextTab",
  m: "menu",
  ContextMenu: "menu",
};

const ARROWS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

// Input types that take no typing: keys pressed on them still reach the Lounge.
const NON_TEXT_INPUTS = new Set(["button", "checkbox", "radio", "range", "color", "file", "image", "reset", "submit"]);

// Whether the key was typed into a text field, a text area or editable text.
export function isTextTarget(target: EventTarget | null): boolean {
  const el = target as { tagName?: unknown; type?: unknown; isContentEditable?: unknown } | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toUpperCase();
  if (tag === "TEXTAREA") return true;
  if (tag === "INPUT") return !NON_TEXT_INPUTS.has(String(el.type ?? "text").toLowerCase());
  return el.isContentEditable === true;
}

export function keyAction(e: KeyLike): KeyResult {
  const ignore: KeyResult = { kind: "ignore" };
  if (e.repeat && !ARROWS.has(e.key)) return ignore;
  if (isTextTarget(e.target)) return ignore;
  if (e.ctrlKey || e.altKey || e.metaKey) return ignore;
  const side = triggerSideOfKey(e.key);
  if (side) return { kind: "trigger", side };
  const action = KEYS[e.key.length === 1 ? e.key.toLowerCase() : e.key];
  return action ? { kind: "action", action } : ignore;
}
