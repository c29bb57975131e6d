import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLightingThemeSet } from "../api/mutations";
import { lightingAutoPaletteQuery, lightingThemeQuery, settingsQuery } from "../api/queries";
import type { LightingTheme } from "../api/types";
import { Button } from "../ui/controls";
import { Skeleton } from "../ui/Skeleton";
import { STARTING_THEME, effectLabel, paletteTheme } from "./model";
import { Swatch, ThemeEditor } from "./ThemeEditor";

function Swatches({ colors }: { colors: readonly string[] }) {
  return (
    <span className="inline-flex gap-1 align-middle">
      {colors.map((c, i) => (
        <Swatch key={`${c}-${i}`} color={c} />
      ))}
    </span>
  );
}

// The "Game lighting" card of one game: what its lights show, and its own
// theme's editor. Shown only while lighting is on.
export default function GameLightingCard({ appId, openEditor = false }: { appId: number; openEditor?: boolean }) {
  const settings = useQuery(settingsQuery());
  const on = settings.data?.lighting_enabled === true;
  const theme = useQuery(lightingThemeQuery(appId, on));
  const wantPalette = on && theme.status === "success" && theme.data == null;
  const palette = useQuery(lightingAutoPaletteQuery(appId, wantPalette));
  const save = useLightingThemeSet();
  const [working, setWorking] = useState<LightingTheme | null>(null);
  const [failed, setFailed] = useState(false);
  const [openedAtOnce, setOpenedAtOnce] = useState(false);

  const own = theme.data ?? null;
  const paletteLoading = wantPalette && palette.isPending;
  const auto = wantPalette ? paletteTheme(palette.data) : null;
  const fallback = settings.data?.lighting_default_theme ?? null;
  const ready = theme.status !== "pending" && !paletteLoading;

  const startEditing = () => {
    setFailed(false);
    setWorking(structuredClone(own ?? auto ?? fallback ?? STARTING_THEME));
  };

  // Opened from the game menu's "Lighting…": the editor opens once the
  // theme (and the palette it may need) has answered.
  if (openEditor && !openedAtOnce && on && ready) {
    setOpenedAtOnce(true);
    startEditing();
  }

  if (!on) return null;

  const send = (value: LightingTheme | null) => {
    setFailed(false);
    save.mutate(
      { appId, theme: value },
      { onSuccess: () => setWorking(null), onError: () => setFailed(true) },
    );
  };

  let summary;
  if (theme.isPending) summary = <Skeleton label="Loading the game's lighting" className="h-5 w-48" />;
  else if (own)
    summary = (
      <span className="flex flex-wrap items-center gap-2">
        {effectLabel(own.effect)} <Swatches colors={own.colors} />
      </span>
    );
  else if (paletteLoading) summary = "Finding colours in the game's art…";
  else if (auto)
    summary = (
      <span className="flex flex-wrap items-center gap-2">
        Auto, from the game&apos;s art <Swatches colors={auto.colors} />
      </span>
    );
  else if (fallback) summary = "Uses the default theme";
  else summary = "No theme: your lights stay as they are";

  return (
    <section aria-label="Game lighting" className="flex flex-col gap-3 rounded-xl border border-white/10 bg-black/30 p-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <h3 className="text-[11px] tracking-wide text-white/45 uppercase">Lighting</h3>
          <div className="text-sm text-white/85" data-lighting-summary="">
            {summary}
          </div>
        </div>
        {!working && (
          <Button icon="lights" disabled={!ready} onClick={startEditing}>
            Edit
          </Button>
        )}
      </div>
      {working && (
        <>
          <ThemeEditor value={working} onChange={setWorking} />
          <div className="flex flex-wrap items-center gap-2">
            <Button primary disabled={save.isPending} onClick={() => send(working)}>
              Save
            </Button>
            <Button disabled={save.isPending} onClick={() => setWorking(null)}>
              Cancel
            </Button>
            {own && (
              <Button disabled={save.isPending} onClick={() => send(null)}>
                Use Auto colours
              </Button>
            )}
          </div>
          {failed && (
            <p role="alert" className="text-sm text-red-300">
              Couldn&apos;t save this theme.
            </p>
          )}
        </>
      )}
    </section>
  );
}
