// A sound set heard from the settings: its "open" sound at a chosen volume.
// The synthesiser loads only when first asked for, outside the page's first
// bundle.
import type { SoundSet } from "../types";

export async function previewSoundSet(set: SoundSet, level: number): Promise<void> {
  try {
    const { loungeSounds } = await import("./index");
    loungeSounds.setVolume(level);
    loungeSounds.selectSet(set);
    loungeSounds.play("open");
  } catch {
    // No sound: the setting is written all the same.
  }
}
