// Texts of the app-update views.

// A download size: bytes, then KB and MB with one decimal.
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// The progress line of a running install.
export function progressText(downloaded: number, total: number | null): string {
  if (total == null) return downloaded > 0 ? `Downloading… ${sizeText(downloaded)}` : "Downloading…";
  const percent = total > 0 ? Math.min(100, Math.floor((downloaded / total) * 100)) : 100;
  return `Downloading… ${percent}% (${sizeText(downloaded)} / ${sizeText(total)})`;
}

// The width of the progress bar in percent, or null without a known total.
export function progressWidth(downloaded: number, total: number | null): number | null {
  if (total == null) return null;
  return total > 0 ? Math.min(100, (downloaded / total) * 100) : 100;
}
