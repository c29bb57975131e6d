import type { ArtDescriptor } from "../games/art";
import type { PriceStatus } from "../games/format";
import type { MultiplayerStatus } from "../games/library";

export interface MachinePlay {
  clientId: string;
  machineName: string;
  isThisMachine: boolean;
  lastPlayed: number;
}

export interface GameOwner {
  steamId: string;
  personaName: string;
  avatarUrl: string;
  playtimeMinutes: number;
}

// What the game detail dialog shows; the caller builds it.
export interface GameDetailRecord {
  appId: number;
  name: string;
  sizeBytes: number | null;
  isInstalled: boolean;
  hasPendingUpdate: boolean;
  isRunning: boolean;
  isOwned: boolean;
  multiplayerStatus: MultiplayerStatus;
  battlenet?: { uid: string };
  lastPlayedOn: MachinePlay[];
  art: ArtDescriptor | null;
  priceStatus?: PriceStatus;
  owners?: GameOwner[];
  totalPlaytimeMinutes?: number;
  showSizeWhenNull?: boolean;
}

// Answer of `machines_list`.
export interface MachinesAnswer {
  machines: {
    client_id: string;
    machine_name: string;
    platform: string;
    updated_at: number;
    games: { app_id: number; last_played: number }[];
  }[];
  this_client_id: string;
}

// The machines that played a game, newest first.
export function lastPlayedOn(machines: MachinesAnswer | undefined, appId: number): MachinePlay[] {
  const out: MachinePlay[] = [];
  for (const m of machines?.machines ?? []) {
    const g = m.games.find((x) => x.app_id === appId);
    if (!g) continue;
    out.push({
      clientId: m.client_id,
      machineName: m.machine_name,
      isThisMachine: m.client_id === machines?.this_client_id,
      lastPlayed: g.last_played,
    });
  }
  return out.sort((a, b) => b.lastPlayed - a.lastPlayed);
}

// The machines' platforms as play sync reports them ("linux" for this system).
export const PLATFORM_LABELS: Record<string, string> = {
  windows: "Windows",
  linux: "Linux",
  macos: "macOS",
  steamos: "Steam Deck",
};
