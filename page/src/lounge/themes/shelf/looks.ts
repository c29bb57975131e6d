// The three shelf styles: backgrounds of every part of the scenery and the
// colours of the aisle sign and the name tag. The neon style reads the LED
// colour from the CSS variable --shelf-led.
import type { CSSProperties } from "react";

export type ShelfStyle = "metal" | "wood" | "neon";

export interface ShelfLook {
  room: string;
  // The room's bottom colour, laid under its gradient.
  roomBase: string;
  backboard: string;
  post: string;
  cap: string;
  shelfTop: string;
  lip: string;
  under: string;
  underFront: string;
  sign: CSSProperties;
  count: CSSProperties;
  tag: CSSProperties;
}

export const LED = "var(--shelf-led)";
// The LED colour mixed with white.
const led = (percent: number) => `color-mix(in srgb, ${LED} ${percent}%, white)`;
const glow = (strength: number) => `color-mix(in srgb, ${led(70)} ${strength}%, transparent)`;

const DARK_FADE = "linear-gradient(180deg, rgba(0,0,0,0.6), rgba(0,0,0,0.25) 45%, rgba(0,0,0,0))";
const DARK_FADE_FRONT = "linear-gradient(180deg, rgba(0,0,0,0.75), rgba(0,0,0,0.3) 40%, rgba(0,0,0,0))";

// Fine vertical grain of wood (a 10 px period, like every horizontal pattern
// here a divisor of 1650 px).
const GRAIN =
  "repeating-linear-gradient(90deg, rgba(255,255,255,0.035) 0 2px, rgba(0,0,0,0.05) 2px 5px, rgba(255,255,255,0) 5px 10px)";
const GRAIN_ACROSS =
  "repeating-linear-gradient(180deg, rgba(255,255,255,0.04) 0 1px, rgba(0,0,0,0.06) 1px 3px, rgba(255,255,255,0) 3px 5px)";

export const SHELF_LOOKS: Record<ShelfStyle, ShelfLook> = {
  metal: {
    room: "linear-gradient(180deg, #1c1e22, #0b0c0e)",
    roomBase: "#0b0c0e",
    backboard: [
      "radial-gradient(circle at 11px 11px, rgba(10,11,13,0.75) 1.6px, rgba(10,11,13,0) 2.2px) 0 0 / 22px 22px",
      "linear-gradient(180deg, rgba(255,255,255,0.14), rgba(255,255,255,0) 14%)",
      "linear-gradient(180deg, #6b7078, #4d5158 55%, #33363b)",
    ].join(", "),
    post: [
      "repeating-linear-gradient(180deg, rgba(0,0,0,0) 0 13px, rgba(5,6,7,0.85) 13px 20px) 50% 0 / 36% 100% no-repeat",
      "linear-gradient(90deg, #17191b, #3d4046, #2b2e32, #121314)",
    ].join(", "),
    cap: "linear-gradient(180deg, #4a4e55, #24272b)",
    shelfTop: "linear-gradient(180deg, #4f545b, #8e949c)",
    lip: [
      "linear-gradient(180deg, rgba(0,0,0,0) 46%, rgba(40,43,48,0.35) 48%, rgba(40,43,48,0.35) 56%, rgba(0,0,0,0) 58%)",
      "linear-gradient(180deg, #f1f3f5, #c9cdd2 8%, #b4b9bf 14%, #c6cacf 20%, #c6cacf 78%, #969ba2 86%, #6f747b)",
    ].join(", "),
    under: DARK_FADE,
    underFront: DARK_FADE_FRONT,
    sign: { background: "linear-gradient(180deg, #ffffff, #e9ecef)", color: "#16181c", boxShadow: "0 6px 18px rgba(0,0,0,0.45)" },
    count: { color: "#5b6068" },
    tag: { background: "#fdfbf3", color: "#1d1f23" },
  },
  wood: {
    room: "linear-gradient(180deg, #1a100a, #080504)",
    roomBase: "#080504",
    backboard: [
      "repeating-linear-gradient(90deg, rgba(0,0,0,0) 0 148px, rgba(12,6,2,0.6) 148px 150px)",
      GRAIN,
      "linear-gradient(180deg, #5c3b22, #3e2615 60%, #26160b)",
    ].join(", "),
    post: `${GRAIN_ACROSS}, linear-gradient(90deg, #1e1007, #4a2c16, #3a2210, #160b05)`,
    cap: "linear-gradient(180deg, #6e4425, #3a2210)",
    shelfTop: `${GRAIN}, linear-gradient(180deg, #4e321b, #8f6038)`,
    lip: `${GRAIN}, linear-gradient(180deg, #c48b52, #a46a37 30%, #8a5529 75%, #5e3818)`,
    under: DARK_FADE,
    underFront: DARK_FADE_FRONT,
    sign: {
      background: `${GRAIN}, linear-gradient(180deg, #6f4727, #4a2c16)`,
      color: "#f3dfbf",
      boxShadow: "0 6px 18px rgba(0,0,0,0.5)",
    },
    count: { color: "rgba(243,223,191,0.75)" },
    tag: { background: "#f4e6c8", color: "#3d2414" },
  },
  neon: {
    room: "linear-gradient(180deg, #0d0e10, #030304)",
    roomBase: "#030304",
    backboard: "repeating-linear-gradient(180deg, #2a2c31 0 1px, #1c1d21 1px 27px, #08080a 27px 30px)",
    post: "linear-gradient(90deg, #050506, #1b1c20, #121316, #030304)",
    cap: "linear-gradient(180deg, #1d1e22, #050506)",
    shelfTop: "linear-gradient(180deg, #0c0d0f, #2c2e33)",
    lip: `linear-gradient(180deg, #4a4c52, #16171a 12%, #0b0b0d 12%, #0b0b0d 88%, ${led(45)} 88%, ${led(70)})`,
    under: `linear-gradient(180deg, ${glow(26)}, ${glow(14)} 35%, rgba(0,0,0,0))`,
    underFront: `linear-gradient(180deg, ${glow(26)}, ${glow(14)} 30%, rgba(0,0,0,0))`,
    sign: {
      background: "#050506",
      color: "#ffffff",
      borderBottom: `3px solid ${LED}`,
      boxShadow: `0 6px 24px ${glow(26)}`,
    },
    count: { color: "rgba(255,255,255,0.6)" },
    tag: { background: "#ffffff", color: "#16181c" },
  },
};

// The style setting's look; "metal" for anything unknown.
export function shelfLook(style: string | null | undefined): { style: ShelfStyle; look: ShelfLook } {
  const key: ShelfStyle = style === "wood" || style === "neon" ? style : "metal";
  return { style: key, look: SHELF_LOOKS[key] };
}
