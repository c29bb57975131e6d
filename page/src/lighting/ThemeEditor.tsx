import { useId } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLightingPreview } from "../api/mutations";
import { lightingStatusQuery, lightingWallpaperQuery } from "../api/queries";
import type { LightingTheme } from "../api/types";
import { Button } from "../ui/controls";
import { Icon } from "../ui/Icon";
import {
  COLOUR_SLOTS,
  EFFECTS,
  MAX_COLOURS,
  VIVIDNESS,
  problemText,
  sourceName,
  withEffect,
  withVividness,
  type LightingStatus,
  type Vividness,
} from "./model";

export function Swatch({ color, label }: { color: string; label?: string }) {
  return (
    <span
      role="img"
      aria-label={label ?? color}
      title={label ?? color}
      style={{ background: color }}
      className="inline-block h-5 w-5 shrink-0 rounded-md border border-white/25 shadow-inner"
    />
  );
}

function Label({ children }: { children: string }) {
  return <span className="text-xs font-medium tracking-wide text-white/55 uppercase">{children}</span>;
}

// A row of choices shown as toggle buttons.
function Choices<V extends string>({
  label,
  value,
  options,
  onChoose,
}: {
  label: string;
  value: V | undefined;
  options: { value: V; label: string; hint?: string }[];
  onChoose: (v: V) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          title={o.hint}
          onClick={() => onChoose(o.value)}
          className={`rounded-lg border px-3 py-1.5 text-sm transition focus-visible:outline-2 focus-visible:outline-accent-300 ${
            o.value === value
              ? "border-accent-300 bg-accent-400/20 text-white"
              : "border-white/10 bg-black/20 text-white/75 hover:bg-white/10 hover:text-white"
          }`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

// The problems the live status reports, one line each.
export function LightingProblems() {
  const status = useQuery(lightingStatusQuery<LightingStatus>(true));
  const problems = status.data?.problems ?? [];
  if (problems.length === 0) return null;
  return (
    <ul aria-label="Lighting problems" className="flex flex-col gap-1 text-sm text-amber-200">
      {problems.map((p, i) => (
        <li key={`${p.source}-${i}`} className="flex items-start gap-1.5">
          <Icon name="warning" size={14} className="mt-0.5 shrink-0" />
          <span>
            {sourceName(p.source)}: {problemText(p.reason)}
          </span>
        </li>
      ))}
    </ul>
  );
}

function WallpaperColours() {
  const wallpaper = useQuery(lightingWallpaperQuery(true));
  if (wallpaper.data == null) return null;
  if (wallpaper.data.length === 0) return <p className="text-sm text-white/55">No colour found in the current wallpaper.</p>;
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm text-white/70">
      <span>Wallpaper colours:</span>
      {wallpaper.data.map((c, i) => (
        <span key={`${c}-${i}`} className={i === 0 ? "rounded-md ring-2 ring-white/80 ring-offset-1 ring-offset-black" : ""}>
          <Swatch color={c} label={i === 0 ? `${c} (shown)` : c} />
        </span>
      ))}
    </div>
  );
}

// Edits one theme and reports each change.
export function ThemeEditor({ value, onChange }: { value: LightingTheme; onChange: (theme: LightingTheme) => void }) {
  const preview = useLightingPreview();
  const brightnessId = useId();
  const colours = value.colors.slice(0, MAX_COLOURS);
  const setColour = (i: number, c: string) => onChange({ ...value, colors: colours.map((x, j) => (j === i ? c : x)) });
  const vividness: Vividness | "setting" = value.vividness ?? "setting";

  return (
    <div className="flex flex-col gap-4 rounded-lg border border-white/10 bg-black/20 p-4" data-theme-editor="">
      <div className="flex flex-col gap-2">
        <Label>Lighting effect</Label>
        <Choices label="Lighting effect" value={value.effect as never} options={EFFECTS} onChoose={(e) => onChange(withEffect(value, e))} />
      </div>
      {value.effect === "sync" && (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-white/65">
            Your lights follow the colour on your main monitor and go dark in dark scenes. The colours below show until
            screen capture starts.
          </p>
          <Label>Vividness</Label>
          <Choices
            label="Vividness"
            value={vividness}
            options={[{ value: "setting" as const, label: "Use setting" }, ...VIVIDNESS]}
            onChoose={(v) => onChange(withVividness(value, v === "setting" ? null : v))}
          />
        </div>
      )}
      {value.effect === "wallpaper" && (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-white/65">
            Your lights take the main colour of your main monitor&apos;s wallpaper and follow it when a slideshow changes
            picture. The colour below shows when no wallpaper colour can be found, such as with Spotlight or animated
            wallpapers.
          </p>
          <WallpaperColours />
        </div>
      )}
      <div className="flex flex-col gap-2">
        <Label>Colours</Label>
        <div className="flex flex-wrap items-end gap-3">
          {colours.map((c, i) => (
            <div key={i} className="flex items-center gap-1.5">
              <label className="flex flex-col items-start gap-1 text-xs text-white/65">
                {COLOUR_SLOTS[i]}
                <input
                  type="color"
                  aria-label={`${COLOUR_SLOTS[i]} colour`}
                  value={c}
                  onChange={(e) => setColour(i, e.target.value)}
                  className="h-9 w-14 cursor-pointer rounded-md border border-white/15 bg-transparent"
                />
              </label>
              {i > 0 && (
                <button
                  type="button"
                  aria-label="Remove colour"
                  title="Remove colour"
                  onClick={() => onChange({ ...value, colors: colours.filter((_, j) => j !== i) })}
                  className="mt-4 flex h-7 w-7 items-center justify-center rounded-md text-white/60 hover:bg-white/10 hover:text-white"
                >
                  <Icon name="close" size={14} />
                </button>
              )}
            </div>
          ))}
          {colours.length < MAX_COLOURS && (
            <Button onClick={() => onChange({ ...value, colors: [...colours, "#ffffff"] })}>Add colour</Button>
          )}
        </div>
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor={brightnessId} className="text-xs font-medium tracking-wide text-white/55 uppercase">
          Brightness
        </label>
        <div className="flex items-center gap-3">
          <input
            id={brightnessId}
            type="range"
            min={0}
            max={100}
            step={1}
            value={value.brightness}
            onChange={(e) => onChange({ ...value, brightness: Number(e.target.value) })}
            className="w-full max-w-xs accent-accent-400"
          />
          <span className="w-10 text-sm text-white/80 tabular-nums">{value.brightness}%</span>
        </div>
      </div>
      <div>
        <Button icon="lights" disabled={preview.isPending} onClick={() => preview.mutate(value, { onError: () => {} })}>
          Preview for 10 seconds
        </Button>
      </div>
      <LightingProblems />
    </div>
  );
}
