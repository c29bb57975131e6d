import { useEffect, useState, type FormEvent } from "react";
import { usePollCreate } from "../api/mutations";
import { Avatar } from "../ui/Avatar";
import type { Person } from "../api/types";
import { Modal } from "./Modal";
import { fieldMs, fieldText, pollMessage, quickTime, roundQuarter, type QuickTime } from "./model";
import { SuggestionPicker, type Pick } from "./SuggestionPicker";

const QUICK: { kind: QuickTime; label: string }[] = [
  { kind: "now", label: "Now" },
  { kind: "hour", label: "In 1 hour" },
  { kind: "tomorrow", label: "Tomorrow" },
  { kind: "weekend", label: "This weekend" },
];

export default function CreatePollDialog({
  members,
  onClose,
  onCreated,
}: {
  members: Person[];
  onClose: () => void;
  onCreated: (pollId: string) => void;
}) {
  const create = usePollCreate();
  const [title, setTitle] = useState("Game night");
  const [when, setWhen] = useState("");
  const [quick, setQuick] = useState<QuickTime | null>(null);
  const [invited, setInvited] = useState<Set<string>>(() => new Set(members.map((m) => m.steam_id)));
  const [picked, setPicked] = useState<Pick[]>([]);
  const trimmed = title.trim();
  // The time the quick-time buttons are checked against, kept current.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 15_000);
    return () => clearInterval(t);
  }, []);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!trimmed || create.isPending) return;
    const ms = fieldMs(when);
    const input = {
      title: trimmed,
      ...(ms != null ? { sessionAt: roundQuarter(ms) } : {}),
      invitees: members.filter((m) => invited.has(m.steam_id)).map((m) => m.steam_id),
      options: picked,
    };
    create.mutate(input, { onSuccess: (poll) => onCreated(poll.pollId) });
  };

  return (
    <Modal title="Start a poll" onClose={onClose}>
      <form onSubmit={submit} className="flex flex-col gap-4">
        <label className="flex flex-col gap-1 text-sm">
          <span className="text-white/75">Title</span>
          <input
            value={title}
            required
            maxLength={80}
            onChange={(e) => setTitle(e.target.value)}
            className="h-9 rounded-lg border border-white/10 bg-black/30 px-2.5"
          />
        </label>
        <div className="flex flex-col gap-1.5 text-sm">
          <span id="poll-when" className="text-white/75">
            When are you playing? (optional; the poll closes then)
          </span>
          <div role="group" aria-label="Quick times" className="flex flex-wrap gap-1.5">
            {QUICK.map((q) => {
              const pressed = quick === q.kind && when === fieldText(quickTime(q.kind, now));
              return (
                <button
                  key={q.kind}
                  type="button"
                  aria-pressed={pressed}
                  onClick={() => {
                    const at = Date.now();
                    setNow(at);
                    setWhen(fieldText(quickTime(q.kind, at)));
                    setQuick(q.kind);
                  }}
                  className={`rounded-md border px-2.5 py-1 text-xs ${pressed ? "border-accent-300 bg-accent-400/25 text-white" : "border-white/10 bg-white/5 text-white/75 hover:bg-white/10"}`}
                >
                  {q.label}
                </button>
              );
            })}
          </div>
          <input
            type="datetime-local"
            step={900}
            aria-labelledby="poll-when"
            value={when}
            onChange={(e) => {
              setWhen(e.target.value);
              setQuick(null);
            }}
            onBlur={() => {
              const ms = fieldMs(when);
              if (ms != null) setWhen(fieldText(roundQuarter(ms)));
            }}
            className="h-9 rounded-lg border border-white/10 bg-black/30 px-2.5 [color-scheme:dark]"
          />
        </div>
        {members.length > 0 && (
          <div className="flex flex-col gap-1.5 text-sm">
            <span className="text-white/75">Invite</span>
            <div className="flex flex-wrap gap-1.5">
              {members.map((m) => {
                const on = invited.has(m.steam_id);
                return (
                  <button
                    key={m.steam_id}
                    type="button"
                    aria-pressed={on}
                    onClick={() =>
                      setInvited((s) => {
                        const n = new Set(s);
                        if (on) n.delete(m.steam_id);
                        else n.add(m.steam_id);
                        return n;
                      })
                    }
                    className={`flex items-center gap-1.5 rounded-full border py-0.5 pr-2.5 pl-0.5 text-xs ${on ? "border-accent-300/60 bg-accent-400/20" : "border-white/10 bg-white/5 opacity-60"}`}
                  >
                    <Avatar url={m.avatar_url} className="h-5 w-5" />
                    {m.persona_name}
                  </button>
                );
              })}
            </div>
            <span className="text-xs text-white/50">Anyone else can join with the poll&apos;s link.</span>
          </div>
        )}
        <div className="flex flex-col gap-1.5 text-sm">
          <span className="text-white/75">First suggestions (optional)</span>
          {picked.length > 0 && (
            <div className="flex flex-wrap gap-1.5">
              {picked.map((p) => (
                <span key={p.appId} className="flex items-center gap-1 rounded-full bg-white/10 py-0.5 pr-1 pl-2.5 text-xs">
                  {p.name}
                  <button
                    type="button"
                    aria-label={`Remove ${p.name}`}
                    onClick={() => setPicked((l) => l.filter((x) => x.appId !== p.appId))}
                    className="rounded-full px-1 text-white/60 hover:text-white"
                  >
                    ×
                  </button>
                </span>
              ))}
            </div>
          )}
          <SuggestionPicker
            leaveOut={new Set(picked.map((p) => p.appId))}
            onPick={(p) => setPicked((l) => [...l, p])}
          />
        </div>
        {create.isError && (
          <p role="alert" className="text-sm text-rose-200">
            {pollMessage(create.error)}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onClose} className="rounded-lg border border-white/10 px-3 py-1.5 text-sm hover:bg-white/10">
            Cancel
          </button>
          <button
            type="submit"
            disabled={create.isPending || trimmed === ""}
            className="rounded-lg bg-accent-400 px-3 py-1.5 text-sm font-semibold text-black hover:bg-accent-300 disabled:opacity-50"
          >
            {create.isPending ? "Starting…" : "Start poll"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
