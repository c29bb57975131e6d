// Starting and showing games from the Lounge through the launchers, with one
// status line per detail screen or options panel.
import { useEffect, useState } from "react";
import { errorText } from "../api/call";
import { openBattlenetGame, openSteamGame } from "../api/direct";
import { loungeStore } from "../state/lounge";
import type { LoungeGame } from "./types";

export interface LaunchStatus {
  text: string;
  pending: boolean;
}

export const PENDING_TIMEOUT_MS = 15_000;
export const STEAM_STARTING_TIMEOUT_MS = 60_000;

export interface LauncherCalls {
  openSteam: (appId: number, action: string) => Promise<boolean | null>;
  openBattlenet: (uid: string, action: "play" | "details") => Promise<unknown>;
}

const realCalls: LauncherCalls = { openSteam: openSteamGame, openBattlenet: openBattlenetGame };

// The status of one screen's launches. A pending status clears after its
// time-out and when the running game changes; a failure stays until the next
// action. An answer that arrives after a newer action is dropped.
export class GameLauncher {
  private current: LaunchStatus | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;
  private readonly calls: LauncherCalls;
  private readonly onChange: (status: LaunchStatus | null) => void;

  constructor(onChange: (status: LaunchStatus | null) => void, calls: LauncherCalls = realCalls) {
    this.onChange = onChange;
    this.calls = calls;
  }

  get status(): LaunchStatus | null {
    return this.current;
  }

  run(game: LoungeGame, action: string): void {
    const seq = ++this.seq;
    const live = () => seq === this.seq;
    const bnet = game.bnet;
    if (bnet) {
      this.show({ text: action === "play" ? "Starting in Battle.net…" : "Opening Battle.net…", pending: true });
      this.calls.openBattlenet(bnet.uid, action === "details" ? "details" : "play").catch((e: unknown) => {
        if (!live()) return;
        this.show({
          text:
            errorText(e) === "battlenet_not_installed"
              ? "Battle.net isn't installed on this machine."
              : "Couldn't open Battle.net.",
          pending: false,
        });
      });
      return;
    }
    this.show({ text: action === "play" ? "Starting in Steam…" : "Opening Steam…", pending: true });
    this.calls.openSteam(game.app_id, action).then(
      (steamWasClosed) => {
        if (live() && action === "play" && steamWasClosed === true)
          this.show({ text: "Starting Steam…", pending: true }, STEAM_STARTING_TIMEOUT_MS);
      },
      (e: unknown) => {
        if (!live()) return;
        this.show({
          text: errorText(e) === "steam_not_installed" ? "Steam isn't installed on this machine." : "Couldn't open Steam.",
          pending: false,
        });
      },
    );
  }

  // The running game changed: a pending status has done its part.
  runningChanged(): void {
    if (this.current?.pending) this.show(null);
  }

  dispose(): void {
    this.seq++;
    this.stopTimer();
  }

  private show(status: LaunchStatus | null, timeoutMs = PENDING_TIMEOUT_MS): void {
    this.stopTimer();
    this.current = status;
    if (status?.pending) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.current = null;
        this.onChange(null);
      }, timeoutMs);
    }
    this.onChange(status);
  }

  private stopTimer(): void {
    if (this.timer != null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// One launcher for the calling screen: its status and `run(game, action)`.
export function useGameLauncher(calls?: LauncherCalls) {
  const [status, setStatus] = useState<LaunchStatus | null>(null);
  const [launcher] = useState(() => new GameLauncher(setStatus, calls));
  useEffect(() => {
    const stop = loungeStore.subscribe((s, prev) => {
      if (s.runningAppId !== prev.runningAppId) launcher.runningChanged();
    });
    return () => {
      stop();
      launcher.dispose();
    };
  }, [launcher]);
  return { status, run: (game: LoungeGame, action: string) => launcher.run(game, action) };
}
