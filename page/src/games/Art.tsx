import type { ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { downloadEstimateQuery } from "../api/queries";
import { coverCandidates, tileLetter, type ArtDescriptor } from "./art";
import { LetterTile } from "./Thumbnail";
import { loadedArt, useSettled } from "./settle";
import { useCandidateImage } from "./useCandidates";

export { LetterTile, Thumbnail } from "./Thumbnail";
import { durationText } from "./format";
import type { MultiplayerStatus } from "./library";

// Portrait art trying each candidate in turn, the letter tile at the end.
// A failed candidate is replaced in the image element itself; the component
// renders again only when one loads or when none is left.
export function CoverImage({
  appId,
  name,
  art,
  large = false,
}: {
  appId: number;
  name: string;
  art: ArtDescriptor | null | undefined;
  large?: boolean;
}) {
  const image = useCandidateImage(coverCandidates(appId, art));
  const { url, listKey, index } = image;
  // A tile waits before loading unless its art is known already; the large
  // cover of the detail dialog loads at once.
  const settled = useSettled(large || url === undefined || loadedArt.has(url));
  if (!url) {
    return (
      <LetterTile letter={tileLetter(name)} className={`h-full w-full ${large ? "text-7xl" : "text-4xl"}`} />
    );
  }
  // The placeholder starts pulsing when the image starts loading: a tile
  // scrolled past before then shows it still (a pulse is a running
  // animation of its own, drawn again on every frame).
  return (
    <div className="relative h-full w-full">
      {!image.loaded && (
        <div aria-hidden="true" data-placeholder className={`absolute inset-0 bg-white/10 ${settled ? "animate-pulse" : ""}`} />
      )}
      {settled && (
        <img
          key={listKey}
          src={url}
          data-candidate={index}
          alt=""
          loading="lazy"
          decoding="async"
          onLoad={image.onLoad}
          onError={image.onError}
          className={`h-full w-full object-cover transition-opacity duration-200 ${image.loaded ? "opacity-100" : "opacity-0"}`}
        />
      )}
    </div>
  );
}

// A portrait game case: hinge on the left, the launcher's band on top with
// optional badges at its right end.
export function GameCase({
  battlenet,
  size,
  badges,
  children,
}: {
  battlenet: boolean;
  size: "tile" | "large";
  badges?: ReactNode;
  children: ReactNode;
}) {
  const band = battlenet ? "bg-sky-600" : "bg-slate-600";
  const large = size === "large";
  return (
    <div
      className={`relative flex aspect-[2/3] w-full flex-col overflow-hidden bg-neutral-900 ring-1 ring-white/10 ${large ? "rounded-lg shadow-lg shadow-black/40" : "rounded-md"}`}
    >
      <div
        className={`flex shrink-0 items-center justify-between ${large ? "h-8 gap-1 pr-1.5 pl-6" : "h-6 gap-0.5 pr-1 pl-3.5"} ${band}`}
      >
        <span
          className={`truncate font-bold text-white/90 uppercase ${large ? "text-xs tracking-widest" : "text-[9px]"}`}
        >
          {battlenet ? "Battle.net" : "Steam"}
        </span>
        {badges && <span className={`flex shrink-0 items-center ${large ? "gap-1" : "gap-px"}`}>{badges}</span>}
      </div>
      <div className="relative min-h-0 flex-1">{children}</div>
      <div
        aria-hidden="true"
        className={`pointer-events-none absolute inset-y-0 left-0 border-r border-black/40 bg-[repeating-linear-gradient(180deg,rgba(255,255,255,0.14)_0_2px,rgba(0,0,0,0.25)_2px_5px)] ${large ? "w-4" : "w-2.5"}`}
      />
    </div>
  );
}

export function PulsingDot({ className = "" }: { className?: string }) {
  return (
    <span aria-hidden="true" className={`relative inline-flex h-2 w-2 shrink-0 ${className}`}>
      <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-emerald-400 opacity-75" />
      <span className="relative inline-flex h-2 w-2 rounded-full bg-emerald-400" />
    </span>
  );
}

export function StatusDot({ on, title }: { on: boolean; title?: string }) {
  return (
    <span
      title={title}
      aria-hidden={title ? undefined : true}
      className={`inline-flex h-2 w-2 shrink-0 rounded-full ${on ? "bg-emerald-400" : "bg-white/30"}`}
    />
  );
}

// Badges in the band of a tile: small enough that the launcher's name keeps
// its room on the narrowest tiles.
export const BAND_BADGE = "px-[3px] text-[9px] leading-[14px]";

// "Multi" or "?"; nothing for a single-player game.
export function MultiplayerBadge({
  status,
  unknownTitle = "Multiplayer support not known yet",
  compact = false,
  band = false,
}: {
  status: MultiplayerStatus;
  unknownTitle?: string;
  compact?: boolean;
  // The smallest form, in the band of a tile.
  band?: boolean;
}) {
  if (status === "single_player") return null;
  const multi = status === "multiplayer";
  const size = band ? BAND_BADGE : compact ? "px-1 text-[10px]" : "px-1.5 py-0.5 text-[11px]";
  return (
    <span
      title={multi ? "Supports multiplayer" : unknownTitle}
      className={`inline-flex items-center rounded font-semibold ${size} ${multi ? "bg-violet-400/20 text-violet-100" : "bg-white/10 text-white/60"}`}
    >
      {multi ? "Multi" : "?"}
    </span>
  );
}

export interface DownloadEstimate {
  status: "ready" | "needs_speed_test" | "size_unknown" | "size_unavailable" | string;
  estimate_seconds?: number | null;
  sample_count?: number | null;
  mbps?: number | null;
}

// How long a game that is not installed would take to download.
export function DownloadEstimateLabel({ appId, compact = false }: { appId: number; compact?: boolean }) {
  const qc = useQueryClient();
  const wanted = useSettled(qc.getQueryData(downloadEstimateQuery(appId).queryKey) !== undefined);
  const q = useQuery(downloadEstimateQuery<DownloadEstimate>(appId, wanted));
  const d = q.data;
  if (compact) {
    if (d?.status === "ready" && d.estimate_seconds != null)
      return <span className="text-xs text-white/70">~{durationText(d.estimate_seconds)}</span>;
    return (
      <span aria-label="Unknown" className="text-xs text-white/50">
        —
      </span>
    );
  }
  if (q.isPending) {
    return (
      <span title="Calculating download estimate…" className="text-xs text-white/50">
        …
      </span>
    );
  }
  if (!d) return null;
  switch (d.status) {
    case "ready":
      if (d.estimate_seconds == null) return null;
      return (
        <span
          title={`Based on ${d.sample_count ?? 0} reported installs at ${(d.mbps ?? 0).toFixed(1)} Mbps`}
          className="text-xs text-white/70"
        >
          ~{durationText(d.estimate_seconds)}
        </span>
      );
    case "needs_speed_test":
      return (
        <span title="Run a speed test to unlock a download estimate" className="text-xs text-amber-300">
          Run speed test
        </span>
      );
    case "size_unknown":
      return (
        <span title="No crowdsourced size data for this game yet" className="text-xs text-white/40">
          Size unknown
        </span>
      );
    default:
      return null;
  }
}
