import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { loungeStore } from "../../state/lounge";
import type { LoungeAction } from "../types";
import type { GamepadLike, PadSource } from "./gamepad";
import { keyAction, type KeyLike } from "./keyboard";
import { inputStack } from "./stack";
import { triggerLevels } from "./triggers";
import { useLoungeInput } from "./useLoungeInput";

const key = (k: string, more: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  repeat: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  target: document.body,
  ...more,
});

const outcome = (e: KeyLike) => {
  const r = keyAction(e);
  return r.kind === "action" ? r.action : r.kind === "trigger" ? `trigger:${r.side}` : null;
};

const element = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div.firstElementChild;
};

describe("keyboard map", () => {
  it.each([
    ["ArrowUp", "up"],
    ["ArrowDown", "down"],
    ["ArrowLeft", "left"],
    ["ArrowRight", "right"],
    ["Enter", "confirm"],
    [" ", "confirm"],
    ["Escape", "back"],
    ["Backspace", "back"],
    ["x", "secondary"],
    ["X", "secondary"],
    ["s", "sort"],
    ["q", "prevTab"],
    ["PageUp", "prevTab"],
    ["E", "nextTab"],
    ["PageDown", "nextTab"],
    ["m", "menu"],
    ["ContextMenu", "menu"],
    ["z", "trigger:left"],
    ["C", "trigger:right"],
    ["a", null],
    ["Tab", null],
    ["F5", null],
  ])("%j → %s", (k, expected) => {
    expect(outcome(key(k))).toBe(expected);
  });

  it("only arrows repeat", () => {
    expect(outcome(key("ArrowDown", { repeat: true }))).toBe("down");
    expect(outcome(key("Enter", { repeat: true }))).toBeNull();
    expect(outcome(key("z", { repeat: true }))).toBeNull();
  });

  it("keys with Ctrl, Alt or Meta are ignored, Z and C too", () => {
    for (const mod of ["ctrlKey", "altKey", "metaKey"] as const) {
      expect(outcome(key("ArrowUp", { [mod]: true }))).toBeNull();
      expect(outcome(key("z", { [mod]: true }))).toBeNull();
      expect(outcome(key("s", { [mod]: true }))).toBeNull();
    }
  });

  it("keys typed into text fields are ignored; other controls pass", () => {
    for (const html of ['<input type="text">', "<input>", '<input type="search">', "<textarea></textarea>", '<div contenteditable="true"></div>']) {
      const target = element(html);
      if (target instanceof HTMLElement && html.includes("contenteditable")) Object.defineProperty(target, "isContentEditable", { value: true });
      expect(outcome(key("Enter", { target })), html).toBeNull();
      expect(outcome(key("z", { target })), html).toBeNull();
    }
    for (const html of ['<input type="checkbox">', '<input type="radio">', "<button></button>"]) {
      expect(outcome(key("Enter", { target: element(html) })), html).toBe("confirm");
    }
  });
});

// The wiring: window keys and a scripted pad into the input stack.
describe("Lounge input at frame level", () => {
  let frames: FrameRequestCallback[] = [];
  const runFrame = (t: number) => {
    const due = frames;
    frames = [];
    for (const f of due) f(t);
  };

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    frames = [];
    loungeStore.setState({ active: false, padFamily: "generic" });
  });

  function Harness({ source }: { source: PadSource | null }) {
    useLoungeInput(source);
    return null;
  }

  function mount() {
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal("cancelAnimationFrame", () => {
      frames = [];
    });
    const pad: { pressed: number[] } = { pressed: [] };
    const source: PadSource = {
      hasFocus: () => true,
      getGamepads: (): GamepadLike[] => [
        {
          index: 0,
          id: "Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)",
          mapping: "standard",
          axes: [0, 0],
          buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: pad.pressed.includes(i), value: pad.pressed.includes(i) ? 1 : 0 })),
        },
      ],
    };
    const seen: LoungeAction[] = [];
    const remove = inputStack.addListener((a) => seen.push(a));
    const view = render(<Harness source={source} />);
    return { pad, seen, remove, view };
  }

  it("keys dispatch only while the Lounge is on, with the default suppressed; F11 is left alone", () => {
    const { seen, remove } = mount();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    expect(seen).toEqual([]);
    loungeStore.setState({ active: true });
    const down = new KeyboardEvent("keydown", { key: "ArrowDown", cancelable: true });
    window.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F11", cancelable: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "m", ctrlKey: true }));
    expect(seen).toEqual(["down"]);
    // Z holds the left trigger until its key-up; C until the window loses focus.
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "z" }));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "c" }));
    expect([triggerLevels.left, triggerLevels.right]).toEqual([1, 1]);
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "Z" }));
    expect([triggerLevels.left, triggerLevels.right]).toEqual([0, 1]);
    window.dispatchEvent(new Event("blur"));
    expect(triggerLevels.right).toBe(0);
    expect(seen).toEqual(["down"]);
    remove();
  });

  it("Select + Start toggles the Lounge while it is off; pad actions dispatch only while on; the loop stops on unmount", () => {
    const { pad, seen, remove, view } = mount();
    runFrame(0);
    runFrame(16);
    pad.pressed = [13];
    runFrame(32);
    expect(seen).toEqual([]);
    expect(loungeStore.getState().padFamily).toBe("playstation");
    pad.pressed = [8, 9];
    runFrame(100);
    runFrame(799);
    expect(loungeStore.getState().active).toBe(false);
    runFrame(800);
    expect(loungeStore.getState().active).toBe(true);
    pad.pressed = [];
    runFrame(900);
    pad.pressed = [0];
    runFrame(916);
    expect(seen).toEqual(["confirm"]);
    view.unmount();
    expect(frames).toEqual([]);
    remove();
  });
});
