// Texts of sizes, durations, playtimes, dates and prices shown by the game
// views.

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;
const TIB = 1024 * GIB;

// Disk size of list rows and the Stats tab: "" for null or 0.
export function diskSizeText(bytes: number | null | undefined): string {
  if (!bytes) return "";
  if (bytes >= TIB) return `${(bytes / TIB).toFixed(2)} TB`;
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

// Install size of the detail dialog: like the disk size without a TB step.
export function installSizeText(bytes: number | null | undefined): string {
  if (!bytes) return "";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

// Playtime (minutes): 59m, 1.5h, 12h.
export function playtimeText(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const hours = minutes / 60;
  return hours < 10 ? `${hours.toFixed(1)}h` : `${Math.round(hours)}h`;
}

// Playtime in the detail dialog, where 0 reads "Never played".
export function dialogPlaytimeText(minutes: number): string {
  return minutes === 0 ? "Never played" : playtimeText(minutes);
}

// Playtime in words: "Never played", "45 minutes", "2.5 hours".
export function playtimeLongText(minutes: number): string {
  if (minutes === 0) return "Never played";
  if (minutes < 60) return `${minutes} minutes`;
  const hours = minutes / 60;
  return `${hours < 10 ? hours.toFixed(1) : Math.round(hours)} hours`;
}

// Duration (seconds): 45s, 12m, 1h 5m, 2h.
export function durationText(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)}m`;
  let hours = Math.floor(seconds / 3600);
  let minutes = Math.round((seconds - hours * 3600) / 60);
  // 59.5 minutes and more round up to a whole hour, not to "60m".
  if (minutes === 60) {
    hours += 1;
    minutes = 0;
  }
  return minutes === 0 ? `${hours}h` : `${hours}h ${minutes}m`;
}

const DAY_MS = 86_400_000;

function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Days between a Unix time (seconds) and now, both taken at local midnight.
export function daysAgo(unixSecs: number, nowMs: number): number {
  return Math.round((localMidnight(nowMs) - localMidnight(unixSecs * 1000)) / DAY_MS);
}

// "Today", "Yesterday", "3 days ago", else a short date in the user's locale.
export function relativeDate(unixSecs: number, nowMs: number, locale?: string): string {
  const days = daysAgo(unixSecs, nowMs);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days} days ago`;
  return shortDateFormat(locale).format(new Date(unixSecs * 1000));
}

// One formatter per locale: building one costs far more than formatting.
const shortDateFormats = new Map<string, Intl.DateTimeFormat>();
function shortDateFormat(locale: string | undefined): Intl.DateTimeFormat {
  const key = locale ?? "";
  let f = shortDateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", year: "numeric" });
    shortDateFormats.set(key, f);
  }
  return f;
}

// The relative date inside a sentence ("Last played yesterday").
export function relativeDateInline(unixSecs: number, nowMs: number, locale?: string): string {
  const text = relativeDate(unixSecs, nowMs, locale);
  return text === "Today" || text === "Yesterday" ? text.toLowerCase() : text;
}

// How long ago a machine last synced (seconds of age).
export function syncAgeText(ageSecs: number): string {
  if (ageSecs < 3600) return "synced just now";
  if (ageSecs < 86400) return `synced ${Math.floor(ageSecs / 3600)}h ago`;
  return `synced ${Math.floor(ageSecs / 86400)}d ago`;
}

// ---- prices ------------------------------------------------------------------

export interface PriceFields {
  price_cents: number | null;
  price_currency: string | null;
  discount_percent: number | null;
  price_fetched_at: number | null;
}

export type PriceStatus =
  | { kind: "loading" }
  | { kind: "free" }
  | { kind: "unavailable" }
  | { kind: "paid"; cents: number; discountPercent: number; currency: string };

export function priceStatus(record: PriceFields | null | undefined): PriceStatus {
  if (!record || record.price_fetched_at == null) return { kind: "loading" };
  if (record.price_cents === 0) return { kind: "free" };
  if (record.price_cents == null) return { kind: "unavailable" };
  return {
    kind: "paid",
    cents: record.price_cents,
    discountPercent: record.discount_percent ?? 0,
    currency: record.price_currency ?? "USD",
  };
}

const currencyFormats = new Map<string, Intl.NumberFormat | null>();

function currencyFormat(code: string): Intl.NumberFormat | null {
  let f = currencyFormats.get(code);
  if (f === undefined) {
    try {
      f = new Intl.NumberFormat("en-US", { style: "currency", currency: code });
    } catch {
      f = null;
    }
    currencyFormats.set(code, f);
  }
  return f;
}

export function priceText(status: PriceStatus): string {
  switch (status.kind) {
    case "loading":
      return "";
    case "free":
      return "Free";
    case "unavailable":
      return "Unavailable";
    case "paid": {
      const amount = status.cents / 100;
      const f = currencyFormat(status.currency);
      const text = f ? f.format(amount) : `${amount.toFixed(2)} ${status.currency}`;
      return status.discountPercent > 0 ? `${text} \u2212${status.discountPercent}%` : text;
    }
  }
}
