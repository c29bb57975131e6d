// Cloth colours of the books, taken from their cover pictures. A game's
// colour is that of the first of its cover candidates that loads; colours are
// kept per picture address for the life of the page, so each picture is
// fetched and sampled once. Loads run a few at a time, the most recently
// asked first, so the books on screen colour before those scrolled past.
import { useCallback, useSyncExternalStore } from "react";
import { dominantColour, SAMPLE_HEIGHT, SAMPLE_WIDTH, type PixelData } from "./colour";

// A picture drawn at the sample size; null when it cannot be read (no canvas,
// or a picture from another origin that did not allow reading).
export function samplePicture(img: CanvasImageSource): PixelData | null {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = SAMPLE_WIDTH;
    canvas.height = SAMPLE_HEIGHT;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(img, 0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
    return ctx.getImageData(0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
  } catch {
    return null;
  }
}

export function pictureColour(img: CanvasImageSource): string | null {
  const pixels = samplePicture(img);
  return pixels ? dominantColour(pixels) : null;
}

// How a picture is fetched; the test of the store gives its own.
export type LoadPicture = (url: string) => Promise<CanvasImageSource>;

export function loadPicture(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.decoding = "async";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("load failed"));
    img.src = url;
  });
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

  constructor(
    private load: LoadPicture = loadPicture,
    private colourOf: (img: CanvasImageSource) => string | null = pictureColour,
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

  // A picture already loaded elsewhere (the pulled book's cover): its colour
  // is kept when it can be read and none is known for its address.
  offer(url: string, img: CanvasImageSource): void {
    if (this.byPicture.has(url)) return;
    const colour = this.colourOf(img);
    if (colour == null) return;
    this.byPicture.set(url, colour);
    this.failed.delete(url);
    // Games whose first loading candidate is this one and that are still
    // waiting settle now.
    for (const entry of this.queue) this.settleFromCache(entry.key, entry.urls);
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
    for (const l of [...(this.listeners.get(key) ?? [])]) l();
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
      try {
        const img = await this.load(url);
        const colour = this.colourOf(img);
        if (!this.byPicture.has(url)) this.byPicture.set(url, colour);
        this.finish(key, this.byPicture.get(url) ?? null);
        return;
      } catch {
        this.failed.add(url);
      }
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
