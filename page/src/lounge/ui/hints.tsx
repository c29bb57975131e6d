import type { ReactNode } from "react";
import { useLoungeStore } from "../../state/lounge";
import type { PadFamily } from "../types";

// The pad buttons a hint can stand for.
export type ButtonRole =
  | "confirm"
  | "back"
  | "secondary"
  | "sort"
  | "prevTab"
  | "nextTab"
  | "leftTrigger"
  | "rightTrigger"
  | "menu";

const LABELS: Record<ButtonRole, Record<PadFamily, string>> = {
  confirm: { xbox: "A", playstation: "✕", nintendo: "B", generic: "A" },
  back: { xbox: "B", playstation: "○", nintendo: "A", generic: "B" },
  secondary: { xbox: "X", playstation: "□", nintendo: "Y", generic: "X" },
  sort: { xbox: "Y", playstation: "△", nintendo: "X", generic: "Y" },
  prevTab: { xbox: "LB", playstation: "L1", nintendo: "L", generic: "LB" },
  nextTab: { xbox: "RB", playstation: "R1", nintendo: "R", generic: "RB" },
  leftTrigger: { xbox: "LT", playstation: "L2", nintendo: "ZL", generic: "LT" },
  rightTrigger: { xbox: "RT", playstation: "R2", nintendo: "ZR", generic: "RT" },
  menu: { xbox: "☰", playstation: "☰", nintendo: "+", generic: "☰" },
};

const asFamily = (value: string): PadFamily =>
  value === "xbox" || value === "playstation" || value === "nintendo" ? value : "generic";

export function buttonLabel(role: ButtonRole, family: string): string {
  return LABELS[role][asFamily(family)];
}

const PLAIN = "bg-white/20 text-white";
const XBOX: Partial<Record<ButtonRole, string>> = {
  confirm: "bg-emerald-500 text-white",
  back: "bg-rose-500 text-white",
  secondary: "bg-sky-500 text-white",
  sort: "bg-amber-400 text-neutral-900",
};
const PS_DISC = "bg-neutral-900 ring-1 ring-white/70";
const PLAYSTATION: Partial<Record<ButtonRole, string>> = {
  confirm: `${PS_DISC} text-sky-400`,
  back: `${PS_DISC} text-rose-400`,
  secondary: `${PS_DISC} text-pink-400`,
  sort: `${PS_DISC} text-emerald-400`,
};

// The colours of a button's chip.
export function chipColours(role: ButtonRole, family: string): string {
  const f = asFamily(family);
  if (f === "xbox") return XBOX[role] ?? PLAIN;
  if (f === "playstation") return PLAYSTATION[role] ?? PLAIN;
  return PLAIN;
}

// A pad button as a chip: a circle for one character, a pill for more.
export function ButtonChip({ role, className = "" }: { role: ButtonRole; className?: string }) {
  const family = useLoungeStore((s) => s.padFamily);
  const label = buttonLabel(role, family);
  const shape =
    [...label].length === 1 ? "h-[1.6em] w-[1.6em] rounded-full" : "h-[1.6em] min-w-[1.6em] rounded-full px-[0.55em]";
  return (
    <span
      aria-hidden="true"
      className={`inline-flex shrink-0 items-center justify-center text-[0.8em] leading-none font-bold ${shape} ${chipColours(role, family)} ${className}`}
    >
      {label}
    </span>
  );
}

export interface HintProps {
  role: ButtonRole;
  // The key of the keyboard that does the same ("Enter", "Esc", "Q").
  keyName: string;
  caption?: ReactNode;
  className?: string;
}

// A pad button with its caption; the tooltip names the keyboard key.
export function ButtonHint({ role, keyName, caption, className = "" }: HintProps) {
  return (
    <span
      title={`Keyboard: ${keyName}`}
      data-hint={role}
      className={`inline-flex items-center gap-[0.45em] whitespace-nowrap text-white/85 ${className}`}
    >
      <ButtonChip role={role} />
      {caption != null && caption !== "" && <span>{caption}</span>}
    </span>
  );
}

// The footer of hints of a screen. `covering` marks the hints of a menu
// centred over a screen, whose own hints are then hidden (see LoungeMenu).
export function HintBar({
  hints,
  className = "",
  covering = false,
}: {
  hints: readonly HintProps[];
  className?: string;
  covering?: boolean;
}) {
  return (
    <footer
      aria-label="Controls"
      data-hints={covering ? "covering" : ""}
      className={`flex shrink-0 flex-wrap items-center justify-end gap-x-[1.6em] gap-y-2 px-[3vw] py-[2vh] text-lg ${className}`}
    >
      {hints.map((h) => (
        <ButtonHint key={`${h.role}:${h.keyName}`} {...h} />
      ))}
    </footer>
  );
}
