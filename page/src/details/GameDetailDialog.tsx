import { lazy, Suspense, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { callIgnoringFailure } from "../api/call";
import { openBattlenetGame, openSteamGame, openSteamStorePage } from "../api/direct";
import { useSteamUpdateStart } from "../api/mutations";
import { accountStatusQuery, steamDirectStatusQuery } from "../api/queries";
import { heroArt, headerArt, coverCandidates } from "../games/art";
import { CoverImage, GameCase, PulsingDot } from "../games/Art";
import { dialogPlaytimeText, installSizeText, priceText, relativeDate } from "../games/format";
import { displayName } from "../games/library";
import { useLoungeStore } from "../state/lounge";
import { Icon } from "../ui/Icon";
import { useDialogFocus } from "../ui/useDialogFocus";
import type { GameDetailRecord } from "./record";

// The game's lighting card loads only where lighting is shown.
const GameLightingCard = lazy(() => import("../lighting/GameLightingCard"));

type Action = "play" | "install" | "details" | "news" | "uninstall" | "downloads";

function launchFailureText(battlenet: boolean, code: string): string {
  if (battlenet) return code === "battlenet_not_installed" ? "Battle.net isn't installed on this machine." : "Couldn't open Battle.net.";
  return code === "steam_not_installed" ? "Steam isn't installed on this machine." : "Couldn't open Steam.";
}

// Hero art, else the header art once, else nothing.
function Backdrop({ record }: { record: GameDetailRecord }) {
  const urls = [heroArt(record.appId, record.art), headerArt(record.appId, record.art)].filter(
    (u): u is string => !!u,
  );
  const key = urls.join("\n");
  const [state, setState] = useState({ key, index: 0 });
  const index = state.key === key ? state.index : 0;
  const url = urls[index];
  if (!url) return null;
  return (
    <img
      key={url}
      src={url}
      alt=""
      aria-hidden="true"
      onError={() => setState({ key, index: index + 1 })}
      className="pointer-events-none absolute inset-0 h-full w-full scale-110 object-cover opacity-50 blur-xl"
    />
  );
}

function Badge({ children, title, tone = "neutral" }: { children: ReactNode; title?: string; tone?: "neutral" | "green" | "amber" | "violet" }) {
  const tones = {
    neutral: "bg-white/10 text-white/75",
    green: "bg-emerald-400/15 text-emerald-100",
    amber: "bg-amber-400/15 text-amber-100",
    violet: "bg-violet-400/20 text-violet-100",
  };
  return (
    <span title={title} className={`inline-flex items-center gap-1.5 rounded-md px-2 py-0.5 text-xs font-medium ${tones[tone]}`}>
      {children}
    </span>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col">
      <span className="text-[11px] tracking-wide text-white/45 uppercase">{label}</span>
      <span className="text-sm text-white/90">{value}</span>
    </div>
  );
}

interface DirectStatus {
  connected: boolean;
}

// "Update" through direct updates when Steam is connected, else "Update in Steam".
function UpdateButton({ appId }: { appId: number }) {
  const status = useQuery(steamDirectStatusQuery<DirectStatus>());
  const start = useSteamUpdateStart();
  const [startedFor, setStartedFor] = useState<number | null>(null);
  const cls =
    "flex h-9 items-center gap-1.5 rounded-lg border border-amber-300/30 bg-amber-400/15 px-3 text-sm font-medium text-amber-50 transition hover:bg-amber-400/25 disabled:opacity-60";
  if (status.data?.connected !== true) {
    return (
      <button type="button" className={cls} onClick={() => callIgnoringFailure("open_steam_game", { appId, action: "downloads" })}>
        <Icon name="download" size={14} />
        Update in Steam
      </button>
    );
  }
  const started = startedFor === appId;
  return (
    <button
      type="button"
      className={cls}
      disabled={started || start.isPending}
      onClick={() => start.mutate([appId], { onSuccess: () => setStartedFor(appId) })}
    >
      <Icon name="download" size={14} />
      {started ? "Update started" : "Update"}
    </button>
  );
}

function MoreMenu({ items }: { items: { label: string; run: () => void }[] }) {
  const [open, setOpen] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(null);
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close();
        button.current?.focus();
      }
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [open]);
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open != null}
        onClick={() => {
          if (open) return setOpen(null);
          const r = button.current?.getBoundingClientRect();
          if (r) setOpen({ left: r.left, top: r.bottom + 6 });
        }}
        className="flex h-9 items-center gap-1.5 rounded-lg border border-white/15 bg-white/5 px-3 text-sm text-white/85 transition hover:bg-white/10"
      >
        <Icon name="more" size={16} />
        More
      </button>
      {open && (
        <div
          ref={box}
          role="menu"
          aria-label="More"
          style={{ left: open.left, top: open.top }}
          className="fixed z-[60] min-w-[12rem] rounded-xl border border-white/10 bg-neutral-900/95 p-1.5 text-sm shadow-xl shadow-black/60"
        >
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(null);
                item.run();
              }}
              className="block w-full rounded-md px-3 py-1.5 text-left text-white/85 hover:bg-white/10"
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

// The modal dialog of one game's facts and actions.
export default function GameDetailDialog({
  record,
  onClose,
  openLightingEditor = false,
}: {
  record: GameDetailRecord;
  onClose: () => void;
  // Opened from the game menu's "Lighting…": the lighting editor opens at once.
  openLightingEditor?: boolean;
}) {
  const titleId = useId();
  const account = useQuery(accountStatusQuery());
  const lightingFeature = account.data?.enabledFeatures?.includes("lighting") === true;
  const closeRef = useRef<HTMLButtonElement>(null);
  const setDesktopDetails = useLoungeStore((s) => s.setDesktopDetailsAppId);
  const battlenet = record.battlenet != null;
  const name = displayName(record.appId, record.name);
  const [now] = useState(() => Date.now());
  const candidatesKey = coverCandidates(record.appId, record.art).join("\n");
  const [launch, setLaunch] = useState<{ key: string; message: string | null }>({ key: candidatesKey, message: null });
  const launchMessage = launch.key === candidatesKey ? launch.message : null;

  useDialogFocus(closeRef);
  useEffect(() => {
    setDesktopDetails(record.appId);
    return () => setDesktopDetails(null);
  }, [record.appId, setDesktopDetails]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  const run = async (action: Action) => {
    setLaunch({ key: candidatesKey, message: null });
    try {
      if (record.battlenet) await openBattlenetGame(record.battlenet.uid, action === "details" ? "details" : "play");
      else await openSteamGame(record.appId, action);
    } catch (e) {
      setLaunch({ key: candidatesKey, message: launchFailureText(battlenet, String(e)) });
    }
  };

  const size = installSizeText(record.sizeBytes);
  const price = record.priceStatus ? priceText(record.priceStatus) : "";
  const launcher = battlenet ? "Battle.net" : "Steam";
  const moreItems = [{ label: `Open in ${launcher}`, run: () => void run("details") }];
  if (!battlenet) {
    moreItems.push({ label: "Patch notes", run: () => void run("news") });
    if (record.isInstalled && !record.isRunning) moreItems.push({ label: "Uninstall…", run: () => void run("uninstall") });
  }

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center p-4 sm:p-8">
      <div aria-hidden="true" className="absolute inset-0 bg-black/70 backdrop-blur-sm" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="relative flex max-h-full w-full max-w-4xl flex-col overflow-hidden rounded-2xl border border-white/10 bg-neutral-950 shadow-2xl shadow-black/70"
      >
        <Backdrop record={record} />
        <div className="absolute inset-0 bg-gradient-to-b from-neutral-950/30 via-neutral-950/70 to-neutral-950" aria-hidden="true" />
        <div className="relative flex justify-end p-3 pb-0">
          <button
            ref={closeRef}
            type="button"
            onClick={onClose}
            className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-black/40 px-3 py-1.5 text-sm text-white/80 hover:bg-white/10 hover:text-white focus-visible:outline-2 focus-visible:outline-accent-300"
          >
            <Icon name="close" />
            Close
          </button>
        </div>
        <div className="relative flex min-h-0 flex-col gap-6 overflow-y-auto p-6 pt-2 sm:flex-row">
          <div className="mx-auto w-40 shrink-0 sm:mx-0 sm:w-56">
            <GameCase battlenet={battlenet} size="large">
              <CoverImage appId={record.appId} name={name} art={record.art} large />
            </GameCase>
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-4">
            <h2 id={titleId} className="text-2xl font-semibold text-white">
              {battlenet ? (
                name
              ) : (
                <button
                  type="button"
                  title="Open Steam store page"
                  onClick={() => void openSteamStorePage(record.appId).catch(() => {})}
                  className="text-left hover:underline focus-visible:outline-2 focus-visible:outline-accent-300"
                >
                  {name}
                </button>
              )}
            </h2>
            <div className="flex flex-wrap gap-2">
              {record.isRunning && (
                <Badge tone="green">
                  <PulsingDot />
                  Playing now
                </Badge>
              )}
              <Badge tone={record.isInstalled ? "green" : "neutral"}>{record.isInstalled ? "Installed" : "Not installed"}</Badge>
              {record.hasPendingUpdate && (
                <Badge tone="amber" title={`${launcher} reports an update is available`}>
                  Update pending
                </Badge>
              )}
              {record.multiplayerStatus === "multiplayer" && (
                <Badge tone="violet" title="Supports multiplayer">
                  Multi
                </Badge>
              )}
              {record.multiplayerStatus === "unknown" && <Badge title="Multiplayer status unknown">?</Badge>}
              {!record.isOwned && !record.owners && <Badge>Not owned</Badge>}
            </div>
            {(size || record.showSizeWhenNull || price || record.totalPlaytimeMinutes != null) && (
              <div className="flex flex-wrap gap-x-8 gap-y-3">
                {(size || record.showSizeWhenNull) && <Fact label="Install size" value={size || "—"} />}
                {price && <Fact label="Steam price" value={price} />}
                {record.totalPlaytimeMinutes != null && (
                  <Fact label="Total playtime" value={dialogPlaytimeText(record.totalPlaytimeMinutes)} />
                )}
              </div>
            )}
            {record.lastPlayedOn.length > 0 && (
              <div className="flex flex-col gap-1">
                <h3 className="text-[11px] tracking-wide text-white/45 uppercase">Last played on</h3>
                <ul className="flex flex-col gap-0.5 text-sm">
                  {record.lastPlayedOn.map((m) => (
                    <li key={m.clientId} className="text-white/85">
                      {m.machineName}
                      {m.isThisMachine && <span className="text-white/50"> (this machine)</span>}
                      <span className="text-white/50"> · {relativeDate(m.lastPlayed, now)}</span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            {record.owners && (
              <div className="flex flex-col gap-1">
                <h3 className="text-[11px] tracking-wide text-white/45 uppercase">Owners</h3>
                {/* One grid for all owners: the playtimes form a column that
                    starts after the longest name, and a long name wraps in
                    its own column. */}
                <ul className="grid grid-cols-[1.5rem_minmax(0,max-content)_auto] items-center gap-x-2 gap-y-1.5 text-sm">
                  {record.owners.map((o) => (
                    <li key={o.steamId} data-owner="" className="col-span-3 grid grid-cols-subgrid items-center">
                      {o.avatarUrl ? (
                        <img src={o.avatarUrl} alt="" className="h-6 w-6 rounded-full" />
                      ) : (
                        <span className="h-6 w-6 rounded-full bg-white/10" aria-hidden="true" />
                      )}
                      <span className="break-words text-white/90 [overflow-wrap:anywhere]">{o.personaName}</span>
                      <span data-owner-playtime="" className="whitespace-nowrap text-white/50">
                        {dialogPlaytimeText(o.playtimeMinutes)}
                      </span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            {record.isOwned && (
              <div className="flex flex-col gap-2">
                <div className="flex flex-wrap items-center gap-2">
                  {record.isRunning ? (
                    <button
                      type="button"
                      disabled
                      className="flex h-9 items-center gap-2 rounded-lg bg-emerald-500/25 px-4 text-sm font-semibold text-emerald-50"
                    >
                      <PulsingDot />
                      Playing
                    </button>
                  ) : record.isInstalled ? (
                    <button
                      type="button"
                      onClick={() => void run("play")}
                      className="flex h-9 items-center gap-2 rounded-lg bg-emerald-500 px-4 text-sm font-semibold text-black transition hover:bg-emerald-400"
                    >
                      <Icon name="play" size={14} />
                      Play
                    </button>
                  ) : (
                    <button
                      type="button"
                      title="Opens Steam's install dialog"
                      onClick={() => void run("install")}
                      className="flex h-9 items-center gap-2 rounded-lg bg-accent-400 px-4 text-sm font-semibold text-black transition hover:bg-accent-300"
                    >
                      <Icon name="download" size={14} />
                      Install
                    </button>
                  )}
                  {!battlenet && record.hasPendingUpdate && <UpdateButton appId={record.appId} />}
                  {battlenet && record.hasPendingUpdate && (
                    <button
                      type="button"
                      onClick={() => void run("details")}
                      className="flex h-9 items-center gap-1.5 rounded-lg border border-amber-300/30 bg-amber-400/15 px-3 text-sm font-medium text-amber-50 hover:bg-amber-400/25"
                    >
                      Update in Battle.net
                    </button>
                  )}
                  <MoreMenu items={moreItems} />
                </div>
                {launchMessage && (
                  <p role="alert" className="text-sm text-rose-300">
                    {launchMessage}
                  </p>
                )}
              </div>
            )}
            {!battlenet && record.isOwned && lightingFeature && (
              <Suspense fallback={null}>
                <GameLightingCard key={record.appId} appId={record.appId} openEditor={openLightingEditor} />
              </Suspense>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
