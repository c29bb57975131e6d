// The LED colour of the neon shelves: the lighting colour of the focused game
// when the account has lighting, else the accent colour.

export type Answer<T> = { status: "pending" } | { status: "error" } | { status: "success"; data: T };

export interface LedInputs {
  // Neon style and the account feature "lighting".
  enabled: boolean;
  // The game that has stayed focused long enough, or null.
  appId: number | null;
  theme: Answer<{ colors?: unknown } | null>;
  // Read only once the game has no theme of its own.
  palette: Answer<unknown> | null;
  defaultTheme: { colors?: unknown } | null | undefined;
}

// "keep": the previous colour stays; a colour (#rrggbb) or null for the
// accent colour otherwise.
export type LedDecision = { keep: true } | { keep: false; colour: string | null };

const COLOUR = /^#[0-9a-fA-F]{6}$/;

function firstColour(list: unknown): string | null {
  if (!Array.isArray(list)) return null;
  const c: unknown = list[0];
  return typeof c === "string" && COLOUR.test(c) ? c : null;
}

const KEEP: LedDecision = { keep: true };
const set = (colour: string | null): LedDecision => ({ keep: false, colour });

export function ledDecision(i: LedInputs): LedDecision {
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
