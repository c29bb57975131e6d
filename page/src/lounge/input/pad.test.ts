import { describe, expect, it } from "vitest";
import { PadReader, type GamepadLike } from "./gamepad";
import { newPadState, padFamily, stepPad, type PadInput } from "./pad";

// A pad frame from the names of the pressed buttons and the stick.
type Name = "a" | "b" | "x" | "y" | "lb" | "rb" | "select" | "start" | "up" | "down" | "left" | "right";
const INDEX: Record<Name, number> = { a: 0, b: 1, x: 2, y: 3, lb: 4, rb: 5, select: 8, start: 9, up: 12, down: 13, left: 14, right: 15 };

function frame(pressed: Name[], axes: number[] = [0, 0], triggers: [number, number] = [0, 0]): PadInput {
  const buttons = Array.from({ length: 17 }, (_, i) => ({
    pressed: pressed.some((n) => INDEX[n] === i),
    value: i === 6 ? triggers[0] : i === 7 ? triggers[1] : pressed.some((n) => INDEX[n] === i) ? 1 : 0,
  }));
  return { buttons, axes };
}

// Steps one pad through (time, pressed) frames; returns what fired at each
// time that fired anything, "COMBO" for a combo.
function run(frames: [number, Name[], number[]?][]): [number, string][] {
  const state = newPadState();
  const out: [number, string][] = [];
  for (const [t, pressed, axes] of frames) {
    const step = stepPad(state, frame(pressed, axes), t);
    const fired: string[] = [...(step.combo ? ["COMBO"] : []), ...step.actions];
    if (fired.length) out.push([t, fired.join(",")]);
  }
  return out;
}

// Frames every `every` ms from `from` to `to` with the same buttons.
const hold = (from: number, to: number, pressed: Name[], every = 16, axes?: number[]): [number, Name[], number[]?][] => {
  const out: [number, Name[], number[]?][] = [];
  for (let t = from; t <= to; t += every) out.push(axes ? [t, pressed, axes] : [t, pressed]);
  return out;
};

describe("pad stepping", () => {
  it("Select + Start held toggles once at 700 ms and not again until both are released", () => {
    expect(
      run([
        ...hold(0, 2000, ["select", "start"], 50),
        [2050, ["start"]], // Select let go: no menu for Start afterwards
        [2100, []],
        ...hold(3000, 3700, ["select", "start"], 50),
      ]),
    ).toEqual([
      [700, "COMBO"],
      [3700, "COMBO"],
    ]);
  });

  it("the combo clock restarts when one of the two is let go before 700 ms", () => {
    expect(run([[0, ["select", "start"]], [600, ["select", "start"]], [650, ["select"]], [700, ["select", "start"]], [1350, ["select", "start"]], [1400, ["select", "start"]]])).toEqual([[1400, "COMBO"]]);
  });

  it("releasing one button of a fired combo and pressing it again does not toggle again", () => {
    expect(run([[0, ["select", "start"]], [700, ["select", "start"]], [800, ["select"]], [900, ["select", "start"]], [1700, ["select", "start"]]])).toEqual([[700, "COMBO"]]);
  });

  it("Start alone opens the menu on release, once", () => {
    expect(run([[0, ["start"]], [300, ["start"]], [316, []], [400, []]])).toEqual([[316, "menu"]]);
  });

  it("no menu after a combo, whichever button is released first", () => {
    expect(run([...hold(0, 800, ["select", "start"], 100), [900, ["start"]], [1000, []]])).toEqual([[700, "COMBO"]]);
    expect(run([...hold(0, 800, ["select", "start"], 100), [900, ["select"]], [1000, []]])).toEqual([[700, "COMBO"]]);
    expect(run([...hold(0, 800, ["select", "start"], 100), [900, []]])).toEqual([[700, "COMBO"]]);
    // Select tapped during a Start press spoils the menu too.
    expect(run([[0, ["start"]], [100, ["start", "select"]], [200, ["start"]], [300, []]])).toEqual([]);
  });

  it("a held direction repeats after 400 ms, then every 110 ms", () => {
    expect(run(hold(0, 800, ["down"], 10))).toEqual([
      [0, "down"],
      [400, "down"],
      [510, "down"],
      [620, "down"],
      [730, "down"],
    ]);
    // Uneven frames: a repeat fires at the first frame past each mark.
    expect(run([[0, ["left"]], [390, ["left"]], [417, ["left"]], [500, ["left"]], [527, ["left"]], [600, ["left"]], [640, ["left"]]])).toEqual([
      [0, "left"],
      [417, "left"],
      [527, "left"],
      [640, "left"],
    ]);
  });

  it("the stick moves like the d-pad, beyond half way, and together with it fires once", () => {
    expect(run([[0, [], [0, -0.4]], [16, [], [0, -0.6]], [32, ["up"], [0, -0.9]], [48, [], [0.7, 0]], [64, [], [-0.51, 0.51]]])).toEqual([
      [16, "up"],
      [48, "right"],
      [64, "down,left"],
    ]);
  });

  it("confirm and the other buttons fire once however long they are held", () => {
    expect(run(hold(0, 2000, ["a", "y"], 16))).toEqual([[0, "confirm,sort"]]);
    expect(run([[0, ["lb"]], [100, []], [200, ["lb", "rb", "x", "b"]], [1000, ["lb", "rb", "x", "b"]]])).toEqual([
      [0, "prevTab"],
      [200, "back,secondary,prevTab,nextTab"],
    ]);
  });

  it("a released direction starts over", () => {
    expect(run([[0, ["up"]], [390, ["up"]], [400, []], [410, ["up"]], [800, ["up"]], [810, ["up"]]])).toEqual([
      [0, "up"],
      [410, "up"],
      [810, "up"],
    ]);
  });
});

describe("pad family", () => {
  it.each([
    ["DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)", "playstation"],
    ["Wireless Controller (STANDARD GAMEPAD Vendor: 054C Product: 09cc)", "playstation"],
    ["Sony Interactive Entertainment DUALSHOCK 4", "playstation"],
    ["Pro Controller (STANDARD GAMEPAD Vendor: 057e Product: 2009)", "nintendo"],
    ["Nintendo Switch Pro Controller", "nintendo"],
    ["Joy-Con (L/R)", "nintendo"],
    ["Xbox 360 Controller (XInput STANDARD GAMEPAD)", "xbox"],
    ["Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", "xbox"],
    ["Microsoft X-Box One pad", "generic"],
    ["8BitDo SN30 Pro (STANDARD GAMEPAD Vendor: 2dc8 Product: 6101)", "generic"],
    // The vendor decides before the name, in the order playstation, nintendo, xbox.
    ["Xbox style pad (Vendor: 054c Product: 0001)", "playstation"],
    ["DualShock clone (Vendor: 045e Product: 0001)", "playstation"],
    ["vendor:057eproduct", "nintendo"],
    ["", "generic"],
  ])("%s → %s", (id, family) => {
    expect(padFamily(id)).toBe(family);
  });
});

describe("reading the pads of a frame", () => {
  const pad = (index: number, id: string, pressed: Name[], triggers: [number, number] = [0, 0], mapping = "standard"): GamepadLike => ({
    index,
    id,
    mapping,
    ...frame(pressed, [0, 0], triggers),
  });
  const actions = (r: ReturnType<PadReader["frame"]>) => r.events.flatMap((e) => (e.combo ? ["COMBO"] : e.actions));

  it("the page counts as focused from its second focused frame", () => {
    const reader = new PadReader();
    expect(actions(reader.frame([pad(0, "x", ["a"])], true, 0))).toEqual([]);
    expect(actions(reader.frame([pad(0, "x", ["a"])], true, 16))).toEqual([]); // already held
    expect(actions(reader.frame([pad(0, "x", [])], true, 32))).toEqual([]);
    expect(actions(reader.frame([pad(0, "x", ["a"])], true, 48))).toEqual(["confirm"]);
    expect(actions(reader.frame([pad(0, "x", ["b"])], false, 64))).toEqual([]);
  });

  it("a Start held while focus is gained opens no menu", () => {
    const reader = new PadReader();
    reader.frame([pad(0, "x", ["start"])], false, 0);
    reader.frame([pad(0, "x", ["start"])], true, 16);
    reader.frame([pad(0, "x", ["start"])], true, 32);
    expect(actions(reader.frame([pad(0, "x", [])], true, 48))).toEqual([]);
    // The next Start press is a menu again.
    reader.frame([pad(0, "x", ["start"])], true, 64);
    expect(actions(reader.frame([pad(0, "x", [])], true, 80))).toEqual(["menu"]);
  });

  it("trigger levels: highest of the standard pads while focused, else 0", () => {
    const reader = new PadReader();
    const pads = [pad(0, "a", [], [0.2, 0.9]), null, pad(2, "b", [], [0.6, 0.1]), pad(3, "c", [], [1, 1], "")];
    expect(reader.frame(pads, true, 0).triggers).toEqual({ left: 0, right: 0 });
    expect(reader.frame(pads, true, 16).triggers).toEqual({ left: 0.6, right: 0.9 });
    expect(reader.frame(pads, false, 32).triggers).toEqual({ left: 0, right: 0 });
  });

  it("each pad keeps its own state and names its family; a combo drops its frame's actions", () => {
    const reader = new PadReader();
    const ds = "DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)";
    const xb = "Xbox 360 Controller (XInput STANDARD GAMEPAD)";
    reader.frame([], true, 0);
    const first = reader.frame([pad(0, ds, ["select", "start"]), pad(1, xb, ["down"])], true, 16);
    expect(first.events).toEqual([{ family: "xbox", combo: false, actions: ["down"] }]);
    const combo = reader.frame([pad(0, ds, ["select", "start", "a"]), pad(1, xb, ["down"])], true, 716);
    expect(combo.events).toEqual([
      { family: "playstation", combo: true, actions: [] },
      { family: "xbox", combo: false, actions: ["down"] },
    ]);
    // A pad without the standard mapping is not read.
    expect(reader.frame([pad(0, ds, ["a"], [0, 0], "")], true, 800).events).toEqual([]);
  });
});

