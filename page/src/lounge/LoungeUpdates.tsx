import { useLayoutEffect, useRef, useState } from "react";
import { headerArt, tileLetter, type ArtDescriptor } from "../games/art";
import { battlenetArt } from "../games/library";
import { useUpdatesController } from "../gameUpdates/controller";
import { ACTION_LABELS, entryAction, statusLine, summaryLine, type UpdateEntry } from "../gameUpdates/model";
import { useInputHandler } from "./input/stack";
import { loungeSounds } from "./sounds";
import type { LoungeAction } from "./types";
import { HintBar, type HintProps } from "./ui/hints";

// The title of the updates screen.
export function updatesTitle(loading: boolean, count: number): string {
  if (loading) return "Updates";
  if (count === 0) return "Everything is up to date";
  return `${count} pending ${count === 1 ? "update" : "updates"}`;
}

// Why Steam updates cannot start from here, when they cannot.
export function steamNote(entries: readonly UpdateEntry[], connected: boolean, directEnabled: boolean): string | null {
  if (connected || !entries.some((e) => e.launcher === "steam")) return null;
  return directEnabled
    ? "Steam needs a restart before updates can start from here."
    : "Steam updates open in Steam. To start them here, turn on direct Steam updates in the desktop Updates view.";
}

function RowPicture({ entry, art }: { entry: UpdateEntry; art: ArtDescriptor | null }) {
  const url = headerArt(entry.appId, entry.bnet ? battlenetArt(entry.bnet.cover_url) : art);
  const [failed, setFailed] = useState<string | null>(null);
  const box = "h-[4.5rem] w-[9.6rem] shrink-0 rounded-lg";
  if (!url || failed === url) {
    return (
      <div aria-hidden="true" className={`${box} flex items-center justify-center bg-gradient-to-b from-canvas-top to-canvas-bottom font-display text-2xl font-semibold text-white/80`}>
        {tileLetter(entry.name.trim())}
      </div>
    );
  }
  return <img src={url} alt="" decoding="async" onError={() => setFailed(url)} className={`${box} object-cover`} />;
}

// The pending game updates, driven by the pad: the list of the desktop
// updates view with its actions.
export function LoungeUpdates({
  art,
  inputEnabled,
  onClose,
}: {
  art: ReadonlyMap<number, ArtDescriptor | null>;
  inputEnabled: boolean;
  onClose: () => void;
}) {
  const c = useUpdatesController();
  const n = c.entries.length;
  const [focus, setFocus] = useState(0);
  const index = Math.max(0, Math.min(focus, n - 1));
  const focused = n > 0 ? c.entries[index] : undefined;

  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => {
    const row = list.current?.querySelector('[data-focused=""]');
    if (row && typeof row.scrollIntoView === "function") row.scrollIntoView({ block: "nearest" });
  }, [index, n]);

  const run = (entry: UpdateEntry | undefined) => {
    if (!entry) return;
    loungeSounds.play("confirm");
    c.runAction(entry);
  };

  useInputHandler((action: LoungeAction) => {
    switch (action) {
      case "up":
      case "down": {
        const next = Math.max(0, Math.min(n - 1, index + (action === "down" ? 1 : -1)));
        if (n > 0 && next !== index) {
          setFocus(next);
          loungeSounds.play("move");
        }
        return;
      }
      case "confirm":
        run(focused);
        return;
      case "secondary":
        if (c.canUpdateAll && !c.busy) {
          loungeSounds.play("confirm");
          c.updateAll();
        }
        return;
      case "sort":
        if (focused?.launcher === "steam") {
          loungeSounds.play("confirm");
          c.openPatchNotes(focused);
        }
        return;
      case "back":
      case "menu":
        loungeSounds.play("back");
        onClose();
        return;
      default:
        return;
    }
  }, inputEnabled);

  const note = c.loading ? null : steamNote(c.entries, c.connected, c.enabled);
  const hints: HintProps[] = [];
  if (n > 0) hints.push({ role: "confirm", keyName: "Enter", caption: "Select" });
  if (c.canUpdateAll) hints.push({ role: "secondary", keyName: "X", caption: "Update all" });
  if (focused?.launcher === "steam") hints.push({ role: "sort", keyName: "S", caption: "Patch notes" });
  hints.push({ role: "back", keyName: "Esc", caption: "Back" });

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Updates"
      data-lounge-updates=""
      className="fixed inset-0 z-40 flex flex-col bg-gradient-to-b from-canvas-top to-canvas-bottom"
    >
      <div className="mx-auto flex min-h-0 w-full max-w-[90rem] flex-1 flex-col gap-4 px-[5vw] pt-[6vh]">
        <h2 className="font-display text-5xl font-bold text-white">{updatesTitle(c.loading, n)}</h2>
        <div className="flex flex-col gap-1 text-xl">
          {!c.loading && n > 0 && <p className="text-white/70">{summaryLine(c.entries, c.mbps)}</p>}
          {note && <p className="text-white/70">{note}</p>}
          {c.error && (
            <p role="alert" className="text-red-300">
              {c.error}
            </p>
          )}
        </div>
        <ul ref={list} aria-label="Pending updates" className="-mx-3 flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 pt-2 pb-6 [scrollbar-width:none]">
          {c.entries.map((e, i) => {
            const isFocused = i === index;
            const label = ACTION_LABELS[entryAction(e, c.connected)];
            return (
              <li
                key={`${e.launcher}:${e.appId}`}
                data-focused={isFocused ? "" : undefined}
                onMouseMove={() => setFocus(i)}
                onClick={() => run(e)}
                className={`relative shrink-0 overflow-hidden rounded-2xl transition-[transform,background-color] duration-150 ${
                  isFocused ? "scale-[1.01] bg-white/20 ring-2 ring-white" : "bg-white/8"
                }`}
              >
                <div
                  aria-hidden="true"
                  className="absolute inset-y-0 left-0 bg-accent-400/25 transition-[width] duration-1000"
                  style={{ width: `${e.percent ?? 0}%` }}
                />
                <div className="relative flex items-center gap-5 p-3">
                  <RowPicture entry={e} art={e.launcher === "steam" ? (art.get(e.appId) ?? null) : null} />
                  <div className="min-w-0 flex-1">
                    <p className="truncate font-display text-2xl font-semibold text-white">{e.name}</p>
                    <p className="truncate text-lg text-white/65">
                      {e.launcher === "steam" ? "Steam" : "Battle.net"} · {statusLine(e, c.mbps)}
                    </p>
                  </div>
                  <span
                    className={`shrink-0 rounded-full px-4 py-1.5 text-lg font-semibold ${
                      isFocused ? "bg-white text-neutral-950" : "bg-white/15 text-white/85"
                    }`}
                  >
                    {label}
                  </span>
                </div>
              </li>
            );
          })}
        </ul>
      </div>
      <HintBar hints={hints} />
    </div>
  );
}
