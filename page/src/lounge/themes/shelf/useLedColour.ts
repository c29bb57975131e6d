// The LED colour of the neon shelves for the focused game: its lighting
// colour with the neon style and the account's lighting feature, else the
// accent colour (null). The previous colour stays while the next one loads
// and while no Steam game is focused.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { lightingAutoPaletteQuery, lightingThemeQuery } from "../../../api/queries";
import { ledDecision, type Answer } from "./led";

// How long the focus must rest on a game before its colour is asked for.
export const LED_SETTLE_MS = 400;

function answer<T>(q: { status: "pending" | "error" | "success"; data: T | undefined }): Answer<T> {
  if (q.status === "success") return { status: "success", data: q.data as T };
  return { status: q.status };
}

export function useLedColour(
  enabled: boolean,
  focusedAppId: number | null,
  defaultTheme: { colors?: unknown } | null | undefined,
): string | null {
  const [settled, setSettled] = useState<number | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const t = setTimeout(() => setSettled(focusedAppId), LED_SETTLE_MS);
    return () => clearTimeout(t);
  }, [enabled, focusedAppId]);

  const steam = enabled && settled !== null && settled > 0 ? settled : null;
  const theme = useQuery({ ...lightingThemeQuery(steam ?? 0, steam !== null), retry: false });
  const wantPalette = steam !== null && theme.status === "success" && theme.data == null;
  const palette = useQuery({ ...lightingAutoPaletteQuery(steam ?? 0, wantPalette), retry: false });

  const decision = ledDecision({
    enabled,
    appId: enabled ? settled : null,
    theme: answer(theme),
    palette: wantPalette ? answer(palette) : null,
    defaultTheme,
  });

  const [colour, setColour] = useState<string | null>(null);
  if (!decision.keep && decision.colour !== colour) setColour(decision.colour);
  return decision.keep ? colour : decision.colour;
}
