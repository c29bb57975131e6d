// The lighting theme record (a game's own theme, the default theme and its
// previews). It imports nothing: the generated settings types take it from
// here, and `types.ts` takes those types back.
export interface LightingTheme {
  effect: string;
  colors: string[];
  brightness: number;
  vividness?: "subtle" | "balanced" | "vivid";
}
