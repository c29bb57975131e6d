// What the detail screens say about a game: its facts, the Lounge's playtime
// text, the actions of the detail screen and those of its "More" menu.
import { diskSizeText, playtimeLongText, relativeDate } from "../games/format";
import type { DetailAction, Fact, LoungeGame } from "./types";

// "Never played", "{n} minutes", else hours with one decimal under 10 hours
// and whole from 10 hours, then " hours".
export function loungePlaytimeText(minutes: number): string {
  return playtimeLongText(minutes);
}

export const isBattlenet = (game: LoungeGame): boolean => game.bnet !== undefined;

// "Launcher" or "Playtime", then "Last played" (against `nowMs`) when known,
// then "On disk" when the size is known and not zero.
export function gameFacts(game: LoungeGame, nowMs: number, locale?: string): Fact[] {
  const facts: Fact[] = isBattlenet(game)
    ? [{ label: "Launcher", value: "Battle.net" }]
    : [{ label: "Playtime", value: loungePlaytimeText(game.playtime_minutes) }];
  if (game.last_played != null && game.last_played > 0)
    facts.push({ label: "Last played", value: relativeDate(game.last_played, nowMs, locale) });
  const size = diskSizeText(game.size_bytes);
  if (size !== "") facts.push({ label: "On disk", value: size });
  return facts;
}

// Play or Install, More, Back.
export function detailActions(game: LoungeGame): DetailAction[] {
  return [
    game.installed ? { key: "play", label: "Play" } : { key: "install", label: "Install" },
    { key: "more", label: "More" },
    { key: "back", label: "Back" },
  ];
}

// The details action first, then for Steam games the controller layout, the
// patch notes and, when installed, the uninstall.
export function moreActions(game: LoungeGame, updatePending: boolean): DetailAction[] {
  if (isBattlenet(game)) {
    return [{ key: "details", label: updatePending ? "Update in Battle.net" : "Open in Battle.net" }];
  }
  const out: DetailAction[] = [
    { key: "details", label: "Open in Steam" },
    { key: "controller", label: "Controller layout" },
    { key: "news", label: "Patch notes" },
  ];
  if (game.installed) out.push({ key: "uninstall", label: "Uninstall…" });
  return out;
}
