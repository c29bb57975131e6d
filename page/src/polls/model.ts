// Poll records as the maker's service answers them, and the rules the poll
// views apply to them.
import { errorText } from "../api/call";

// The display name of the maker's service in the poll messages.
export const SERVICE_NAME = "Quillmarsh";
// The maker's web site, which holds each poll's page.
export const SITE = "https://hestmoor.dev";

export interface PollOption {
  appId: number;
  name: string;
  voters: string[];
  owners: string[];
  installedBy: string[];
  suggestedAt: number;
}

export interface PollRecord {
  [field: string]: unknown;
  pollId: string;
  title: string;
  status: string;
  sessionAt: number | null;
  creatorSteamId: string;
  people: Record<string, { name: string }>;
  participants: unknown[];
  options: PollOption[];
  leader: number | null;
  myBallot: number[];
}

export const QUARTER_HOUR = 900_000;
const NOW_LEAD = 300_000;

export function shareLink(pollId: string): string {
  return `${SITE}/quillmarsh/polls/${encodeURIComponent(pollId)}`;
}

export function pollMessage(failure: unknown): string {
  const text = errorText(failure);
  switch (text) {
    case "account_required":
      return "Sign in to your Quillmarsh account in Settings → Account to use polls.";
    case "account_revoked":
      return "This device was signed out of your Quillmarsh account. Sign in again in Settings → Account.";
    case "not_found":
      return "That poll doesn't exist any more.";
    case "closed":
      return "This poll is closed.";
    case "invalid":
      return `${SERVICE_NAME} didn't accept the poll's details. Check the title and time and try again.`;
    case "tooManyOptions":
      return "This poll already has as many games as it can hold.";
    case "forbidden":
      return "Only the person who started the poll can do that.";
    case "network_error":
      return `Couldn't reach ${SERVICE_NAME}. Try again in a moment.`;
    default:
      return `Something went wrong with the poll (${text}).`;
  }
}

// "Fri, Mar 6, 7:30 PM" in the user's locale; empty without a time.
export function sessionText(sessionAt: number | null, locale?: string, timeZone?: string): string {
  if (sessionAt == null) return "";
  return new Date(sessionAt).toLocaleString(locale, {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    timeZone,
  });
}

export function closesInText(sessionAt: number | null, now: number): string {
  if (sessionAt == null || sessionAt <= now) return "";
  const minutes = Math.round((sessionAt - now) / 60_000);
  if (minutes < 60) return `in ${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return minutes % 60 === 0 ? `in ${hours}h` : `in ${hours}h ${minutes % 60}m`;
  return `in ${Math.round(hours / 24)}d`;
}

// Summary line of a poll in the list.
export function pollSummary(poll: PollRecord, locale?: string): string {
  const parts: string[] = [];
  const when = sessionText(poll.sessionAt, locale);
  if (when) parts.push(when);
  const leader = poll.options.find((o) => o.appId === poll.leader);
  const label = poll.status === "open" ? "Leading" : "Won";
  parts.push(leader ? `${label}: ${leader.name}` : `${poll.options.length} games`);
  return parts.join(" · ");
}

export function orderOptions(options: readonly PollOption[]): PollOption[] {
  return [...options].sort(
    (a, b) => b.voters.length - a.voters.length || b.owners.length - a.owners.length || a.suggestedAt - b.suggestedAt,
  );
}

export function personName(poll: PollRecord, steamId: string, members: { steam_id: string; persona_name: string }[]): string {
  return poll.people?.[steamId]?.name ?? members.find((m) => m.steam_id === steamId)?.persona_name ?? "Someone";
}

export function votesLine(option: PollOption, name: (id: string) => string): string {
  const n = option.voters.length;
  const base = `${n} ${n === 1 ? "vote" : "votes"}`;
  return n > 0 ? `${base} · ${option.voters.map(name).join(", ")}` : base;
}

export function ownershipLine(option: PollOption, participants: number): string {
  const installed = option.installedBy.length > 0 ? `, installed by ${option.installedBy.length}` : "";
  return `Owned by ${option.owners.length} of ${participants}${installed}`;
}

// ---- times -----------------------------------------------------------------

export const roundUpQuarter = (ms: number) => Math.ceil(ms / QUARTER_HOUR) * QUARTER_HOUR;
export const roundQuarter = (ms: number) => Math.round(ms / QUARTER_HOUR) * QUARTER_HOUR;

export type QuickTime = "now" | "hour" | "tomorrow" | "weekend";

export function quickTime(kind: QuickTime, now: number): number {
  switch (kind) {
    case "now":
      return roundUpQuarter(now + NOW_LEAD);
    case "hour":
      return roundUpQuarter(now + 3_600_000);
    case "tomorrow": {
      const d = new Date(now);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 19, 0, 0, 0).getTime();
    }
    case "weekend": {
      const d = new Date(now);
      const day = d.getDay();
      const weekend = day === 6 || day === 0 || (day === 5 && d.getHours() >= 18);
      if (weekend) return roundUpQuarter(now + NOW_LEAD);
      const ahead = (5 - day + 7) % 7;
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + ahead, 18, 0, 0, 0).getTime();
    }
  }
}

const two = (n: number) => String(n).padStart(2, "0");

// The local date-and-time field's text.
export function fieldText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Milliseconds of the field's local time, or null when it holds none.
export function fieldMs(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number) as [number, number, number, number, number];
  return new Date(y, mo - 1, d, h, mi, 0, 0).getTime();
}
