// The Lounge's keyboard and gamepads at frame level: key-downs and pad actions
// go into the input stack while the Lounge is on; Select + Start held toggles
// it, also while it is off; the pads' trigger levels and family are kept.
import { useEffect } from "react";
import { loungeStore } from "../../state/lounge";
import { startGamepadLoop, type FrameResult, type PadSource } from "./gamepad";
import { keyAction } from "./keyboard";
import { inputStack } from "./stack";
import { releaseTriggerKeys, setPadTriggerLevels, setTriggerKey, triggerSideOfKey } from "./triggers";

export function applyPadFrame(result: FrameResult): void {
  setPadTriggerLevels(result.triggers.left, result.triggers.right);
  for (const event of result.events) {
    const store = loungeStore.getState();
    store.setPadFamily(event.family);
    if (event.combo) {
      store.toggle();
      continue;
    }
    if (!store.active) continue;
    for (const action of event.actions) inputStack.dispatch(action);
  }
}

export function useLoungeInput(padSource?: PadSource | null): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "F11" || !loungeStore.getState().active) return;
      const result = keyAction(e);
      if (result.kind === "trigger") setTriggerKey(result.side, true);
      else if (result.kind === "action") {
        e.preventDefault();
        inputStack.dispatch(result.action);
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      const side = triggerSideOfKey(e.key);
      if (side) setTriggerKey(side, false);
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", releaseTriggerKeys);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", releaseTriggerKeys);
      releaseTriggerKeys();
    };
  }, []);

  useEffect(() => {
    const stop = padSource === undefined ? startGamepadLoop(applyPadFrame) : startGamepadLoop(applyPadFrame, padSource);
    return () => {
      stop();
      setPadTriggerLevels(0, 0);
    };
  }, [padSource]);
}
