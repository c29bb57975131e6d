import { describe, expect, it } from "vitest";
import { cubicBezier, easeIn, easeInOut, easeOut } from "../easing";
import { aboveFlipAt, AT_REST, moveSegments, PULLED, poseSettled, pullingPose, returningPose, segmentStep, type PullPose, type Segment } from "./pull";

describe("pulling a book", () => {
  it.each<[number, number, number, boolean]>([
    // t (ms), slide, turn, above
    [0, 0, 0, false],
    [90, easeOut(0.5), 0, false],
    [144, easeOut(0.8), 0, false],
    [180, 1, easeInOut(36 / 456), true],
    [372, 1, easeInOut(0.5), true],
    [600, 1, 1, true],
    [900, 1, 1, true],
  ])("at %d ms", (t, slide, turn, above) => {
    const pose = pullingPose(t);
    expect(pose.slide).toBeCloseTo(slide, 6);
    expect(pose.turn).toBeCloseTo(turn, 6);
    expect(pose.above).toBe(above);
  });

  it.each<[number, number, number, boolean]>([
    [0, 1, 1, true],
    [228, 1, easeInOut(0.5), true],
    [456, 1, 0, false],
    [546, easeOut(0.5), 0, false],
    [636, 0, 0, false],
  ])("putting back at %d ms", (t, slide, turn, above) => {
    const pose = returningPose(t);
    expect(pose.slide).toBeCloseTo(slide, 6);
    expect(pose.turn).toBeCloseTo(turn, 6);
    expect(pose.above).toBe(above);
  });

  it("is at rest again after 636 ms and fully pulled after 600 ms", () => {
    expect(poseSettled(false, 635)).toBe(false);
    expect(poseSettled(false, 636)).toBe(true);
    expect(returningPose(636)).toEqual(AT_REST);
    expect(poseSettled(true, 599)).toBe(false);
    expect(pullingPose(600)).toEqual(PULLED);
  });

  it("continues from where an interrupted move left the book", () => {
    const midway = pullingPose(300);
    expect(returningPose(0, midway)).toEqual(midway);
    const back = returningPose(500, midway);
    expect(pullingPose(0, back)).toEqual(back);
    expect(pullingPose(600, back)).toEqual(PULLED);
  });

  it("eases like the CSS curves", () => {
    // Values from an independent bisection of the same curves.
    expect(easeOut(0.5)).toBeCloseTo(0.68464, 4);
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 6);
    expect(easeInOut(0.25)).toBeCloseTo(0.12916, 4);
    expect(cubicBezier(0.2, 0.7, 0.2, 1)(0.3)).toBeCloseTo(0.79268, 4);
  });
});

describe("drawing over the neighbours", () => {
  it.each<[boolean, PullPose, number | null]>([
    [true, AT_REST, 180],
    [true, PULLED, null],
    [false, PULLED, 456],
    [false, AT_REST, null],
  ])("pulling %s from %o flips at %s", (pulling, from, at) => {
    expect(aboveFlipAt(pulling, from)).toBe(at);
    const pose = pulling ? pullingPose : returningPose;
    if (at != null) {
      expect(pose(at - 1, from).above).toBe(from.above);
      expect(pose(at, from).above).toBe(!from.above);
    }
  });
});

describe("moves as timed segments", () => {
  const curves = { "ease-out": easeOut, "ease-in": easeIn, "ease-in-out": easeInOut };
  const valueAt = (s: Segment, t: number) => s.from + (s.to - s.from) * curves[s.easing](Math.min(1, Math.max(0, (t - s.delay) / s.duration)));
  const midway: PullPose = { slide: 0.6, turn: 0.3, above: false };
  it.each<[boolean, PullPose]>([
    [true, AT_REST],
    [true, midway],
    [false, PULLED],
    [false, midway],
  ])("pulling %s from %o gives the pose functions' values", (pulling, from) => {
    const { slide, turn } = moveSegments(pulling, from);
    const pose = pulling ? pullingPose : returningPose;
    for (let t = 0; t <= 700; t += 7) {
      expect(valueAt(slide, t)).toBeCloseTo(pose(t, from).slide, 4);
      expect(valueAt(turn, t)).toBeCloseTo(pose(t, from).turn, 4);
    }
  });
});

describe("segments step by step", () => {
  const turn: Segment = { from: 0.2, to: 1, delay: 144, duration: 456, easing: "ease-in-out" };
  it.each<[string, Segment, number, ReturnType<typeof segmentStep>]>([
    ["waits, showing where it starts", turn, 0, { value: 0.2, wait: 144 }],
    ["waits what is left of its delay", turn, 100, { value: 0.2, wait: 44 }],
    ["plays from its start", turn, 144, { value: 1, playing: 0 }],
    ["plays on from where a late start finds it", turn, 150, { value: 1, playing: 6 }],
    ["is done at its end", turn, 600, { value: 1 }],
    ["moves nothing without a change", { ...turn, from: 1 }, 0, { value: 1 }],
  ])("%s", (_name, seg, elapsed, step) => {
    expect(segmentStep(seg, elapsed)).toEqual(step);
  });
});
