// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SoundName, SoundSet } from "../types";
import {
  addNoiseBurst,
  Envelope,
  FADE_SAMPLES,
  noteFrequency,
  recipe,
  render,
  renderSet,
  renderSound,
  reverb,
  SAMPLE_RATE,
  SOUND_NAMES,
  SOUND_SETS,
} from "./synth";

const DURATIONS: Record<SoundSet, Record<SoundName, number>> = {
  glass: { move: 0.12, switch: 0.2, confirm: 0.45, back: 0.25, open: 0.5 },
  wood: { move: 0.15, switch: 0.22, confirm: 0.55, back: 0.28, open: 0.55 },
  air: { move: 0.25, switch: 0.4, confirm: 0.75, back: 0.45, open: 0.8 },
};

const peakOf = (b: ArrayLike<number>) => {
  let p = 0;
  for (let i = 0; i < b.length; i++) p = Math.max(p, Math.abs(b[i] ?? 0));
  return p;
};

describe("sound buffers", () => {
  const cases = SOUND_SETS.flatMap((set) => SOUND_NAMES.map((name) => [set, name] as const));

  it.each(cases)("%s %s: length, peak 0.5 and a 10 ms fade to silence", (set, name) => {
    const b = renderSound(set, name);
    expect(b.length).toBe(Math.ceil(DURATIONS[set][name] * SAMPLE_RATE));
    expect(peakOf(b)).toBe(0.5);
    expect(Math.abs(b[b.length - 1] ?? 1)).toBe(0);
    // The fade: each of the last 441 samples is bounded by a line falling to 0.
    for (let i = b.length - FADE_SAMPLES; i < b.length; i++) {
      expect(Math.abs(b[i] ?? 0)).toBeLessThanOrEqual((0.5 * (b.length - 1 - i)) / FADE_SAMPLES + 1e-7);
    }
    expect(b.every(Number.isFinite)).toBe(true);
  });

  it("renders a set the same every time", () => {
    for (const set of SOUND_SETS) {
      const a = renderSet(set);
      const b = renderSet(set);
      for (const name of SOUND_NAMES) expect(Array.from(a[name])).toEqual(Array.from(b[name]));
    }
  });

  it("the sets differ from one another", () => {
    const wood = renderSound("wood", "move");
    const glass = renderSound("glass", "move");
    expect(wood.length).not.toBe(glass.length);
    expect(peakOf(renderSound("air", "open").subarray(0, 100))).toBeGreaterThan(0);
  });
});

describe("voices", () => {
  it("note frequencies of the tables", () => {
    const table: [number, number][] = [
      [3, 523.25], [7, 659.26], [10, 783.99], [15, 1046.5], [19, 1318.51],
      [22, 1567.98], [26, 1975.53], [27, 2093.0], [31, 2637.02],
    ];
    for (const [n, hz] of table) expect(noteFrequency(n)).toBeCloseTo(hz, 1);
  });

  it("envelope: linear attack, then the exponential decay", () => {
    const env = new Envelope(0.002, 0.1);
    const samples = Array.from({ length: 44100 }, () => env.next());
    expect(samples[0]).toBe(0);
    expect(samples[44]).toBeCloseTo(44 / 44100 / 0.002, 12);
    for (const n of [89, 100, 4498, 44099]) {
      expect(samples[n]).toBeCloseTo(Math.exp(-(n / 44100 - 0.002) / 0.1), 12);
    }
  });

  it("the noise burst restarts its generator: two bursts at different starts carry the same samples", () => {
    const a = new Float64Array(2000);
    const b = new Float64Array(2000);
    addNoiseBurst(a, { at: 0, gain: 1, decay: 1e9, cutoff: 20000 });
    addNoiseBurst(b, { at: 1000 / SAMPLE_RATE, gain: 1, decay: 1e9, cutoff: 20000 });
    expect(Array.from(b.subarray(1000, 1500))).toEqual(Array.from(a.subarray(0, 500)));
    expect(Array.from(b.subarray(0, 1000)).every((v) => v === 0)).toBe(true);
    // First value of the generator from seed 625341585, through the low-pass.
    const state = (Math.imul(625341585, 1664525) + 1013904223) >>> 0;
    const p = Math.exp((-2 * Math.PI * 20000) / SAMPLE_RATE);
    expect(a[0]).toBeCloseTo(((state / 4294967295) * 2 - 1) * (1 - p), 12);
  });

  it("wood clicks with every note; glass has no noise", () => {
    const wood = recipe("wood", "confirm");
    expect(wood.bursts.map((b) => [b.at, b.gain])).toEqual([
      [0, 0.35],
      [0.03, 0.35 * 0.8],
      [0.06, 0.35 * 0.8],
    ]);
    expect(recipe("glass", "confirm").bursts).toEqual([]);
    const open: [number, number, number][] = [
      [0, 3, 0.7],
      [0.04, 7, 0.78],
      [0.08, 10, 0.86],
      [0.12, 15, 0.94],
    ];
    expect(recipe("wood", "open").notes.map((n) => [n.at, n.semitones, n.gain])).toEqual(
      open.map(([at, s, g]) => [expect.closeTo(at, 9), s, expect.closeTo(g, 9)]),
    );
  });

  it("air: a reverb tail rings on after the dry sound, weaker for move", () => {
    expect(recipe("air", "move").reverb).toBe(0.25);
    expect(recipe("air", "open").reverb).toBe(0.35);
    // An impulse through the reverb: the first echo comes after the shortest
    // comb (1422 samples) plus the all-pass delays.
    const impulse = new Float64Array(8000);
    impulse[0] = 1;
    const out = reverb(impulse, 1);
    expect(out[0]).toBe(1);
    expect(peakOf(out.subarray(1, 225))).toBe(0);
    expect(peakOf(out.subarray(1422 + 225 + 556, 8000))).toBeGreaterThan(0.01);
    // The air sound with its reverb differs from the same sound without.
    const r = recipe("air", "confirm");
    const dry = render({ duration: r.duration, notes: r.notes, bursts: r.bursts });
    const wet = render(r);
    expect(Array.from(wet)).not.toEqual(Array.from(dry));
  });
});
