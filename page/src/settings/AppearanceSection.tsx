import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { useBackgroundClear, useBackgroundSetCustom } from "../api/mutations";
import { sessionQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import type { Accent, Settings } from "../api/types";
import { dialog } from "../shell";
import { THEMES } from "../lounge/themes";
import { useLoungeStore } from "../state/lounge";
import { previewSoundSet } from "../lounge/sounds/preview";
import { backgroundMessage, overlayPercent } from "./format";
import { Button, Card, CheckRow, Divider, Explain, RadioCards } from "../ui/controls";

export const SWATCHES: { accent: Accent; label: string; top: string; bottom: string }[] = [
  { accent: "sky", label: "Sky", top: "#075985", bottom: "#082f49" },
  { accent: "violet", label: "Violet", top: "#5b21b6", bottom: "#1e1b4b" },
  { accent: "emerald", label: "Emerald", top: "#065f46", bottom: "#022c22" },
  { accent: "rose", label: "Rose", top: "#9f1239", bottom: "#4c0519" },
  { accent: "amber", label: "Amber", top: "#92400e", bottom: "#451a03" },
  { accent: "slate", label: "Slate", top: "#334155", bottom: "#020617" },
];

const LOUNGE_THEMES: { value: Settings["big_screen_theme"]; label: string; description: string }[] = THEMES.map((t) => ({
  value: t.key,
  label: t.label,
  description: t.description,
}));
const SHELF_STYLES: { value: Settings["big_screen_shelf_style"]; label: string }[] = [
  { value: "metal", label: "Metal" },
  { value: "wood", label: "Wood" },
  { value: "neon", label: "Neon" },
];
const VOLUMES: { value: Settings["big_screen_sound_volume"]; label: string }[] = [
  { value: "100", label: "100%" },
  { value: "60", label: "60%" },
  { value: "30", label: "30%" },
  { value: "0", label: "Off" },
];
const SOUND_SETS: { value: Settings["big_screen_sound_set"]; label: string }[] = [
  { value: "wood", label: "Wood" },
  { value: "glass", label: "Glass" },
  { value: "air", label: "Air" },
];

// Whether a `theme_background` value names a custom image.
export const isCustomBackground = (value: string | undefined | null) => !!value && value.startsWith("custom:");

function ThemeCard() {
  const settings = useQuery(settingsQuery());
  const writeAccent = useSettingWrite("theme_accent");
  const writeOpacity = useSettingWrite("theme_background_overlay_opacity");
  const upload = useBackgroundSetCustom();
  const clear = useBackgroundClear();
  const [error, setError] = useState<string | null>(null);
  const accent = settings.data?.theme_accent ?? "sky";
  const custom = isCustomBackground(settings.data?.theme_background ?? "default");
  const opacity = Math.min(0.7, settings.data?.theme_background_overlay_opacity ?? 0.25);

  const choose = async () => {
    setError(null);
    let path: string | null;
    try {
      path = await dialog.open({ filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }] });
    } catch {
      setError("Couldn't use that image.");
      return;
    }
    if (!path) return;
    upload.mutate(path, { onError: (e) => setError(backgroundMessage(errorText(e))) });
  };

  return (
    <Card title="Theme">
      <Explain>Pick a color for the app background and accents. The choice is saved and applied immediately.</Explain>
      <div className="grid max-w-md grid-cols-3 gap-3 lg:max-w-none lg:grid-cols-6">
        {SWATCHES.map((s) => {
          const selected = s.accent === accent;
          return (
            <button
              key={s.accent}
              type="button"
              title={s.label}
              aria-pressed={selected}
              disabled={writeAccent.isPending}
              onClick={() => writeAccent.mutate(s.accent)}
              style={{ backgroundImage: `linear-gradient(to bottom, ${s.top}, ${s.bottom})` }}
              className={`flex aspect-square items-end justify-center rounded-xl border-2 pb-2 text-sm font-medium text-white transition disabled:opacity-60 ${
                selected ? "scale-105 border-white shadow-lg" : "border-white/10 hover:border-white/40"
              }`}
            >
              {s.label}
            </button>
          );
        })}
      </div>
      <Divider />
      <h4 className="font-display font-medium text-white">Custom background</h4>
      <Explain>
        Use any PNG, JPEG, or WebP image (max 50 MB) as the app backdrop. Quillmarsh keeps its own copy, so moving or
        deleting the original is fine. A dark overlay is applied automatically so text stays legible.
      </Explain>
      <div className="flex flex-wrap gap-2">
        <Button primary disabled={upload.isPending} onClick={() => void choose()}>
          {custom ? "Replace image" : "Upload image"}
        </Button>
        {custom && (
          <Button disabled={clear.isPending} onClick={() => clear.mutate()}>
            Use gradient
          </Button>
        )}
      </div>
      {error && (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      )}
      {custom && (
        <label className="flex flex-col gap-1 text-sm text-white/80">
          Overlay darkness ({overlayPercent(opacity)}%)
          <input
            type="range"
            aria-label="Background overlay darkness"
            min={0}
            max={0.7}
            step={0.05}
            value={opacity}
            onChange={(e) => writeOpacity.mutate(Number(e.target.value))}
            className="max-w-xs accent-accent-400"
          />
        </label>
      )}
    </Card>
  );
}

function LoungeCard() {
  const settings = useQuery(settingsQuery());
  const session = useQuery(sessionQuery());
  const setLounge = useLoungeStore((s) => s.setActive);
  const writeTheme = useSettingWrite("big_screen_theme");
  const writeShelf = useSettingWrite("big_screen_shelf_style");
  const writeVolume = useSettingWrite("big_screen_sound_volume");
  const writeSet = useSettingWrite("big_screen_sound_set");
  const writeStart = useSettingWrite("big_screen_on_start");
  const writeQuit = useSettingWrite("game_mode_quit_on_play");
  const writePs = useSettingWrite("ps_button_big_screen");
  const s = settings.data;
  const theme = s?.big_screen_theme ?? "grid";

  return (
    <Card title="Lounge">
      <Explain>
        Lounge is a fullscreen, controller-friendly library for the TV. Toggle it with F11 or by holding Select + Start on
        a controller.
      </Explain>
      <div>
        <Button primary icon="lounge" onClick={() => setLounge(true)}>
          Open Lounge
        </Button>
      </div>
      <RadioCards
        label="Lounge theme"
        value={theme}
        options={LOUNGE_THEMES}
        onChange={(v) => writeTheme.mutate(v)}
        columns="grid-cols-1 lg:grid-cols-2"
      />
      {theme === "shelf" && (
        <div className="flex flex-col gap-1.5">
          <p className="text-sm text-white">Shelves</p>
          <RadioCards
            label="Game shelf style"
            value={s?.big_screen_shelf_style ?? "metal"}
            options={SHELF_STYLES}
            onChange={(v) => writeShelf.mutate(v)}
            columns="grid-cols-3"
          />
        </div>
      )}
      <div className="flex flex-col gap-1.5">
        <p className="text-sm text-white">Sounds</p>
        <RadioCards
          label="Lounge sound volume"
          value={s?.big_screen_sound_volume ?? "60"}
          options={VOLUMES}
          onChange={(v) => writeVolume.mutate(v)}
          columns="grid-cols-4"
        />
        <RadioCards
          label="Lounge sound style"
          value={s?.big_screen_sound_set ?? "wood"}
          options={SOUND_SETS}
          onChange={(v) => {
            writeSet.mutate(v);
            // A preview of the chosen set at the chosen volume, unless sounds are off.
            const volume = s?.big_screen_sound_volume ?? "60";
            if (volume !== "0") void previewSoundSet(v, Number(volume) / 100);
          }}
          columns="grid-cols-3"
        />
      </div>
      <CheckRow
        label="Start in Lounge"
        hint="If Quillmarsh starts hidden in the tray, Lounge opens when you first show the window. Lounge always opens when Steam starts Quillmarsh from Big Picture or Game Mode."
        checked={s?.big_screen_on_start ?? false}
        disabled={writeStart.isPending}
        onChange={(v) => writeStart.mutate(v)}
      />
      {session.data?.game_mode && (
        <CheckRow
          label="Quit when a game starts"
          hint="In Game Mode, Quillmarsh closes a few seconds after Play so the game gets the Deck's full CPU, GPU and memory. Turn this off to come back to Quillmarsh when the game ends."
          checked={s?.game_mode_quit_on_play ?? true}
          disabled={writeQuit.isPending}
          onChange={(v) => writeQuit.mutate(v)}
        />
      )}
      {(session.data?.os === "windows" || session.data?.os === "linux") && (
        <CheckRow
          label="PS button opens Quillmarsh"
          hint={`Works with DualSense and DualShock 4 controllers on Windows, even while Quillmarsh is in the tray. To stop Steam opening Big Picture too, untick "Guide button focuses Steam" in Steam's Controller settings and restart Steam.`}
          checked={s?.ps_button_big_screen ?? false}
          disabled={writePs.isPending}
          onChange={(v) => writePs.mutate(v)}
        />
      )}
    </Card>
  );
}

export function AppearanceSection() {
  return (
    <>
      <ThemeCard />
      <LoungeCard />
    </>
  );
}
