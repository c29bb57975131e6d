// The Lounge's sounds, synthesised sample by sample: short notes of a few
// partials (glass, wood) or of a frequency-modulated voice (air), a filtered
// noise click, and for air a small reverb. Everything here is a pure function
// of the set and the sound's name, so a set always renders to the same samples.
import type { SoundName, SoundSet } from "../types";

export const SAMPLE_RATE = 44100;
export const SOUND_NAMES: readonly SoundName[] = ["move", "switch", "confirm", "back", "open"];
export const SOUND_SETS: readonly SoundSet[] = ["wood", "glass", "air"];

// The peak every finished sound is scaled to, and the length of its fade-out.
export const PEAK = 0.5;
export const FADE_SAMPLES = 441;

const NOISE_SEED = 625341585;
const PARTIALS_ATTACK = 0.002;
const FM_ATTACK = 0.006;

export interface Note {
  // Start and decay in seconds, pitch in semitones above 440 Hz.
  at: number;
  semitones: number;
  decay: number;
  gain?: number;
  attack?: number;
}

export interface Burst {
  at: number;
  gain: number;
  decay: number;
  cutoff: number;
}

export interface SoundRecipe {
  duration: number;
  notes: Note[];
  // Partials of the note voice as (ratio, amplitude); absent: the FM voice.
  partials?: readonly (readonly [number, number])[];
  bursts: Burst[];
  // Wet level of the reverb; absent: no reverb.
  reverb?: number;
}

export const noteFrequency = (semitones: number) => 440 * 2 ** (semitones / 12);

// The envelope env(t, attack, decay) sample by sample from a note's start:
// 0 before it, t/attack during the attack, exp(-(t - attack)/decay) after it,
// the decay kept as a running product (one multiplication a sample in place
// of an exponential).
export class Envelope {
  private n = 0;
  private tail = -1;
  private readonly step: number;
  constructor(
    private readonly attack: number,
    private readonly decay: number,
  ) {
    this.step = Math.exp(-1 / (SAMPLE_RATE * decay));
  }
  next(): number {
    const t = this.n++ / SAMPLE_RATE;
    if (t < this.attack) return t / this.attack;
    this.tail = this.tail < 0 ? Math.exp(-(t - this.attack) / this.decay) : this.tail * this.step;
    return this.tail;
  }
}

// Adds a note of summed partials from its start to the end of the buffer.
export function addPartialsNote(out: Float64Array, note: Note, partials: readonly (readonly [number, number])[]): void {
  const f = noteFrequency(note.semitones);
  const gain = note.gain ?? 1;
  const attack = note.attack ?? PARTIALS_ATTACK;
  const start = Math.round(note.at * SAMPLE_RATE);
  for (const [ratio, amp] of partials) {
    // sin(w·t) by rotating (cos, sin) one sample at a time.
    const d = (2 * Math.PI * f * ratio) / SAMPLE_RATE;
    const cd = Math.cos(d);
    const sd = Math.sin(d);
    let sin = 0;
    let cos = 1;
    const env = new Envelope(attack, note.decay / Math.sqrt(ratio));
    const a = amp * gain;
    for (let i = start; i < out.length; i++) {
      out[i] = (out[i] ?? 0) + sin * a * env.next();
      const nextSin = sin * cd + cos * sd;
      cos = cos * cd - sin * sd;
      sin = nextSin;
    }
  }
}

// Adds a two-operator FM note (modulator at 1.4 times the carrier, its index
// falling off faster than the note).
export function addFmNote(out: Float64Array, note: Note): void {
  const f = noteFrequency(note.semitones);
  const gain = note.gain ?? 1;
  const start = Math.round(note.at * SAMPLE_RATE);
  const wc = 2 * Math.PI * f;
  const env = new Envelope(note.attack ?? FM_ATTACK, note.decay);
  // The index 2.2·exp(-t / (0.35·decay)), as a running product.
  const indexStep = Math.exp(-1 / (SAMPLE_RATE * 0.35 * note.decay));
  let index = 2.2;
  // The modulator sin(2π·1.4·f·t), by rotating (cos, sin) one sample at a time.
  const d = (2 * Math.PI * 1.4 * f) / SAMPLE_RATE;
  const cd = Math.cos(d);
  const sd = Math.sin(d);
  let sin = 0;
  let cos = 1;
  for (let i = start; i < out.length; i++) {
    const t = (i - start) / SAMPLE_RATE;
    out[i] = (out[i] ?? 0) + Math.sin(wc * t + index * sin) * env.next() * gain;
    index *= indexStep;
    const nextSin = sin * cd + cos * sd;
    cos = cos * cd - sin * sd;
    sin = nextSin;
  }
}

// Adds a low-passed noise burst decaying from its start to the end of the
// buffer. Every burst restarts the same 32-bit LCG from one seed, so a sound
// renders identically every time.
export function addNoiseBurst(out: Float64Array, burst: Burst): void {
  const p = Math.exp((-2 * Math.PI * burst.cutoff) / SAMPLE_RATE);
  const q = 1 - p;
  const start = Math.round(burst.at * SAMPLE_RATE);
  const fall = Math.exp(-1 / (SAMPLE_RATE * burst.decay));
  let level = burst.gain;
  let state = NOISE_SEED;
  let y = 0;
  for (let i = start; i < out.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const x = (state / 4294967295) * 2 - 1;
    y = y * p + x * q;
    out[i] = (out[i] ?? 0) + y * level;
    level *= fall;
  }
}

const COMBS = [1557, 1617, 1491, 1422];
const COMB_FEEDBACK = 0.78;
const ALL_PASSES = [225, 556];
const ALL_PASS_GAIN = 0.5;

// Four feedback combs averaged, then two all-pass stages in series; returns
// dry + wet × mix.
export function reverb(dry: Float64Array, mix: number): Float64Array {
  const n = dry.length;
  const wet = new Float64Array(n);
  for (const size of COMBS) {
    const line = new Float64Array(size);
    let k = 0;
    for (let i = 0; i < n; i++) {
      const out = line[k] ?? 0;
      line[k] = (dry[i] ?? 0) + out * COMB_FEEDBACK;
      wet[i] = (wet[i] ?? 0) + out / COMBS.length;
      k = k + 1 === size ? 0 : k + 1;
    }
  }
  for (const size of ALL_PASSES) {
    const line = new Float64Array(size);
    let k = 0;
    for (let i = 0; i < n; i++) {
      const input = wet[i] ?? 0;
      const delayed = line[k] ?? 0;
      wet[i] = delayed - input * ALL_PASS_GAIN;
      line[k] = input + delayed * ALL_PASS_GAIN;
      k = k + 1 === size ? 0 : k + 1;
    }
  }
  const result = new Float64Array(n);
  for (let i = 0; i < n; i++) result[i] = (dry[i] ?? 0) + (wet[i] ?? 0) * mix;
  return result;
}

// Scales the peak to exactly 0.5 and fades the last 10 ms linearly to 0.
export function finish(samples: Float64Array): Float32Array<ArrayBuffer> {
  let peak = 0;
  for (const v of samples) peak = Math.max(peak, Math.abs(v));
  const n = samples.length;
  const out = new Float32Array(n);
  const fadeFrom = Math.max(0, n - FADE_SAMPLES);
  for (let i = 0; i < n; i++) {
    let v = peak > 0 ? ((samples[i] ?? 0) / peak) * PEAK : 0;
    if (i >= fadeFrom) v *= (n - 1 - i) / FADE_SAMPLES;
    out[i] = v;
  }
  return out;
}

export const sampleCount = (duration: number) => Math.ceil(duration * SAMPLE_RATE);

export function render(recipe: SoundRecipe): Float32Array<ArrayBuffer> {
  let buf: Float64Array = new Float64Array(sampleCount(recipe.duration));
  for (const note of recipe.notes) {
    if (recipe.partials) addPartialsNote(buf, note, recipe.partials);
    else addFmNote(buf, note);
  }
  for (const burst of recipe.bursts) addNoiseBurst(buf, burst);
  if (recipe.reverb !== undefined) buf = reverb(buf, recipe.reverb);
  return finish(buf);
}

type NoteRow = [at: number, semitones: number, decay: number, gain?: number];
const notes = (rows: NoteRow[]): Note[] =>
  rows.map(([at, semitones, decay, gain]) => (gain === undefined ? { at, semitones, decay } : { at, semitones, decay, gain }));

// A rising arpeggio: note i at i × step, its gain growing by `rise` per note.
const arpeggio = (semitones: number[], step: number, decay: number, gain: number, rise: number): Note[] =>
  semitones.map((s, i) => ({ at: i * step, semitones: s, decay, gain: gain + rise * i }));

interface Score {
  duration: number;
  notes: Note[];
}

const SCORES: Record<SoundSet, Record<SoundName, Score>> = {
  glass: {
    move: { duration: 0.12, notes: notes([[0, 27, 0.035]]) },
    switch: { duration: 0.2, notes: notes([[0, 22, 0.05, 0.7], [0.03, 27, 0.06]]) },
    confirm: { duration: 0.45, notes: notes([[0, 15, 0.18], [0.012, 22, 0.16, 0.7], [0.024, 27, 0.14, 0.5]]) },
    back: { duration: 0.25, notes: notes([[0, 22, 0.06], [0.045, 15, 0.08, 0.8]]) },
    open: { duration: 0.5, notes: arpeggio([15, 19, 22, 27], 0.035, 0.14, 0.6, 0.12) },
  },
  wood: {
    move: { duration: 0.15, notes: notes([[0, 10, 0.05]]) },
    switch: { duration: 0.22, notes: notes([[0, 7, 0.06, 0.8], [0.035, 10, 0.07]]) },
    confirm: { duration: 0.55, notes: notes([[0, 3, 0.2], [0.03, 7, 0.18, 0.8], [0.06, 10, 0.2, 0.8]]) },
    back: { duration: 0.28, notes: notes([[0, 10, 0.07], [0.05, 3, 0.1, 0.9]]) },
    open: { duration: 0.55, notes: arpeggio([3, 7, 10, 15], 0.04, 0.15, 0.7, 0.08) },
  },
  air: {
    move: { duration: 0.25, notes: [{ at: 0, semitones: 26, decay: 0.05, attack: 0.004 }] },
    switch: { duration: 0.4, notes: notes([[0, 19, 0.08, 0.7], [0.04, 26, 0.09]]) },
    confirm: { duration: 0.75, notes: notes([[0, 19, 0.3], [0.02, 26, 0.28, 0.6]]) },
    back: { duration: 0.45, notes: notes([[0, 26, 0.08], [0.05, 19, 0.12, 0.8]]) },
    open: { duration: 0.8, notes: arpeggio([19, 22, 26, 31], 0.05, 0.2, 0.5, 0.12) },
  },
};

const GLASS_PARTIALS = [[1, 1], [2.76, 0.25], [5.4, 0.08]] as const;
const WOOD_PARTIALS = [[1, 1], [3.93, 0.35], [9.2, 0.06]] as const;

export function recipe(set: SoundSet, name: SoundName): SoundRecipe {
  const { duration, notes: score } = SCORES[set][name];
  switch (set) {
    case "glass":
      return { duration, notes: score, partials: GLASS_PARTIALS, bursts: [] };
    case "wood":
      return {
        duration,
        notes: score,
        partials: WOOD_PARTIALS,
        bursts: score.map((n) => ({ at: n.at, gain: 0.35 * (n.gain ?? 1), decay: 0.004, cutoff: 2500 })),
      };
    case "air":
      return {
        duration,
        notes: score,
        bursts: [{ at: 0, gain: 0.05, decay: 0.03, cutoff: 6000 }],
        reverb: name === "move" ? 0.25 : 0.35,
      };
  }
}

export const renderSound = (set: SoundSet, name: SoundName): Float32Array<ArrayBuffer> => render(recipe(set, name));

// The five buffers of one set.
export function renderSet(set: SoundSet): Record<SoundName, Float32Array<ArrayBuffer>> {
  return {
    move: renderSound(set, "move"),
    switch: renderSound(set, "switch"),
    confirm: renderSound(set, "confirm"),
    back: renderSound(set, "back"),
    open: renderSound(set, "open"),
  };
}
