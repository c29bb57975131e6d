import { lazy, Suspense } from "react";
import { useQuery } from "@tanstack/react-query";
import { accountStatusQuery, pollsQuery } from "../api/queries";
import type { Person } from "../api/types";
import { pollMessage, pollSummary, type PollRecord } from "./model";

const CreatePollDialog = lazy(() => import("./CreatePollDialog"));
const PollDialog = lazy(() => import("./PollDialog"));

// The group's game-night polls, in the side panel of the group tab. The
// dialogs live outside the panel (see PollDialogs), which may be hidden.
export function PollsList({ onCreate, onOpen }: { onCreate: () => void; onOpen: (pollId: string) => void }) {
  const account = useQuery(accountStatusQuery());
  const signedIn = account.data?.signedIn === true;
  const polls = useQuery(pollsQuery<PollRecord[]>(signedIn));

  return (
    <section aria-label="Game night polls" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold tracking-wide text-white/80 uppercase">Game night</h2>
        {signedIn && (
          <button
            type="button"
            onClick={onCreate}
            className="rounded-md bg-accent-400/20 px-2 py-1 text-xs font-semibold text-accent-100 hover:bg-accent-400/30"
          >
            Start a poll
          </button>
        )}
      </div>
      {!signedIn ? (
        <p className="text-sm text-white/60">
          Sign in to your Quillmarsh account (Settings → Account) to start polls and vote on what to play.
        </p>
      ) : polls.isError ? (
        <p role="alert" className="text-sm text-rose-200">
          {pollMessage(polls.error)}
        </p>
      ) : polls.data && polls.data.length === 0 ? (
        <p className="text-sm text-white/60">No polls yet.</p>
      ) : (
        <ul className="flex flex-col gap-1.5">
          {(polls.data ?? []).map((p) => (
            <li key={p.pollId}>
              <button
                type="button"
                onClick={() => onOpen(p.pollId)}
                className="flex w-full flex-col gap-0.5 rounded-lg bg-white/5 px-2.5 py-2 text-left hover:bg-white/10"
              >
                <span className="flex items-center gap-2">
                  <span className="min-w-0 flex-1 truncate text-sm font-medium">{p.title}</span>
                  <span className={`text-xs font-semibold ${p.status === "open" ? "text-emerald-300" : "text-white/50"}`}>
                    {p.status === "open" ? "Open" : "Closed"}
                  </span>
                </span>
                <span className="truncate text-xs text-white/55">{pollSummary(p)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface PollDialogState {
  creating: boolean;
  open: string | null;
}

// At most one create dialog and one poll dialog; a new poll opens its own.
export function PollDialogs({
  state,
  members,
  onChange,
}: {
  state: PollDialogState;
  members: Person[];
  onChange: (s: PollDialogState) => void;
}) {
  const setCreating = (creating: boolean) => onChange({ ...state, creating });
  const setOpen = (open: string | null) => onChange({ ...state, open });
  const { creating, open } = state;
  return (
      <Suspense fallback={null}>
        {creating && (
          <CreatePollDialog
            members={members}
            onClose={() => setCreating(false)}
            onCreated={(id) => onChange({ creating: false, open: id })}
          />
        )}
        {open && <PollDialog key={open} pollId={open} members={members} onClose={() => setOpen(null)} />}
      </Suspense>
  );
}
