import { afterEach, describe, expect, it } from "vitest";
import { getTriggerLevels, padTriggerLevels, releaseTriggerKeys, setPadTriggerLevels, setTriggerKey, triggerLevels, triggerSideOfKey } from "./triggers";

afterEach(() => {
  releaseTriggerKeys();
  setPadTriggerLevels(0, 0);
});

const pad = (mapping: string, l: number, r: number) => ({
  mapping,
  buttons: Array.from({ length: 17 }, (_, i) => ({ value: i === 6 ? l : i === 7 ? r : 0 })),
});

describe("trigger levels", () => {
  it("a held key is a full trigger; else the pad level", () => {
    setPadTriggerLevels(0.4, 0.2);
    expect(getTriggerLevels()).toEqual({ left: 0.4, right: 0.2 });
    setTriggerKey("right", true);
    expect(triggerLevels.right).toBe(1);
    expect(triggerLevels.left).toBe(0.4);
    setTriggerKey("right", false);
    expect(triggerLevels.right).toBe(0.2);
    setTriggerKey("left", true);
    releaseTriggerKeys();
    expect(triggerLevels.left).toBe(0.4);
  });

  it("the highest of buttons 6 and 7 over standard pads", () => {
    expect(padTriggerLevels([pad("standard", 0.3, 0.9), null, pad("standard", 0.7, 0.1), pad("", 1, 1)])).toEqual({
      left: 0.7,
      right: 0.9,
    });
    expect(padTriggerLevels([])).toEqual({ left: 0, right: 0 });
  });

  it("keys Z and C", () => {
    expect(["z", "Z", "c", "C", "x", "Control"].map(triggerSideOfKey)).toEqual(["left", "left", "right", "right", null, null]);
  });
});
