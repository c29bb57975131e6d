// The lights follow the game focused in the Lounge: an app id that has stayed
// focused for a moment is sent to the lighting manager; leaving the Lounge
// after a game was sent sends null.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { callIgnoringFailure } from "../api/call";
import { accountStatusQuery, settingsQuery } from "../api/queries";
import type { LoungeGame } from "./types";

export const LIGHTING_SETTLE_MS = 400;

export class LightingFollower {
  private enabled = false;
  private focused: number | null = null;
  private lastSent: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly send: (appId: number | null) => void;

  constructor(send: (appId: number | null) => void) {
    this.send = send;
  }

  setEnabled(on: boolean): void {
    this.enabled = on;
    this.schedule();
  }

  // The focused game; a Battle.net game or none counts as null.
  focus(game: LoungeGame | null): void {
    const id = game && !game.bnet ? game.app_id : null;
    if (id === this.focused) return;
    this.focused = id;
    this.schedule();
  }

  dispose(): void {
    this.stop();
    if (this.lastSent != null) this.send(null);
    this.lastSent = null;
  }

  private schedule(): void {
    this.stop();
    if (!this.enabled) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.focused === this.lastSent) return;
      this.lastSent = this.focused;
      this.send(this.focused);
    }, LIGHTING_SETTLE_MS);
  }

  private stop(): void {
    if (this.timer != null) clearTimeout(this.timer);
    this.timer = null;
  }
}

const selectLighting = (appId: number | null) => callIgnoringFailure("lighting_select", { appId });

// One follower for the Lounge screen, switched on while the account has the
// "lighting" feature, lighting is on and set to follow the Lounge.
export function useLightingFollower(): LightingFollower {
  const [follower] = useState(() => new LightingFollower(selectLighting));
  const settings = useQuery(settingsQuery());
  const account = useQuery(accountStatusQuery());
  const on =
    account.data?.enabledFeatures?.includes("lighting") === true &&
    settings.data?.lighting_enabled === true &&
    settings.data?.lighting_trigger === "big_screen";
  useEffect(() => {
    follower.setEnabled(on);
  }, [follower, on]);
  useEffect(() => () => follower.dispose(), [follower]);
  return follower;
}
