import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { callIgnoringFailure } from "../api/call";
import { usePollBallot, usePollClose, usePollReport, usePollSuggest } from "../api/mutations";
import { currentUserQuery, installedGamesQuery, pollQuery, priceQuery } from "../api/queries";
import { DownloadEstimateLabel } from "../games/Art";
import { priceStatus, priceText, type PriceFields } from "../games/format";
import { Thumbnail } from "../games/Thumbnail";
import { useLibraryList } from "../games/useLibrary";
import type { Person } from "../api/types";
import { Modal } from "./Modal";
import {
  closesInText,
  orderOptions,
  ownershipLine,
  personName,
  pollMessage,
  sessionText,
  shareLink,
  votesLine,
  type PollOption,
  type PollRecord,
} from "./model";
import { SuggestionPicker } from "./SuggestionPicker";

export default function PollDialog({ pollId, members, onClose }: { pollId: string; members: Person[]; onClose: () => void }) {
  const poll = useQuery(pollQuery<PollRecord>(pollId));
  const me = useQuery(currentUserQuery());
  const ballot = usePollBallot();
  const suggest = usePollSuggest();
  const close = usePollClose();
  const report = usePollReport();
  const [now] = useState(() => Date.now());
  const [copied, setCopied] = useState(false);
  const reported = useRef<string | null>(null);
  const p = poll.data;

  const open = p?.status === "open";
  const optionKey = p ? p.options.map((o) => o.appId).join(",") : "";
  useEffect(() => {
    if (!p || !open || p.options.length === 0 || optionKey === reported.current) return;
    reported.current = optionKey;
    report.mutate({ pollId, appIds: p.options.map((o) => o.appId) });
  }, [p, open, optionKey, pollId, report]);

  const name = (id: string) => (p ? personName(p, id, members) : "Someone");
  const failure = poll.error ?? ballot.error ?? suggest.error ?? close.error;

  return (
    <Modal title={p?.title ?? "Poll"} onClose={onClose}>
      {!p ? (
        poll.isError ? (
          <p role="alert" className="text-sm text-rose-200">
            {pollMessage(poll.error)}
          </p>
        ) : (
          <p className="text-sm text-white/60">Loading poll…</p>
        )
      ) : (
        <>
          <p className="flex flex-wrap items-center gap-x-2 text-sm text-white/65">
            <span className={open ? "font-semibold text-emerald-300" : "font-semibold text-white/55"}>{open ? "Open" : "Closed"}</span>
            {p.sessionAt != null && (
              <span>
                {sessionText(p.sessionAt)}
                {open && closesInText(p.sessionAt, now) && ` · closes ${closesInText(p.sessionAt, now)}`}
              </span>
            )}
            <span>Started by {name(p.creatorSteamId)}</span>
          </p>
          {!open && <Winner poll={p} />}
          {p.options.length === 0 ? (
            <p className="text-sm text-white/60">No games yet. Suggest one below.</p>
          ) : (
            <ul aria-label="Games" className="flex flex-col gap-1.5">
              {orderOptions(p.options).map((o) => (
                <OptionLine
                  key={o.appId}
                  option={o}
                  poll={p}
                  leader={o.appId === p.leader}
                  disabled={!open || ballot.isPending}
                  name={name}
                  onToggle={(on) =>
                    ballot.mutate({
                      pollId,
                      appIds: on ? [...p.myBallot, o.appId] : p.myBallot.filter((id) => id !== o.appId),
                    })
                  }
                />
              ))}
            </ul>
          )}
          {open && (
            <SuggestionPicker
              leaveOut={new Set(p.options.map((o) => o.appId))}
              disabled={suggest.isPending}
              onPick={(pick) => suggest.mutate({ pollId, ...pick })}
            />
          )}
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              onClick={() => {
                // A failed copy keeps "Copy link".
                const copy = navigator.clipboard?.writeText(shareLink(pollId));
                copy?.then(() => setCopied(true), () => {});
              }}
              className="rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm hover:bg-white/10"
            >
              {copied ? "Link copied" : "Copy link"}
            </button>
            <button
              type="button"
              onClick={() => callIgnoringFailure("open_external", { url: shareLink(pollId) })}
              className="rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm hover:bg-white/10"
            >
              Open in browser
            </button>
            {open && me.data?.steam_id === p.creatorSteamId && (
              <button
                type="button"
                disabled={close.isPending}
                onClick={() => close.mutate(pollId)}
                className="rounded-lg border border-rose-300/30 bg-rose-500/15 px-3 py-1.5 text-sm text-rose-100 hover:bg-rose-500/25 disabled:opacity-50"
              >
                Close poll now
              </button>
            )}
          </div>
          {failure != null && (
            <p role="alert" className="text-sm text-rose-200">
              {pollMessage(failure)}
            </p>
          )}
        </>
      )}
    </Modal>
  );
}

function useOwnState(appId: number) {
  const { list } = useLibraryList();
  const installed = useQuery(installedGamesQuery());
  const scan = installed.data?.find((g) => g.app_id === appId);
  const fully = scan?.fully_installed === true;
  const owned = list.some((e) => e.app_id === appId && appId > 0);
  return { fully, update: fully && ((scan?.state_flags ?? 0) & 2) !== 0, owned };
}

function Winner({ poll }: { poll: PollRecord }) {
  const winner = poll.options.find((o) => o.appId === poll.leader);
  const { fully } = useOwnState(winner?.appId ?? 0);
  if (!winner) return null;
  return (
    <div className="flex items-center gap-3 rounded-xl border border-amber-300/30 bg-amber-400/10 p-3">
      <Thumbnail appId={winner.appId} name={winner.name} art={null} size="medium" />
      <div className="min-w-0 flex-1">
        <p className="text-xs font-semibold text-amber-200 uppercase">Winner</p>
        <p className="truncate font-semibold">{winner.name}</p>
      </div>
      <button
        type="button"
        onClick={() => callIgnoringFailure("open_steam_game", { appId: winner.appId, action: fully ? "play" : "install" })}
        className="rounded-lg bg-accent-400 px-3 py-1.5 text-sm font-semibold text-black hover:bg-accent-300"
      >
        {fully ? "Play" : "Install"}
      </button>
    </div>
  );
}

function OptionLine({
  option,
  poll,
  leader,
  disabled,
  name,
  onToggle,
}: {
  option: PollOption;
  poll: PollRecord;
  leader: boolean;
  disabled: boolean;
  name: (id: string) => string;
  onToggle: (on: boolean) => void;
}) {
  const own = useOwnState(option.appId);
  const price = useQuery(priceQuery<PriceFields>(option.appId, !own.fully && !own.owned));
  const ticked = poll.myBallot.includes(option.appId);
  const pill = own.owned ? "Owned" : price.data ? priceText(priceStatus(price.data)) || "Not owned" : "Not owned";
  return (
    <li className={`flex items-center gap-3 rounded-lg px-2.5 py-2 ${leader ? "bg-accent-400/15 ring-1 ring-accent-300/40" : "bg-white/5"}`}>
      <input
        type="checkbox"
        aria-label={`I'd play ${option.name}`}
        checked={ticked}
        disabled={disabled}
        onChange={(e) => onToggle(e.target.checked)}
        className="h-4 w-4 accent-[var(--color-accent-400)]"
      />
      <Thumbnail appId={option.appId} name={option.name} art={null} size="medium" />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">{option.name}</p>
        <p className="truncate text-xs text-white/65">{votesLine(option, name)}</p>
        <p className="truncate text-xs text-white/50">{ownershipLine(option, poll.participants.length)}</p>
        <p className="flex items-center gap-2 text-xs">
          {own.fully ? (
            <span className="text-emerald-300">{own.update ? "Installed · update pending" : "Installed"}</span>
          ) : (
            <>
              <span className="rounded-full bg-white/10 px-2 py-0.5 text-white/75">{pill}</span>
              <DownloadEstimateLabel appId={option.appId} compact />
            </>
          )}
        </p>
      </div>
    </li>
  );
}
