// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createLoungeSounds, volumeLevel, type AudioContextLike } from "./index";
import { sampleCount } from "./synth";

// A stand-in for the audio context: records buffers, plays and resumes.
function fakeContext() {
  const log = { buffers: [] as number[], played: [] as number[], resumed: 0, gain: { value: 1 } };
  const ctx = {
    currentTime: 0,
    state: "running" as AudioContextState,
    destination: {},
    resume() {
      log.resumed++;
      ctx.state = "running";
      return Promise.resolve();
    },
    createGain() {
      return { gain: log.gain, connect() {} };
    },
    createBuffer(_channels: number, length: number) {
      log.buffers.push(length);
      return { length, copyToChannel() {} };
    },
    createBufferSource() {
      const source = {
        buffer: null as { length: number } | null,
        connect() {},
        start() {
          log.played.push(source.buffer?.length ?? -1);
        },
      };
      return source;
    },
  };
  return { ctx, log, asContext: ctx as unknown as AudioContextLike };
}

describe("loungeSounds", () => {
  it("volume texts become gains", () => {
    expect(["100", "60", "30", "0", "loud", undefined].map(volumeLevel)).toEqual([1, 0.6, 0.3, 0, 0.6, 0.6]);
  });

  it("builds a set's five buffers once, again only for another set", () => {
    const { log, asContext } = fakeContext();
    let made = 0;
    const s = createLoungeSounds(() => {
      made++;
      return asContext;
    });
    s.play("move");
    expect(made).toBe(0);
    s.setVolume(0.3);
    s.selectSet("wood");
    expect(made).toBe(1);
    expect(log.gain.value).toBe(0.3);
    expect(log.buffers).toHaveLength(5);
    s.selectSet("wood");
    expect(log.buffers).toHaveLength(5);
    s.selectSet("glass");
    expect(log.buffers).toHaveLength(10);
    expect(log.buffers.slice(5)).toEqual([0.12, 0.2, 0.45, 0.25, 0.5].map(sampleCount));
    expect(made).toBe(1);
  });

  it("keeps the minimum gaps on the audio clock and plays nothing at volume 0", () => {
    const { ctx, log, asContext } = fakeContext();
    const s = createLoungeSounds(() => asContext);
    s.selectSet("glass");
    const moveLen = sampleCount(0.12);
    const table: [number, "move" | "switch" | "open", boolean][] = [
      [1.0, "move", true],
      [1.039, "move", false],
      [1.04, "move", true],
      [1.05, "switch", true],
      [1.119, "switch", false],
      [1.12, "switch", true],
      [1.12, "open", true],
      [1.169, "open", false],
    ];
    for (const [t, name, plays] of table) {
      ctx.currentTime = t;
      const before = log.played.length;
      s.play(name);
      expect(log.played.length - before, `${name} at ${t}`).toBe(plays ? 1 : 0);
    }
    expect(log.played[0]).toBe(moveLen);
    s.setVolume(0);
    ctx.currentTime = 5;
    s.play("open");
    expect(log.played).toHaveLength(5);
    s.setVolume(1);
    expect(log.gain.value).toBe(1);
  });

  it("resumes a suspended output before playing", () => {
    const { ctx, log, asContext } = fakeContext();
    const s = createLoungeSounds(() => asContext);
    s.selectSet("air");
    ctx.state = "suspended";
    s.play("confirm");
    expect(log.resumed).toBe(1);
    expect(log.played).toHaveLength(1);
  });

  it("without audio support nothing happens", () => {
    let asked = 0;
    const s = createLoungeSounds(() => {
      asked++;
      return null;
    });
    s.setVolume(1);
    s.selectSet("wood");
    s.selectSet("air");
    s.play("open");
    expect(asked).toBe(1);
    const throwing = createLoungeSounds(() => {
      throw new Error("no audio");
    });
    expect(() => {
      throwing.selectSet("wood");
      throwing.play("move");
    }).not.toThrow();
  });
});
