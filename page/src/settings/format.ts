// Texts of the settings screens.

// A measured connection speed in megabits per second.
export function speedText(mbps: number): string {
  return mbps >= 100 ? `${Math.round(mbps)} Mbps` : `${mbps.toFixed(1)} Mbps`;
}

// The background overlay's opacity as a whole percentage.
export function overlayPercent(opacity: number): number {
  return Math.round(opacity * 100);
}

// A speed test is shown as old when it lies more than a day in the past.
export function isOlderThanADay(measuredAt: number, now: number = Math.floor(Date.now() / 1000)): boolean {
  return now - measuredAt > 86400;
}

// The answer of a manual install-size submission, as its summary text.
export interface SubmitAnswer {
  opted_out?: boolean;
  submitted?: number;
  skipped?: number;
  failed?: number;
}

export function submitSummary(a: SubmitAnswer): string {
  if (a.opted_out) return "opted out";
  const base = `${a.submitted ?? 0} sent, ${a.skipped ?? 0} skipped`;
  return (a.failed ?? 0) > 0 ? `${base}, ${a.failed} failed` : base;
}

// Store region codes offered besides "Automatic".
export const STORE_REGIONS = [
  "AE", "AR", "AT", "AU", "BE", "BR", "CA", "CH", "CL", "CN", "CO", "CR", "CZ", "DE", "DK", "ES", "FI", "FR",
  "GB", "GR", "HK", "HU", "ID", "IE", "IL", "IN", "IT", "JP", "KR", "KW", "KZ", "MX", "MY", "NL", "NO", "NZ",
  "PE", "PH", "PL", "PT", "QA", "RO", "RU", "SA", "SE", "SG", "TH", "TR", "TW", "UA", "US", "UY", "VN", "ZA",
] as const;

// The regions with their English names, sorted by name.
export function regionOptions(): { code: string; name: string }[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames(["en"], { type: "region" });
  } catch {
    names = null;
  }
  return STORE_REGIONS.map((code) => {
    let name: string = code;
    try {
      name = names?.of(code) ?? code;
    } catch {
      name = code;
    }
    return { code, name };
  }).sort((a, b) => a.name.localeCompare(b.name));
}

// Messages of the Steam key form by error code.
export function apiKeyMessage(code: string | null | undefined): string {
  switch (code) {
    case "invalid_api_key":
      return "Steam rejected that key. Your previous key is still active.";
    case "empty_key":
      return "Please paste a key before saving.";
    case "network_error":
      return "Could not reach Steam. Try again in a moment.";
    case "steam_error":
      return "Steam returned an unexpected error.";
    case "key_store_error":
      return "Could not save the key to your system keychain.";
    default:
      return `Error: ${code || "unknown"}`;
  }
}

// Messages of a rejected custom background.
export function backgroundMessage(code: string): string {
  if (code === "background_too_large") return "Image must be 50 MB or smaller.";
  if (code === "background_unsupported_format") return "Use a PNG, JPEG, or WebP image.";
  return "Couldn't use that image.";
}
