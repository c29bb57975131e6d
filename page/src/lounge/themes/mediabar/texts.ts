// Texts of the media bar: the focused game's facts line, the folder count and
// the rows of the options panel's "Information".
import { diskSizeText, relativeDate } from "../../../games/format";
import type { Fact, LoungeGame } from "../../types";

// Playtime in the facts line: whole minutes under an hour, else whole hours.
export function listPlaytimeText(minutes: number): string {
  if (minutes <= 0) return "Never played";
  if (minutes < 60) return `${minutes} min played`;
  return `${Math.round(minutes / 60)} h played`;
}

// "Installed · 12 h played · Update pending".
export function factsLine(game: LoungeGame, pending: boolean): string {
  const parts = [game.installed ? "Installed" : "Not installed", game.bnet ? "Battle.net" : listPlaytimeText(game.playtime_minutes)];
  if (pending) parts.push("Update pending");
  return parts.join(" · ");
}

export function folderCountText(n: number): string {
  return `${n} games`;
}

// Playtime in "Information": minutes under an hour, hours with one decimal
// under 600 minutes, whole hours from there.
export function infoPlaytimeText(minutes: number): string {
  if (minutes <= 0) return "Never played";
  if (minutes < 60) return `${minutes} minutes`;
  const hours = minutes / 60;
  return `${minutes < 600 ? hours.toFixed(1) : Math.round(hours)} hours`;
}

// The rows of "Information"; "Last played" and "On disk" only when known.
export function infoRows(game: LoungeGame, pending: boolean, nowMs: number): Fact[] {
  const rows: Fact[] = [{ label: "Status", value: game.installed ? "Installed" : "Not installed" }];
  if (pending) rows.push({ label: "Update", value: "Pending" });
  if (game.bnet) rows.push({ label: "Launcher", value: "Battle.net" });
  else rows.push({ label: "Playtime", value: infoPlaytimeText(game.playtime_minutes) });
  if (game.last_played) rows.push({ label: "Last played", value: relativeDate(game.last_played, nowMs) });
  const size = diskSizeText(game.size_bytes);
  if (size) rows.push({ label: "On disk", value: size });
  return rows;
}
