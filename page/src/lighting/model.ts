// What the lighting views show and compute, apart from how they look: the
// labels and texts of themes, sources and problems, the Govee selection and
// its groups, the calibration gains, and the status line.
import type { LightingCorrection, LightingTheme } from "../api/types";

export type Effect = "static" | "breathing" | "cycle" | "gradient" | "sync" | "wallpaper";
export type Vividness = NonNullable<LightingTheme["vividness"]>;

export const EFFECTS: { value: Effect; label: string }[] = [
  { value: "static", label: "Static" },
  { value: "breathing", label: "Breathing" },
  { value: "cycle", label: "Colour cycle" },
  { value: "gradient", label: "Gradient" },
  { value: "sync", label: "Sync to screen" },
  { value: "wallpaper", label: "Wallpaper colours" },
];

export function effectLabel(effect: string): string {
  return EFFECTS.find((e) => e.value === effect)?.label ?? effect;
}

export const VIVIDNESS: { value: Vividness; label: string; hint: string }[] = [
  { value: "subtle", label: "Subtle", hint: "A plain average of the scene: an ambient glow that stays out of the way." },
  { value: "balanced", label: "Balanced", hint: "Favours colourful areas with a moderate boost." },
  { value: "vivid", label: "Vivid", hint: "Leans hard toward the scene's most colourful areas." },
];

export const COLOUR_SLOTS = ["Primary", "Secondary", "Accent"] as const;
export const MAX_COLOURS = COLOUR_SLOTS.length;

// The theme a new one starts from.
export const STARTING_THEME: LightingTheme = { effect: "static", colors: ["#7c3aed"], brightness: 100 };

// An automatic palette as the theme it is shown and edited as; none when empty.
export function paletteTheme(palette: readonly string[] | null | undefined): LightingTheme | null {
  if (!palette || palette.length === 0) return null;
  return { effect: "static", colors: palette.slice(0, MAX_COLOURS), brightness: 100 };
}

// The theme with the given vividness; none means the setting applies.
export function withVividness(theme: LightingTheme, vividness: Vividness | null): LightingTheme {
  const out = { ...theme };
  if (vividness) out.vividness = vividness;
  else delete out.vividness;
  return out;
}

// The theme with another effect: the vividness stays only for "sync".
export function withEffect(theme: LightingTheme, effect: Effect): LightingTheme {
  return withVividness({ ...theme, effect }, effect === "sync" ? (theme.vividness ?? null) : null);
}

// Two values the same as JSON text (themes, correction lists).
export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

// ---- sources -----------------------------------------------------------------

export const SOURCE_NAMES: Record<string, string> = {
  icue: "Corsair iCUE",
  aura: "ASUS Aura (graphics card, motherboard)",
  chroma: "Razer Chroma",
  govee: "Govee",
  dualsense: "DualSense lightbar",
};

export const sourceName = (source: string) => SOURCE_NAMES[source] ?? source;

export type SourceState = "connected" | "needs_action" | "not_installed";

export const STATE_LABELS: Record<SourceState, string> = {
  connected: "Connected",
  needs_action: "Needs attention",
  not_installed: "Not found",
};

const PROBE_FAILED = "Something went wrong while checking this source. Scan again.";

const PROBLEM_TEXTS: Record<string, string> = {
  icue_not_running: "Open iCUE, turn on Settings → General → Enable SDK, and approve Quillmarsh when iCUE asks.",
  icue_no_devices: "iCUE shared no devices. Turn off Device Memory Mode on each Corsair device in iCUE.",
  icue_sdk_missing: "Corsair's iCUE SDK library wasn't found next to Quillmarsh.",
  govee_no_lan_devices: "No Govee lights answered. Turn on LAN Control for each light in the Govee Home app.",
  govee_port_busy: "Another app is using Govee's LAN port. Close Govee Desktop and scan again.",
  govee_key_invalid: "Govee rejected the API key. Check it, or request a new one in the Govee Home app.",
  govee_cloud_unreachable: "Couldn't reach Govee's servers. Check your connection and scan again.",
  dualsense_bluetooth: "Connect the DualSense with a USB cable. Bluetooth lightbar control is not supported yet.",
  chroma_apps_off:
    "Chroma Apps is turned off in Synapse, so your Razer lights ignore Quillmarsh. Turn it on under Chroma → Chroma Apps.",
  chroma_access_revoked:
    "Synapse took your Razer lights back from Quillmarsh. Check that Quillmarsh is switched on under Chroma → Chroma Apps.",
  probe_failed: PROBE_FAILED,
};

// The text of a problem reason; an unknown one reads as a failed check.
export function problemText(reason: string | null | undefined): string {
  return (reason != null && Object.hasOwn(PROBLEM_TEXTS, reason) ? PROBLEM_TEXTS[reason] : undefined) ?? PROBE_FAILED;
}

const SOURCE_NOTES: Record<string, string> = {
  aura: "While iCUE is running it drives your ASUS hardware instead, so this lights the graphics card and motherboard when iCUE isn't running.",
  chroma: "If Razer devices ignore Quillmarsh, switch it on in Synapse under Chroma → Chroma Apps.",
};

export interface DiscoveredDevice {
  id: string;
  name: string;
  fans: unknown[];
}

export interface SourceReport {
  source: string;
  status: { state: SourceState; reason?: string };
  devices: DiscoveredDevice[];
}

export interface Discovery {
  supported: boolean;
  sources: SourceReport[];
  govee_groups: { name: string; members: string[] }[];
  govee_lan: string[];
  govee_key: boolean;
}

export interface LightingProblem {
  source: string;
  reason: string;
}

export interface LightingStatus {
  active: string | null;
  sources: string[];
  problems: LightingProblem[];
}

const fanCount = (d: DiscoveredDevice) => (Array.isArray(d.fans) ? d.fans.length : 0);

// The line of a source's devices.
export function deviceLine(report: SourceReport): string {
  const devices = report.devices ?? [];
  if (report.source === "govee" && devices.length > 3) return `${devices.length} lights`;
  return devices.map((d) => (fanCount(d) > 1 ? `${d.name} (${fanCount(d)} fans)` : d.name)).join(", ");
}

// A source's state: a live problem wins over what the discovery found.
export function shownState(report: SourceReport, problems: readonly LightingProblem[] | undefined) {
  const problem = problems?.find((p) => p.source === report.source);
  if (problem) return { state: "needs_action" as const, reason: problem.reason };
  return { state: report.status.state, reason: report.status.reason };
}

// The note under a source, if any.
export function sourceNote(source: string, state: SourceState, reason: string | undefined): string | null {
  if (state === "needs_action") return problemText(reason);
  if (state === "connected") return SOURCE_NOTES[source] ?? null;
  return null;
}

// The line of what the lights show now, or null when nothing is shown.
export function statusLine(status: LightingStatus | null | undefined): string | null {
  if (!status?.active) return null;
  const what =
    status.active === "game"
      ? "the running game's theme"
      : status.active === "calibrate"
        ? "a reference colour"
        : status.active === "preview"
          ? "a preview"
          : "the default theme";
  const names = (status.sources ?? []).map(sourceName);
  return `Showing ${what} on ${names.length ? names.join(", ") : "no sources"}.`;
}

// ---- Govee -------------------------------------------------------------------

export function goveeKeyErrorText(code: string): string {
  if (code === "govee_key_invalid") return "Govee rejected that key.";
  if (code === "key_store") return "Couldn't save the key on this PC.";
  return "Couldn't reach Govee's servers. Try again.";
}

// The selected Govee lights: the setting, or the LAN lights while it is unset.
export function goveeSelection(setting: readonly string[] | null | undefined, lan: readonly string[] | undefined): string[] {
  return [...(setting ?? lan ?? [])];
}

// The groups with at least one present member, listing only those members.
export function presentGroups(
  groups: readonly { name: string; members: readonly string[] }[] | undefined,
  deviceIds: readonly string[],
): { name: string; members: string[] }[] {
  const present = new Set(deviceIds);
  const out: { name: string; members: string[] }[] = [];
  for (const g of groups ?? []) {
    const members = [...new Set(g.members.filter((m) => present.has(m)))];
    if (members.length > 0) out.push({ name: g.name, members });
  }
  return out;
}

export const groupPressed = (selection: readonly string[], members: readonly string[]) =>
  members.every((m) => selection.includes(m));

// Pressing a group: all its members when one was missing, else none of them.
export function toggleGroup(selection: readonly string[], members: readonly string[]): string[] {
  if (groupPressed(selection, members)) return selection.filter((id) => !members.includes(id));
  return [...selection, ...members.filter((m) => !selection.includes(m))];
}

export function toggleItem(list: readonly string[], item: string, on: boolean): string[] {
  if (on) return list.includes(item) ? [...list] : [...list, item];
  return list.filter((x) => x !== item);
}

// ---- calibration -------------------------------------------------------------

export interface Target {
  source: string;
  device_id: string;
  // 0 = the whole device, 1..n = one fan.
  fan: number;
}

export type Gain = [number, number, number];

export const sameTarget = (a: Target, b: Target) => a.source === b.source && a.device_id === b.device_id && a.fan === b.fan;

// A target's gain: its own correction's, else for a fan its device's whole-
// device correction's, else full strength.
export function gainOf(corrections: readonly LightingCorrection[], target: Target): Gain {
  const own = corrections.find((c) => sameTarget(c, target));
  if (own) return [...own.gain];
  if (target.fan !== 0) {
    const whole = corrections.find((c) => sameTarget(c, { ...target, fan: 0 }));
    if (whole) return [...whole.gain];
  }
  return [1, 1, 1];
}

// Sets one channel (0 red, 1 green, 2 blue) of every target to `value`
// (0-1), each keeping its other channels.
export function setChannel(
  corrections: readonly LightingCorrection[],
  targets: readonly Target[],
  channel: 0 | 1 | 2,
  value: number,
): LightingCorrection[] {
  const out = [...corrections];
  for (const t of targets) {
    const gain = gainOf(out, t);
    gain[channel] = value;
    const corrected = { source: t.source, device_id: t.device_id, fan: t.fan, gain };
    const at = out.findIndex((c) => sameTarget(c, t));
    if (at >= 0) out[at] = corrected;
    else out.push(corrected);
  }
  return out;
}

export function resetTargets(corrections: readonly LightingCorrection[], targets: readonly Target[]): LightingCorrection[] {
  return corrections.filter((c) => !targets.some((t) => sameTarget(c, t)));
}

export function toggleTarget(selection: readonly Target[], target: Target): Target[] {
  return selection.some((t) => sameTarget(t, target))
    ? selection.filter((t) => !sameTarget(t, target))
    : [...selection, target];
}

export const REFERENCES = [
  { label: "Magenta", color: "#ff00ff", hint: "Start here: balance red against blue." },
  { label: "White", color: "#ffffff", hint: "Then set green." },
  { label: "Red", color: "#ff0000", hint: "Last, check nothing looks off." },
] as const;

export interface CalibrationView {
  color: string;
  corrections: LightingCorrection[];
  only: Target[] | null;
}

export function calibrationView(
  color: string,
  corrections: LightingCorrection[],
  selection: Target[],
  onlySelected: boolean,
): CalibrationView {
  return { color, corrections, only: onlySelected && selection.length > 0 ? selection : null };
}

export function savedCorrectionsText(n: number): string {
  if (n === 0) return "";
  return n === 1 ? " 1 saved correction." : ` ${n} saved corrections.`;
}
