import { describe, expect, it } from "vitest";
import type { LightingCorrection } from "../api/types";
import {
  calibrationView,
  deviceLine,
  gainOf,
  goveeSelection,
  groupPressed,
  paletteTheme,
  presentGroups,
  problemText,
  resetTargets,
  setChannel,
  shownState,
  sourceNote,
  statusLine,
  toggleGroup,
  withEffect,
  type LightingStatus,
  type SourceReport,
  type Target,
} from "./model";

const c = (source: string, device_id: string, fan: number, gain: [number, number, number]): LightingCorrection => ({
  source,
  device_id,
  fan,
  gain,
});

describe("gain lookup", () => {
  const saved = [c("icue", "ram", 0, [0.5, 0.6, 0.7]), c("icue", "ram", 2, [0.1, 0.2, 0.3]), c("aura", "gpu", 0, [1, 0.9, 1])];
  it.each<[string, Target, number[]]>([
    ["a target's own correction", { source: "icue", device_id: "ram", fan: 2 }, [0.1, 0.2, 0.3]],
    ["a fan without one takes its device's whole-device gains", { source: "icue", device_id: "ram", fan: 1 }, [0.5, 0.6, 0.7]],
    ["the whole device", { source: "icue", device_id: "ram", fan: 0 }, [0.5, 0.6, 0.7]],
    ["another source with the same device id is another target", { source: "aura", device_id: "ram", fan: 1 }, [1, 1, 1]],
    ["no correction at all", { source: "govee", device_id: "strip", fan: 0 }, [1, 1, 1]],
  ])("%s", (_name, target, gain) => {
    expect(gainOf(saved, target)).toEqual(gain);
  });

  it("moving a slider sets one channel of every selected target, each keeping its other channels", () => {
    const targets: Target[] = [
      { source: "icue", device_id: "ram", fan: 1 },
      { source: "aura", device_id: "gpu", fan: 0 },
    ];
    const next = setChannel(saved, targets, 1, 0.4);
    expect(next).toEqual([
      c("icue", "ram", 0, [0.5, 0.6, 0.7]),
      c("icue", "ram", 2, [0.1, 0.2, 0.3]),
      c("aura", "gpu", 0, [1, 0.4, 1]),
      c("icue", "ram", 1, [0.5, 0.4, 0.7]),
    ]);
    // The saved list itself is untouched.
    expect(saved[2]?.gain).toEqual([1, 0.9, 1]);
  });

  it("resetting a fan without its own correction changes nothing", () => {
    expect(resetTargets(saved, [{ source: "icue", device_id: "ram", fan: 1 }])).toEqual(saved);
    expect(resetTargets(saved, [{ source: "icue", device_id: "ram", fan: 2 }])).toEqual([saved[0], saved[2]]);
  });

  it.each<[string, boolean, Target[], Target[] | null]>([
    ["all lights without the tick", false, [{ source: "icue", device_id: "ram", fan: 0 }], null],
    ["the tick without a selection lights all", true, [], null],
    ["the tick with a selection lights those", true, [{ source: "icue", device_id: "ram", fan: 0 }], [{ source: "icue", device_id: "ram", fan: 0 }]],
  ])("calibration view: %s", (_name, only, selection, expected) => {
    expect(calibrationView("#ff00ff", saved, selection, only)).toEqual({ color: "#ff00ff", corrections: saved, only: expected });
  });
});

describe("Govee selection and groups", () => {
  const devices = ["a", "b", "c"];
  it("an unset selection is the LAN lights; a set one is taken as it is", () => {
    expect(goveeSelection(null, ["a", "c"])).toEqual(["a", "c"]);
    expect(goveeSelection([], ["a", "c"])).toEqual([]);
  });

  it("groups list only their present members and drop the ones with none", () => {
    expect(
      presentGroups(
        [
          { name: "Den", members: ["a", "x", "b"] },
          { name: "Away", members: ["y"] },
          { name: "Twice", members: ["c", "c"] },
        ],
        devices,
      ),
    ).toEqual([
      { name: "Den", members: ["a", "b"] },
      { name: "Twice", members: ["c"] },
    ]);
  });

  it.each<[string, string[], string[], string[], boolean]>([
    ["pressing adds the missing members once", ["b"], ["a", "b"], ["b", "a"], false],
    ["pressing a fully selected group removes its members", ["a", "b", "c"], ["a", "b"], ["c"], true],
    ["from nothing, selects exactly the present members", [], ["a", "b"], ["a", "b"], false],
  ])("%s", (_name, selection, members, after, pressed) => {
    expect(groupPressed(selection, members)).toBe(pressed);
    expect(toggleGroup(selection, members)).toEqual(after);
  });
});

describe("sources", () => {
  const report = (source: string, devices: SourceReport["devices"], state: SourceReport["status"] = { state: "connected" }): SourceReport => ({
    source,
    status: state,
    devices,
  });
  const dev = (name: string, fans = 0) => ({ id: name.toLowerCase(), name, fans: Array.from({ length: fans }, (_, i) => i) });

  it.each<[string, SourceReport, string]>([
    ["names joined, a multi-fan device with its fans", report("icue", [dev("Vengeance RAM"), dev("Commander", 3), dev("Strip", 1)]), "Vengeance RAM, Commander (3 fans), Strip"],
    ["Govee with more than three lights counts them", report("govee", [dev("A"), dev("B"), dev("C"), dev("D")]), "4 lights"],
    ["Govee with three lists them", report("govee", [dev("A"), dev("B"), dev("C")]), "A, B, C"],
    ["another source with many devices lists them", report("aura", [dev("A"), dev("B"), dev("C"), dev("D")]), "A, B, C, D"],
    ["no devices", report("chroma", []), ""],
  ])("device line: %s", (_name, r, line) => {
    expect(deviceLine(r)).toBe(line);
  });

  it("a live problem shows the source as needing attention with the problem's reason", () => {
    const r = report("chroma", [], { state: "connected" });
    expect(shownState(r, [{ source: "chroma", reason: "chroma_apps_off" }])).toEqual({ state: "needs_action", reason: "chroma_apps_off" });
    expect(shownState(r, [{ source: "icue", reason: "icue_not_running" }])).toEqual({ state: "connected", reason: undefined });
  });

  it.each<[string, Parameters<typeof sourceNote>, string | null]>([
    ["a reason's text", ["icue", "needs_action", "icue_no_devices"], "iCUE shared no devices. Turn off Device Memory Mode on each Corsair device in iCUE."],
    ["an unknown reason reads as a failed check", ["icue", "needs_action", "toString"], "Something went wrong while checking this source. Scan again."],
    ["the note of a connected source", ["chroma", "connected", undefined], "If Razer devices ignore Quillmarsh, switch it on in Synapse under Chroma → Chroma Apps."],
    ["a connected source without a note", ["govee", "connected", undefined], null],
    ["nothing under a source not found", ["aura", "not_installed", undefined], null],
  ])("note: %s", (_name, args, note) => {
    expect(sourceNote(...args)).toBe(note);
  });

  it("every reason has its own text", () => {
    expect(problemText("govee_port_busy")).toBe("Another app is using Govee's LAN port. Close Govee Desktop and scan again.");
    expect(problemText(undefined)).toBe("Something went wrong while checking this source. Scan again.");
  });
});

describe("status line", () => {
  const status = (active: string | null, sources: string[]): LightingStatus => ({ active, sources, problems: [] });
  it.each<[string, LightingStatus | undefined, string | null]>([
    ["a game", status("game", ["icue", "govee"]), "Showing the running game's theme on Corsair iCUE, Govee."],
    ["calibration", status("calibrate", ["aura"]), "Showing a reference colour on ASUS Aura (graphics card, motherboard)."],
    ["a preview", status("preview", ["dualsense"]), "Showing a preview on DualSense lightbar."],
    ["any other value is the default theme", status("default", ["chroma"]), "Showing the default theme on Razer Chroma."],
    ["no sources", status("game", []), "Showing the running game's theme on no sources."],
    ["nothing active", status(null, ["icue"]), null],
    ["an empty active", status("", ["icue"]), null],
    ["no answer yet", undefined, null],
  ])("%s", (_name, s, line) => {
    expect(statusLine(s)).toBe(line);
  });
});

describe("themes", () => {
  it("choosing another effect drops the vividness; only sync keeps it", () => {
    const vivid = { effect: "sync", colors: ["#112233"], brightness: 80, vividness: "vivid" as const };
    expect(withEffect(vivid, "breathing")).toEqual({ effect: "breathing", colors: ["#112233"], brightness: 80 });
    expect(withEffect(withEffect(vivid, "breathing"), "sync")).toEqual({ effect: "sync", colors: ["#112233"], brightness: 80 });
    expect(withEffect(vivid, "sync")).toEqual(vivid);
  });

  it("a palette is a static theme at full brightness; an empty one is none", () => {
    expect(paletteTheme(["#010203", "#040506"])).toEqual({ effect: "static", colors: ["#010203", "#040506"], brightness: 100 });
    expect(paletteTheme([])).toBeNull();
    expect(paletteTheme(null)).toBeNull();
  });
});
