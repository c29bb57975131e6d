// The lighting colour of a game for the Lounge's neon shelves: the first
// colour of the game's own theme, else of its automatic palette, else of the
// default theme. The previous colour stays while an answer is pending and
// while the focus is on no game or on a Battle.net game.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { lightingAutoPaletteQuery, lightingThemeQuery } from "../api/queries";

export type Answer<T> = { status: "pending" } | { status: "error" } | { status: "success"; data: T };

export interface ColourInputs {
  // Lighting is available to the caller (the account feature "lighting").
  enabled: boolean;
  // The game that has stayed focused long enough, or null.
  appId: number | null;
  theme: Answer<{ colors?: unknown } | null>;
  // Read only once the game has no theme of its own.
  palette: Answer<unknown> | null;
  defaultTheme: { colors?: unknown } | null | undefined;
}

// "keep": the previous colour stays; a colour (#rrggbb) or null (no
// lighting colour: the caller's own) otherwise.
export type ColourDecision = { keep: true } | { keep: false; colour: string | null };

// How long the focus must rest on a game before its colour is asked for.
export const COLOUR_SETTLE_MS = 400;

const COLOUR = /^#[0-9a-fA-F]{6}$/;

function firstColour(list: unknown): string | null {
  if (!Array.isArray(list)) return null;
  const c: unknown = list[0];
  return typeof c === "string" && COLOUR.test(c) ? c : null;
}

const KEEP: ColourDecision = { keep: true };
const set = (colour: string | null): ColourDecision => ({ keep: false, colour });

export function lightingColourOf(i: ColourInputs): ColourDecision {
  if (!i.enabled) return set(null);
  // No game or a Battle.net game (negative id): the colour stays.
  if (i.appId === null || i.appId < 0) return KEEP;
  if (i.theme.status === "pending") return KEEP;
  if (i.theme.status === "error") return set(null);
  const own = firstColour(i.theme.data?.colors);
  if (own) return set(own);
  if (i.palette) {
    if (i.palette.status === "pending") return KEEP;
    if (i.palette.status === "error") return set(null);
    const auto = firstColour(i.palette.data);
    if (auto) return set(auto);
  }
  return set(firstColour(i.defaultTheme?.colors));
}

function answer<T>(q: { status: "pending" | "error" | "success"; data: T | undefined }): Answer<T> {
  if (q.status === "success") return { status: "success", data: q.data as T };
  return { status: q.status };
}

// The lighting colour of the focused game, through the shared theme and
// palette queries, asked for once the focus has rested for a moment.
export function useLightingColour(
  enabled: boolean,
  focusedAppId: number | null,
  defaultTheme: { colors?: unknown } | null | undefined,
): string | null {
  const [settled, setSettled] = useState<number | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const t = setTimeout(() => setSettled(focusedAppId), COLOUR_SETTLE_MS);
    return () => clearTimeout(t);
  }, [enabled, focusedAppId]);

  const steam = enabled && settled !== null && settled > 0 ? settled : null;
  const theme = useQuery({ ...lightingThemeQuery(steam ?? 0, steam !== null), retry: false });
  const wantPalette = steam !== null && theme.status === "success" && theme.data == null;
  const palette = useQuery({ ...lightingAutoPaletteQuery(steam ?? 0, wantPalette), retry: false });

  const decision = lightingColourOf({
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
