// The Lounge's sound output over Web Audio: one context with a master gain,
// made at the first set selection; one buffer per sound, rendered when a set
// is selected and kept until another set is. Without audio support every call
// does nothing.
import type { SoundName, SoundSet } from "../types";
import { renderSet, SAMPLE_RATE, SOUND_NAMES } from "./synth";

export interface LoungeSounds {
  // Master gain, 0 to 1.
  setVolume(level: number): void;
  selectSet(name: SoundSet): void;
  play(name: SoundName): void;
}

// Shortest time between two plays of one sound, in seconds of the audio clock.
export const MIN_GAP: Record<SoundName, number> = {
  move: 0.04,
  switch: 0.07,
  confirm: 0.05,
  back: 0.05,
  open: 0.05,
};

// The setting's volume text as a gain; anything unknown is the default "60".
export function volumeLevel(value: string | null | undefined): number {
  switch (value) {
    case "100":
      return 1;
    case "30":
      return 0.3;
    case "0":
      return 0;
    default:
      return 0.6;
  }
}

export const isSoundSet = (value: unknown): value is SoundSet => value === "wood" || value === "glass" || value === "air";

// What the engine needs of an audio context (a subset of AudioContext).
export type AudioContextLike = Pick<AudioContext, "currentTime" | "state" | "resume" | "createBuffer" | "createBufferSource" | "createGain" | "destination">;

function browserContext(): AudioContextLike | null {
  const w = globalThis as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  try {
    return new Ctor();
  } catch {
    return null;
  }
}

export function createLoungeSounds(makeContext: () => AudioContextLike | null = browserContext): LoungeSounds {
  let volume = 0.6;
  let output: { ctx: AudioContextLike; master: GainNode } | null = null;
  let unsupported = false;
  let currentSet: SoundSet | null = null;
  let buffers: Map<SoundName, AudioBuffer> | null = null;
  const lastPlayed = new Map<SoundName, number>();

  const open = () => {
    if (output || unsupported) return output;
    try {
      const ctx = makeContext();
      if (!ctx) {
        unsupported = true;
        return null;
      }
      const master = ctx.createGain();
      master.gain.value = volume;
      master.connect(ctx.destination);
      output = { ctx, master };
    } catch {
      unsupported = true;
    }
    return output;
  };

  return {
    setVolume(level) {
      volume = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
      if (output) output.master.gain.value = volume;
    },
    selectSet(name) {
      if (name === currentSet && buffers) return;
      const out = open();
      if (!out) return;
      try {
        const rendered = renderSet(name);
        const next = new Map<SoundName, AudioBuffer>();
        for (const sound of SOUND_NAMES) {
          const samples = rendered[sound];
          const buffer = out.ctx.createBuffer(1, samples.length, SAMPLE_RATE);
          buffer.copyToChannel(samples, 0);
          next.set(sound, buffer);
        }
        buffers = next;
        currentSet = name;
      } catch {
        // An output that refuses buffers stays silent.
      }
    },
    play(name) {
      if (volume === 0 || !output || !buffers) return;
      const buffer = buffers.get(name);
      if (!buffer) return;
      const { ctx, master } = output;
      const now = ctx.currentTime;
      const last = lastPlayed.get(name);
      if (last !== undefined && now - last < MIN_GAP[name]) return;
      lastPlayed.set(name, now);
      try {
        if (ctx.state === "suspended") ctx.resume().catch(() => {});
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(master);
        source.start();
      } catch {
        // A closed or broken output plays nothing.
      }
    },
  };
}

export const loungeSounds: LoungeSounds = createLoungeSounds();
