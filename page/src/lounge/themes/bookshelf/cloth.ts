// Cloth colours of the books, taken from their cover pictures. A game's
// colour is that of the first of its cover candidates that loads; colours are
// kept per picture address for the life of the page, so each picture is
// fetched and sampled once. Loads run a few at a time, the most recently
// asked first, so the books on screen colour before those scrolled past.
import { useCallback, useSyncExternalStore } from "react";
import { dominantColour, SAMPLE_HEIGHT, SAMPLE_WIDTH, type PixelData } from "./colour";

// What became of one picture address: whether it loaded as a picture, and
// its colour when it could also be read.
export interface PictureSample {
  loaded: boolean;
  colour: string | null;
}

export type SamplePicture = (url: string) => Promise<PictureSample>;

// One small canvas serves every sample.
let sampler: CanvasRenderingContext2D | null | undefined;

// Pixels of a small picture; null where no canvas can be read.
function pixelsOf(img: CanvasImageSource): PixelData | null {
  try {
    if (sampler === undefined) {
      const canvas = document.createElement("canvas");
      canvas.width = SAMPLE_WIDTH;
      canvas.height = SAMPLE_HEIGHT;
      sampler = canvas.getContext("2d", { willReadFrequently: true });
    }
    if (!sampler) return null;
    sampler.clearRect(0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
    sampler.drawImage(img, 0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
    return sampler.getImageData(0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
  } catch {
    return null;
  }
}

// Loads an address as a picture; `shared` asks for a copy the page may read.
function loadPicture(url: string, shared: boolean): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    if (shared) img.crossOrigin = "anonymous";
    img.decoding = "async";
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function idle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: 1000 });
    else setTimeout(resolve, 0);
  });
}

// Loads a picture where the page may read it and samples it at 24 x 36. A
// picture the page may not read counts as loaded when it loads as a plain
// picture, and has no colour.
export async function samplePicture(url: string): Promise<PictureSample> {
  const img = await loadPicture(url, true);
  if (!img) return { loaded: (await loadPicture(url, false)) != null, colour: null };
  // Decoding for the sample waits for a quiet moment (a second at most), so
  // that books passing by under a held direction do not slow the frames.
  await idle();
  try {
    const bitmap = await createImageBitmap(img, {
      resizeWidth: SAMPLE_WIDTH,
      resizeHeight: SAMPLE_HEIGHT,
      resizeQuality: "pixelated",
    });
    const pixels = pixelsOf(bitmap);
    bitmap.close();
    return { loaded: true, colour: pixels ? dominantColour(pixels) : null };
  } catch {
    return { loaded: true, colour: null };
  }
}

const MAX_LOADS = 4;

// undefined: not known yet; null: no picture gave a colour.
export type ClothSnapshot = string | null | undefined;

export class ClothColours {
  // Picture address to its colour (null: loaded but unreadable).
  private byPicture = new Map<string, string | null>();
  private failed = new Set<string>();
  // Candidate list (joined) to the resolved colour of that game.
  private byGame = new Map<string, string | null>();
  private listeners = new Map<string, Set<() => void>>();
  private queue: { key: string; urls: readonly string[] }[] = [];
  private queued = new Set<string>();
  private running = 0;

  // Colours found are told together a moment later, so that many books
  // colouring at once render once.
  private told = new Set<string>();
  private tellTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private sample: SamplePicture = samplePicture,
    private tellAfterMs = 50,
  ) {}

  static key(urls: readonly string[]): string {
    return urls.join("\n");
  }

  get(urls: readonly string[]): ClothSnapshot {
    return this.byGame.get(ClothColours.key(urls));
  }

  getByKey(key: string): ClothSnapshot {
    return this.byGame.get(key);
  }

  subscribe(urls: readonly string[], listener: () => void): () => void {
    const key = ClothColours.key(urls);
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    this.request(key, urls);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(key);
    };
  }

  private request(key: string, urls: readonly string[]): void {
    if (this.byGame.has(key)) return;
    if (this.settleFromCache(key, urls)) return;
    if (this.queued.has(key)) {
      // Asked again: move it to the front.
      const i = this.queue.findIndex((e) => e.key === key);
      if (i >= 0) this.queue.push(...this.queue.splice(i, 1));
    } else {
      this.queued.add(key);
      this.queue.push({ key, urls });
    }
    this.pump();
  }

  // Resolves a game from what is known of its pictures; false while a
  // candidate before the first known one is still untried.
  private settleFromCache(key: string, urls: readonly string[]): boolean {
    if (this.byGame.has(key)) return true;
    for (const url of urls) {
      if (this.failed.has(url)) continue;
      if (!this.byPicture.has(url)) return false;
      this.finish(key, this.byPicture.get(url) ?? null);
      return true;
    }
    this.finish(key, null);
    return true;
  }

  private finish(key: string, colour: string | null): void {
    this.byGame.set(key, colour);
    if (this.queued.delete(key)) {
      const i = this.queue.findIndex((e) => e.key === key);
      if (i >= 0) this.queue.splice(i, 1);
    }
    // Without a colour the book keeps the palette's: nothing to tell.
    if (colour == null) return;
    this.told.add(key);
    this.tellTimer ??= setTimeout(() => {
      this.tellTimer = null;
      const keys = [...this.told];
      this.told.clear();
      for (const k of keys) for (const l of [...(this.listeners.get(k) ?? [])]) l();
    }, this.tellAfterMs);
  }

  private pump(): void {
    while (this.running < MAX_LOADS && this.queue.length > 0) {
      // Only games someone still shows are worth a load.
      const entry = this.queue.pop();
      if (!entry) break;
      this.queued.delete(entry.key);
      if (!this.listeners.has(entry.key)) continue;
      this.running++;
      void this.resolve(entry.key, entry.urls).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  private async resolve(key: string, urls: readonly string[]): Promise<void> {
    for (const url of urls) {
      if (this.byGame.has(key)) return;
      if (this.failed.has(url)) continue;
      if (this.byPicture.has(url)) {
        this.finish(key, this.byPicture.get(url) ?? null);
        return;
      }
      const result = await this.sample(url).catch((): PictureSample => ({ loaded: false, colour: null }));
      if (!result.loaded) {
        this.failed.add(url);
        continue;
      }
      if (!this.byPicture.has(url)) this.byPicture.set(url, result.colour);
      this.finish(key, this.byPicture.get(url) ?? null);
      return;
    }
    if (!this.byGame.has(key)) this.finish(key, null);
  }
}

export const clothColours = new ClothColours();

const noop = () => {};

// The cover colour of a book, or null until it is known or when there is none.
export function useClothColour(urls: readonly string[] | null, store: ClothColours = clothColours): string | null {
  const key = urls ? ClothColours.key(urls) : "";
  const subscribe = useCallback(
    (cb: () => void) => (key ? store.subscribe(key.split("\n"), cb) : noop),
    [key, store],
  );
  // Unknown and none read the same, so a book renders again only when a
  // colour arrives.
  const snapshot = useCallback(() => (key ? (store.getByKey(key) ?? null) : null), [key, store]);
  return useSyncExternalStore(subscribe, snapshot);
}
