import { useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { keys } from "../api/keys";
import { useSteamDirectSet, useSteamRestart } from "../api/mutations";
import type { ArtDescriptor } from "../games/art";
import { battlenetArt, metadataArt } from "../games/library";
import { Thumbnail } from "../games/Thumbnail";
import { useMetadataBundle } from "../games/useMetadataBundle";
import { Icon, type IconName } from "../ui/Icon";
import { Skeleton } from "../ui/Skeleton";
import { useDialogFocus } from "../ui/useDialogFocus";
import { useUpdatesController } from "./controller";
import { ACTION_LABELS, entryAction, statusLine, summaryLine, type EntryAction, type UpdateEntry } from "./model";

const ACTION_ICONS: Record<EntryAction, IconName> = {
  update: "download",
  pause: "pause",
  "open-steam": "external",
  "open-battlenet": "external",
};

const ROUND =
  "flex h-9 w-9 shrink-0 items-center justify-center rounded-full border transition disabled:cursor-not-allowed disabled:opacity-50 focus-visible:outline-2 focus-visible:outline-accent-300";

function EntryRow({
  entry,
  art,
  connected,
  mbps,
  busy,
  onAction,
  onPatchNotes,
}: {
  entry: UpdateEntry;
  // The row's art: the Battle.net cover, or the Steam game's store metadata.
  art: ArtDescriptor | null;
  connected: boolean;
  mbps: number | null;
  busy: boolean;
  onAction: () => void;
  onPatchNotes: () => void;
}) {
  const action = entryAction(entry, connected);
  const label = ACTION_LABELS[action];
  const downloading = entry.state === "downloading";
  return (
    <li className="relative overflow-hidden rounded-xl border border-white/10 bg-white/5">
      <div
        role="progressbar"
        aria-label={`${entry.name} download progress`}
        aria-valuemin={0}
        aria-valuemax={100}
        {...(entry.percent != null ? { "aria-valuenow": Math.round(entry.percent) } : {})}
        className={`absolute inset-y-0 left-0 transition-[width] duration-1000 ${downloading ? "bg-accent-400/20" : "bg-white/5"}`}
        style={{ width: `${entry.percent ?? 0}%` }}
      />
      <div className="relative flex items-center gap-3 p-3">
        <Thumbnail appId={entry.appId} name={entry.name} art={art} size="large" />
        <div className="min-w-0 flex-1">
          <p className="truncate font-medium text-white">{entry.name}</p>
          <p className="truncate text-sm text-white/60">
            {entry.launcher === "steam" ? "Steam" : "Battle.net"} · {statusLine(entry, mbps)}
          </p>
        </div>
        {entry.launcher === "steam" && (
          <button
            type="button"
            aria-label={`Patch notes for ${entry.name}`}
            title="Patch notes"
            onClick={onPatchNotes}
            className={`${ROUND} border-white/15 bg-white/5 text-white/80 hover:bg-white/10`}
          >
            <Icon name="notes" />
          </button>
        )}
        <button
          type="button"
          aria-label={`${label} ${entry.name}`}
          title={label}
          disabled={busy && (action === "update" || action === "pause")}
          onClick={onAction}
          className={`${ROUND} ${
            action === "update"
              ? "border-accent-300 bg-accent-400 text-accent-950 hover:bg-accent-300"
              : "border-white/15 bg-white/5 text-white/80 hover:bg-white/10"
          }`}
        >
          <Icon name={ACTION_ICONS[action]} />
        </button>
      </div>
    </li>
  );
}

function DirectUpdatesCard({ status }: { status: { enabled: boolean; connected: boolean; steamRunning: boolean } | undefined }) {
  const qc = useQueryClient();
  const set = useSteamDirectSet();
  const restart = useSteamRestart();
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!status) return null;

  const turn = (on: boolean) => {
    setError(null);
    if (!on) setConfirming(false);
    set.mutate(on, { onError: () => setError("Couldn't change Steam's debug setting.") });
  };
  const doRestart = () => {
    setConfirming(false);
    setError(null);
    restart.mutate(undefined, {
      onError: () => setError("Couldn't restart Steam."),
      onSettled: () => void qc.invalidateQueries({ queryKey: keys.steamDirectStatus() }),
    });
  };

  return (
    <section aria-label="Direct Steam updates" className="flex flex-col gap-3 rounded-xl border border-white/10 bg-black/20 p-4">
      {!status.enabled ? (
        <>
          <h3 className="font-display font-semibold text-white">Start Steam updates from here</h3>
          <p className="text-sm text-white/65">
            Without this, Steam updates open in Steam. Turning it on makes Steam open a debug port on this computer the next
            time it starts, and any program on this computer can use that port to control Steam.
          </p>
          <div>
            <button
              type="button"
              disabled={set.isPending}
              onClick={() => turn(true)}
              className="rounded-lg bg-accent-400 px-3 py-1.5 text-sm font-medium text-accent-950 hover:bg-accent-300 disabled:opacity-50"
            >
              Turn on
            </button>
          </div>
        </>
      ) : (
        <div className="flex flex-wrap items-center gap-3">
          <p className="flex-1 text-sm text-white/80">
            {status.connected
              ? "Direct Steam updates: connected"
              : status.steamRunning
                ? "Restart Steam to finish turning on direct updates."
                : "Start Steam to use direct updates."}
          </p>
          {!status.connected && status.steamRunning && !confirming && (
            <button
              type="button"
              disabled={restart.isPending}
              onClick={() => setConfirming(true)}
              className="inline-flex items-center gap-1.5 rounded-lg border border-white/15 bg-white/5 px-3 py-1.5 text-sm text-white/90 hover:bg-white/10 disabled:opacity-50"
            >
              <Icon name="refresh" className={restart.isPending ? "animate-spin" : ""} />
              {restart.isPending ? "Restarting Steam…" : "Restart Steam"}
            </button>
          )}
          <button
            type="button"
            disabled={set.isPending}
            onClick={() => turn(false)}
            className="rounded-lg border border-white/15 bg-white/5 px-3 py-1.5 text-sm text-white/90 hover:bg-white/10 disabled:opacity-50"
          >
            Turn off
          </button>
        </div>
      )}
      {confirming && (
        <div role="alertdialog" aria-label="Restart Steam?" className="flex flex-col gap-2 rounded-lg border border-amber-300/30 bg-amber-500/10 p-3">
          <p className="font-medium text-white">Restart Steam?</p>
          <p className="text-sm text-white/75">Restarting Steam stops any downloads in progress and closes running Steam games.</p>
          <div className="flex gap-2">
            <button type="button" onClick={doRestart} className="rounded-lg bg-amber-400 px-3 py-1.5 text-sm font-medium text-amber-950 hover:bg-amber-300">
              Restart Steam
            </button>
            <button type="button" onClick={() => setConfirming(false)} className="rounded-lg border border-white/15 bg-white/5 px-3 py-1.5 text-sm text-white/90 hover:bg-white/10">
              Cancel
            </button>
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      )}
    </section>
  );
}

// The game updates overlay; the frame closes it on Escape too.
export function UpdatesPanel({ onClose }: { onClose: () => void }) {
  const c = useUpdatesController({ cardShown: true });
  const closeRef = useRef<HTMLButtonElement>(null);
  useDialogFocus(closeRef);
  const steamIds = useMemo(() => c.entries.filter((e) => e.launcher === "steam").map((e) => e.appId), [c.entries]);
  const { map: metadata } = useMetadataBundle(steamIds);
  const artOf = (e: UpdateEntry): ArtDescriptor | null =>
    e.bnet ? battlenetArt(e.bnet.cover_url) : metadataArt(metadata.get(e.appId));

  const n = c.entries.length;
  // A failed read of the installed games cannot tell that nothing waits.
  const unknown = c.installedError != null && n === 0;
  return (
    <section aria-label="Updates" className="mx-auto flex w-full max-w-[72rem] flex-col gap-4">
      <div className="flex items-center justify-between">
        <h2 className="font-display text-2xl font-semibold text-white">Updates</h2>
        <button
          ref={closeRef}
          type="button"
          aria-label="Close updates"
          onClick={onClose}
          className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white/80 transition hover:bg-white/10 hover:text-white"
        >
          <Icon name="close" />
          Close
        </button>
      </div>
      {c.loading ? (
        <div className="flex flex-col gap-2">
          <Skeleton label="Loading updates" className="h-10 w-72" />
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} className="h-[4.5rem] w-full" />
          ))}
        </div>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-3">
            <div className="min-w-0 flex-1">
              {!unknown && (
                <p className="font-display text-lg font-semibold text-white">
                  {n === 0 ? "Everything is up to date" : `${n} pending ${n === 1 ? "update" : "updates"}`}
                </p>
              )}
              {n > 0 && <p className="text-sm text-white/60">{summaryLine(c.entries, c.mbps)}</p>}
            </div>
            {c.canUpdateAll && (
              <button
                type="button"
                disabled={c.busy}
                onClick={c.updateAll}
                className="rounded-lg bg-accent-400 px-3 py-1.5 text-sm font-medium text-accent-950 hover:bg-accent-300 disabled:opacity-50"
              >
                Update all
              </button>
            )}
            <button
              type="button"
              aria-label="Check again"
              title="Check again"
              onClick={() => void c.refresh()}
              className={`${ROUND} border-white/15 bg-white/5 text-white/80 hover:bg-white/10`}
            >
              <Icon name="refresh" className={c.refreshing ? "animate-spin" : ""} />
            </button>
          </div>
          <DirectUpdatesCard status={c.direct} />
          {c.error && (
            <p role="alert" className="text-sm text-red-300">
              {c.error}
            </p>
          )}
          {c.installedError != null && (
            <p role="alert" className="text-sm text-red-300">
              Error: {errorText(c.installedError)}
            </p>
          )}
          {unknown ? null : n === 0 ? (
            <p className="text-sm text-white/60">No installed game on Steam or Battle.net is waiting for an update.</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {c.entries.map((e) => (
                <EntryRow
                  key={`${e.launcher}-${e.appId}`}
                  entry={e}
                  art={artOf(e)}
                  connected={c.connected}
                  mbps={c.mbps}
                  busy={c.busy}
                  onAction={() => c.runAction(e)}
                  onPatchNotes={() => c.openPatchNotes(e)}
                />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
