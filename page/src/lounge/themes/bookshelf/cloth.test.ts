import { describe, expect, it } from "vitest";
import { ClothColours, type PictureSample } from "./cloth";

// A fake picture host: addresses listed in `colours` load (with the colour
// read from them, null for one the page may not read); the rest fail.
function host(colours: Record<string, string | null>) {
  const loads: string[] = [];
  const pending: (() => void)[] = [];
  const sample = (url: string) =>
    new Promise<PictureSample>((resolve) => {
      loads.push(url);
      pending.push(() => resolve(url in colours ? { loaded: true, colour: colours[url] ?? null } : { loaded: false, colour: null }));
    });
  // Lets every started load finish, repeatedly, until none is left.
  const settle = async () => {
    for (let round = 0; round < 20; round++) {
      while (pending.length) pending.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { loads, sample, settle };
}

describe("cloth colours", () => {
  it("takes the colour of the first candidate that loads", async () => {
    const h = host({ b: "hsl(10, 50%, 20%)", c: "hsl(200, 50%, 20%)" });
    const store = new ClothColours(h.sample, 0);
    const seen: unknown[] = [];
    store.subscribe(["a", "b", "c"], () => seen.push(store.get(["a", "b", "c"])));
    await h.settle();
    expect(store.get(["a", "b", "c"])).toBe("hsl(10, 50%, 20%)");
    expect(h.loads).toEqual(["a", "b"]);
    expect(seen).toEqual(["hsl(10, 50%, 20%)"]);
  });

  it("gives no colour when the first picture that loads cannot be read, or none loads", async () => {
    const h = host({ b: null, c: "hsl(200, 50%, 20%)" });
    const store = new ClothColours(h.sample, 0);
    store.subscribe(["a", "b", "c"], () => {});
    store.subscribe(["x", "y"], () => {});
    await h.settle();
    expect(store.get(["a", "b", "c"])).toBeNull();
    expect(store.get(["x", "y"])).toBeNull();
  });

  it("fetches a picture once for the life of the store", async () => {
    const h = host({ b: "hsl(10, 50%, 20%)" });
    const store = new ClothColours(h.sample, 0);
    store.subscribe(["a", "b"], () => {});
    await h.settle();
    // Another game with the same pictures and one sharing the second.
    store.subscribe(["z", "b"], () => {});
    store.subscribe(["a", "b"], () => {});
    await h.settle();
    expect(store.get(["z", "b"])).toBe("hsl(10, 50%, 20%)");
    expect(h.loads).toEqual(["a", "b", "z"]);
  });

  it("loads nothing for games no one shows any more", async () => {
    const h = host({});
    const store = new ClothColours(h.sample, 0);
    const offs = Array.from({ length: 10 }, (_, i) => store.subscribe([`p${i}`], () => {}));
    // Four loads start at once; the rest wait and are dropped when hidden.
    expect(h.loads).toEqual(["p0", "p1", "p2", "p3"]);
    for (const off of offs.slice(4, 9)) off();
    await h.settle();
    expect(h.loads).toEqual(["p0", "p1", "p2", "p3", "p9"]);
  });
});
