// Texts of times shown by several views: how long ago something happened and
// a countdown.

// How long ago a Unix time (seconds) lies, against `now` (seconds).
export function formatAgo(t: number, now: number = Math.floor(Date.now() / 1000)): string {
  const a = Math.max(0, Math.floor(now) - t);
  if (a < 60) return "just now";
  if (a < 3600) return `${Math.floor(a / 60)}m ago`;
  if (a < 86400) return `${Math.floor(a / 3600)}h ago`;
  return `${Math.floor(a / 86400)}d ago`;
}

// The seconds as minutes, a colon and two-digit seconds.
export function countdownText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The seconds left of a code valid for `expiresIn` seconds that arrived at
// `shownAt` (milliseconds), read from the clock rather than counted in
// ticks, so a window whose timers were throttled never shows an expired
// code as valid.
export function secondsLeft(expiresIn: number, shownAt: number, now: number): number {
  return Math.max(0, expiresIn - Math.floor((now - shownAt) / 1000));
}
