import { useEffect } from "react";
import { useQuery } from "@tanstack/react-query";
import { backgroundUrlQuery, settingsQuery } from "../api/frameQueries";

export const DEFAULT_ACCENT = "sky";

// "sky" is the default and needs no attribute; any other accent names itself.
export function applyAccent(root: HTMLElement, accent: string | undefined): void {
  if (accent === undefined) return;
  if (accent === DEFAULT_ACCENT) root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", accent);
}

// A CSS url() value holding the URL in double quotes.
export function cssUrl(url: string): string {
  return `url("${url.replace(/["\\\n\r]/g, (c) => `\\${c === "\n" ? "a " : c === "\r" ? "d " : c}`)}")`;
}

export function applyBackground(root: HTMLElement, url: string | null | undefined): void {
  if (url === undefined) return;
  if (url) {
    root.style.setProperty("--background-image-url", cssUrl(url));
    root.setAttribute("data-custom-bg", "");
  } else {
    root.style.removeProperty("--background-image-url");
    root.removeAttribute("data-custom-bg");
  }
}

export function applyOverlayOpacity(root: HTMLElement, opacity: unknown): void {
  if (typeof opacity === "number" && Number.isFinite(opacity)) {
    root.style.setProperty("--background-overlay-opacity", String(opacity));
  } else {
    root.style.removeProperty("--background-overlay-opacity");
  }
}

// Applies the user's accent, custom background and overlay to the document
// root whenever they change (used by the signed-in frame only).
export function useThemeApplication(): void {
  const settings = useQuery(settingsQuery());
  const background = useQuery(backgroundUrlQuery());
  const root = document.documentElement;
  const accent = settings.data?.theme_accent;
  const opacity = settings.data?.theme_background_overlay_opacity;
  const hasSettings = settings.data !== undefined;
  const url = background.isSuccess ? background.data : undefined;

  useEffect(() => applyAccent(root, accent), [root, accent]);
  useEffect(() => applyBackground(root, url), [root, url]);
  useEffect(() => {
    if (hasSettings) applyOverlayOpacity(root, opacity);
  }, [root, hasSettings, opacity]);
}
