import { memo, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { installedGamesQuery, libraryQuery, machinesQuery, settingsQuery } from "../api/queries";
import type { InstalledGame } from "../api/types";
import { PLATFORM_LABELS, type MachinesAnswer } from "../details/record";
import { Thumbnail } from "../games/Art";
import { diskSizeText, relativeDate, syncAgeText } from "../games/format";
import { artDescriptor, displayName } from "../games/library";
import { useMetadataBundle } from "../games/useMetadataBundle";
import { LibrarySkeleton } from "../library/LibrarySkeleton";

const THIRTY_DAYS = 30 * 86400;

// The scanned games played in the last 30 days, newest first.
export function recentGames(scan: readonly InstalledGame[], nowSecs: number): InstalledGame[] {
  return scan
    .filter((g) => g.last_played != null && g.last_played > 0 && g.last_played >= nowSecs - THIRTY_DAYS)
    .sort((a, b) => (b.last_played ?? 0) - (a.last_played ?? 0));
}

function Counter({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-xl border border-white/10 bg-black/25 px-4 py-3">
      <span className="text-xs text-white/55">{label}</span>
      <span className="text-2xl font-semibold text-white tabular-nums">{value}</span>
    </div>
  );
}

// The home tab "Stats", read from the local install scan.
// Kept from rendering again when the frame around it does (a keystroke in the
// search box renders the frame).
export default memo(function StatsTab() {
  const installed = useQuery(installedGamesQuery());
  const library = useQuery(libraryQuery());
  const settings = useQuery(settingsQuery());
  const playSync = settings.data?.play_sync_enabled === true;
  const machines = useQuery(machinesQuery<MachinesAnswer>(playSync));
  const [nowMs] = useState(() => Date.now());
  const nowSecs = Math.floor(nowMs / 1000);

  const scan = useMemo(() => installed.data ?? [], [installed.data]);
  const recent = useMemo(() => recentGames(scan, nowSecs), [scan, nowSecs]);
  const recentIds = useMemo(() => recent.map((g) => g.app_id), [recent]);
  const { map: metadata } = useMetadataBundle(recentIds);

  if (installed.isPending) return <LibrarySkeleton />;
  if (scan.length === 0) {
    return (
      <p className="rounded-xl border border-white/10 bg-black/20 px-6 py-10 text-center text-white/70">
        No installed Steam games found on this machine. Stats are read from your local Steam client, so make sure Steam
        is installed and you have at least one game installed.
      </p>
    );
  }

  const full = scan.filter((g) => g.fully_installed);
  const disk = diskSizeText(full.reduce((sum, g) => sum + (g.size_bytes ?? 0), 0));
  const nameOf = (appId: number) =>
    scan.find((g) => g.app_id === appId && g.name)?.name ??
    library.data?.games.find((g) => g.app_id === appId && g.name)?.name ??
    `App ${appId}`;

  const cards = (playSync ? (machines.data?.machines ?? []) : [])
    .map((m) => {
      let latest: { app_id: number; last_played: number } | undefined;
      for (const g of m.games) if (!latest || g.last_played > latest.last_played) latest = g;
      return { m, latest };
    })
    .sort((a, b) => (b.latest?.last_played ?? 0) - (a.latest?.last_played ?? 0));
  const showMachines = cards.some((c) => c.latest);

  return (
    <div className="flex flex-col gap-6">
      <div className="grid grid-cols-3 gap-3">
        <Counter label="Installed games" value={String(full.length)} />
        <Counter label="Played · last 30 days" value={String(recent.length)} />
        <Counter label="On disk" value={disk || "—"} />
      </div>
      {showMachines && (
        <section className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold text-white/80">Your machines</h2>
          <div className="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-3">
            {cards.map(({ m, latest }) => (
              <div key={m.client_id} className="flex flex-col gap-1 rounded-xl border border-white/10 bg-black/25 px-4 py-3">
                <div className="flex items-center gap-2">
                  <span className="truncate font-medium text-white">{m.machine_name}</span>
                  {m.client_id === machines.data?.this_client_id && (
                    <span className="rounded bg-accent-400/20 px-1.5 text-[11px] text-accent-100">This machine</span>
                  )}
                  <span className="ml-auto text-xs text-white/45">{PLATFORM_LABELS[m.platform] ?? m.platform}</span>
                </div>
                <span className="truncate text-sm text-white/70">
                  {latest ? `${nameOf(latest.app_id)} · ${relativeDate(latest.last_played, nowMs)}` : "Nothing played yet"}
                </span>
                <span className="text-xs text-white/40">{syncAgeText(nowSecs - m.updated_at)}</span>
              </div>
            ))}
          </div>
        </section>
      )}
      <section className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold text-white/80">Played in the last 30 days</h2>
        {recent.length === 0 ? (
          <p className="rounded-xl border border-white/10 bg-black/20 px-4 py-6 text-sm text-white/60">
            None of your installed games have been played in the last 30 days.
          </p>
        ) : (
          <ul className="flex flex-col gap-1.5">
            {recent.map((g) => {
              const name = displayName(g.app_id, g.name);
              const size = diskSizeText(g.size_bytes);
              const art = artDescriptor(
                { app_id: g.app_id, name, playtime_minutes: 0, icon_url: null, fetched_at: 0, last_played: null, installed: true, size_bytes: null },
                metadata.get(g.app_id),
              );
              return (
                <li key={g.app_id} className="flex items-center gap-3 rounded-lg border border-white/5 bg-black/20 px-3 py-2">
                  <Thumbnail appId={g.app_id} name={name} art={art} size="small" />
                  <span className="min-w-0 flex-1 truncate text-white/90">{name}</span>
                  <span className="shrink-0 text-xs text-white/50">
                    {relativeDate(g.last_played ?? 0, nowMs)}
                    {size && ` · ${size} on disk`}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
});
