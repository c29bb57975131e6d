// The group's data as the commands answer it, and the rules the group tab and
// the friends-playing section apply to it.
import { priceStatus, priceText, durationText, type PriceFields } from "../games/format";
import { nameCollator } from "../games/library";
import type { Person } from "../api/types";

export const GROUP_LIMIT = 16;

export type { Person };

export interface Friend extends Person {
  in_group: boolean;
}

export interface MemberPlaying {
  steam_id: string;
  app_id: number;
  game_name: string;
}

export interface SharedGame {
  app_id: number;
  name: string;
  icon_url: string | null;
  host_installed: boolean;
  installed_count: number;
  total_playtime_minutes: number;
  owners: { steam_id: string; playtime_minutes: number }[];
  all_members_own: boolean;
}

export interface SharedGames {
  games: SharedGame[];
  private_member_ids: string[];
}

export type OwnershipFilter = "all" | "some";
export type SortColumn = "name" | "installed" | "playtime";
export interface SharedSort {
  column: SortColumn;
  ascending: boolean;
}

export const INITIAL_SORT: SharedSort = { column: "name", ascending: true };

// Ownership first; the multiplayer filter keeps only games the metadata marks multiplayer.
export function filterShared(
  games: readonly SharedGame[],
  ownership: OwnershipFilter,
  multiplayerOnly: boolean,
  isMultiplayer: (appId: number) => boolean,
): SharedGame[] {
  return games.filter((g) => {
    const owned = ownership === "all" ? g.all_members_own : !g.all_members_own && g.owners.length >= 2;
    return owned && (!multiplayerOnly || isMultiplayer(g.app_id));
  });
}

// A click on the sorted column flips it; another column starts ascending
// for the name and descending for the numbers.
export function nextSort(current: SharedSort, column: SortColumn): SharedSort {
  if (current.column === column) return { column, ascending: !current.ascending };
  return { column, ascending: column === "name" };
}

export function sortShared(games: readonly SharedGame[], sort: SharedSort): SharedGame[] {
  const sign = sort.ascending ? 1 : -1;
  const by = (a: SharedGame, b: SharedGame): number => {
    switch (sort.column) {
      case "name":
        return nameCollator.compare(a.name.toLowerCase(), b.name.toLowerCase());
      case "installed":
        return a.installed_count - b.installed_count;
      case "playtime":
        return a.total_playtime_minutes - b.total_playtime_minutes;
    }
  };
  return [...games].sort((a, b) => sign * by(a, b));
}

const ADD_FAILURES: Record<string, string> = {
  group_full: `Your group is already at ${GROUP_LIMIT} members.`,
  vanity_not_resolved: "We couldn't find a Steam user with that vanity URL.",
  self_add: "You can't add yourself to your own group.",
  no_player: "Steam returned no profile for that SteamID.",
  invalid_api_key: "Your Steam API key was rejected.",
  network_error: "Could not reach Steam.",
};

export function addFailureText(code: string): string {
  return ADD_FAILURES[code] ?? `Error: ${code}`;
}

export function joinFailureText(code: string): string {
  return code === "steam_not_installed" ? "Steam isn't installed on this machine." : "Couldn't open Steam.";
}

// ---- friends playing -------------------------------------------------------

export interface DownloadRecord {
  status: "ready" | "needs_speed_test" | "size_unknown" | string;
  size_bytes: number | null;
  size_source: "crowd" | "requirement" | string | null;
  estimate_seconds: number | null;
}

export interface PlayingFriend extends Person {
  minutes_2weeks: number;
  playtime_minutes: number;
  playing_now: boolean;
}

export interface PlayingGame {
  app_id: number;
  name: string;
  friends: PlayingFriend[];
  minutes_2weeks: number;
  owned: boolean;
  installed: boolean;
  update_pending: boolean;
  price: PriceFields | null;
  download: DownloadRecord | null;
  cover_url: string | null;
  header_url: string | null;
}

export interface FriendsPlaying {
  games: PlayingGame[];
  friend_count: number;
  hidden_friends: { count: number; names: string[] };
  failed_friends: number;
  fetched_at: number;
}

export interface Presence {
  steam_id: string;
  app_id: number;
}

// Presence decides who plays each game now; those players come first, then
// the fortnight's minutes, descending (stable).
export function mergePresence(games: readonly PlayingGame[], presence: readonly Presence[]): PlayingGame[] {
  const now = new Set(presence.map((p) => `${p.steam_id}:${p.app_id}`));
  return games.map((g) => {
    const friends = g.friends
      .map((f) => ({ ...f, playing_now: now.has(`${f.steam_id}:${g.app_id}`) }))
      .map((f, i) => ({ f, i }))
      .sort((a, b) => Number(b.f.playing_now) - Number(a.f.playing_now) || b.f.minutes_2weeks - a.f.minutes_2weeks || a.i - b.i)
      .map(({ f }) => f);
    return { ...g, friends };
  });
}

export function fortnightText(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const hours = minutes / 60;
  if (hours < 10) return `${Number(hours.toFixed(1))}h`;
  return `${Math.round(hours)}h`;
}

export function friendsLine(game: Pick<PlayingGame, "friends" | "minutes_2weeks">): string {
  const n = game.friends.length;
  const count = n === 1 ? "1 friend" : `${n} friends`;
  return game.minutes_2weeks > 0 ? `${count} · ${fortnightText(game.minutes_2weeks)} this fortnight` : count;
}

function sizeText(bytes: number, source: string | null): string {
  const text =
    bytes >= 1e9 ? `${Number((bytes / 1e9).toFixed(1))} GB` : `${Math.max(1, Math.round(bytes / 1e6))} MB`;
  return source === "requirement" ? `about ${text} (listed requirement)` : text;
}

export function downloadText(d: DownloadRecord): string {
  if (d.status === "size_unknown") return "Size unknown";
  const size = d.size_bytes != null ? sizeText(d.size_bytes, d.size_source) : "";
  if (d.status === "needs_speed_test") return size ? `${size} · Test speed` : "Test speed";
  if (d.status === "ready" && d.estimate_seconds != null) {
    const eta = `~${durationText(d.estimate_seconds)}`;
    return d.size_source === "requirement" && size ? `${eta}, ${size}` : eta;
  }
  return "";
}

export function statusLine(game: PlayingGame): string {
  const parts: string[] = [];
  if (game.installed) parts.push(game.update_pending ? "Update" : "Installed");
  else if (game.owned) parts.push("Owned");
  else if (game.price) {
    const text = priceText(priceStatus(game.price));
    if (text) parts.push(text);
  }
  if (game.download && (!game.installed || game.update_pending)) {
    const text = downloadText(game.download);
    if (text) parts.push(text);
  }
  return parts.join(" · ");
}

// "1 friend isn’t shown because …": the text before the bold "Public".
export function hiddenNoticeLead(hidden: { count: number; names: string[] }): string {
  const who = hidden.count === 1 ? "1 friend isn’t" : `${hidden.count} friends aren’t`;
  const names = hidden.names.length > 0 ? ` (${hidden.names.join(", ")})` : "";
  return `${who} shown because their game details are private${names}. Ask them to set Game Details to `;
}

export function resultAgeText(fetchedAt: number, nowMs: number): string {
  const minutes = Math.max(0, Math.round((nowMs / 1000 - fetchedAt) / 60));
  return minutes < 60 ? `${minutes}m ago` : `${Math.round(minutes / 60)}h ago`;
}
