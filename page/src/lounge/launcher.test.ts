import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BattlenetGame } from "../api/types";
import { GameLauncher, type LaunchStatus, type LauncherCalls } from "./launcher";
import type { LoungeGame } from "./types";

const steamGame: LoungeGame = {
  app_id: 10,
  name: "Harbor Lights",
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: true,
  size_bytes: null,
};
const bnetGame: LoungeGame = {
  ...steamGame,
  app_id: -7,
  bnet: { uid: "overseer", name: "Overseer", last_played: null, cover_url: null, multiplayer: true, update_pending: false } as BattlenetGame,
};

// A launcher whose calls answer what the test says, and the statuses it showed.
function setup(answer: { steam?: () => Promise<boolean | null>; bnet?: () => Promise<unknown> }) {
  const seen: (LaunchStatus | null)[] = [];
  const calls: LauncherCalls & { log: unknown[] } = {
    log: [],
    openSteam: (appId, action) => {
      calls.log.push(["steam", appId, action]);
      return answer.steam ? answer.steam() : Promise.resolve(false);
    },
    openBattlenet: (uid, action) => {
      calls.log.push(["bnet", uid, action]);
      return answer.bnet ? answer.bnet() : Promise.resolve(null);
    },
  };
  const launcher = new GameLauncher((s) => seen.push(s), calls);
  return { launcher, seen, calls };
}

const text = (l: GameLauncher) => l.status?.text ?? null;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("game launcher statuses", () => {
  it.each([
    ["Steam play", steamGame, "play", "Starting in Steam…", ["steam", 10, "play"]],
    ["Steam install", steamGame, "install", "Opening Steam…", ["steam", 10, "install"]],
    ["Steam uninstall", steamGame, "uninstall", "Opening Steam…", ["steam", 10, "uninstall"]],
    ["Battle.net play", bnetGame, "play", "Starting in Battle.net…", ["bnet", "overseer", "play"]],
    ["Battle.net details", bnetGame, "details", "Opening Battle.net…", ["bnet", "overseer", "details"]],
  ])("%s: pending text, cleared after 15 s", async (_, game, action, pendingText, call) => {
    const { launcher, calls } = setup({});
    launcher.run(game, action);
    expect(launcher.status).toEqual({ text: pendingText, pending: true });
    expect(calls.log).toEqual([call]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(text(launcher)).toBe(pendingText);
    await vi.advanceTimersByTimeAsync(1);
    expect(launcher.status).toBeNull();
  });

  it("play while Steam was closed reads \"Starting Steam…\" for up to 60 s", async () => {
    const { launcher } = setup({ steam: () => Promise.resolve(true) });
    launcher.run(steamGame, "play");
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.status).toEqual({ text: "Starting Steam…", pending: true });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(text(launcher)).toBe("Starting Steam…");
    await vi.advanceTimersByTimeAsync(1);
    expect(launcher.status).toBeNull();
  });

  it("only play turns a true answer into \"Starting Steam…\"", async () => {
    const { launcher } = setup({ steam: () => Promise.resolve(true) });
    launcher.run(steamGame, "details");
    await vi.advanceTimersByTimeAsync(0);
    expect(text(launcher)).toBe("Opening Steam…");
  });

  it.each([
    ["steam_not_installed", steamGame, "Steam isn't installed on this machine."],
    ["db_error", steamGame, "Couldn't open Steam."],
    ["battlenet_not_installed", bnetGame, "Battle.net isn't installed on this machine."],
    ["network_error", bnetGame, "Couldn't open Battle.net."],
  ])("failure %s stays until the next action", async (code, game, failure) => {
    const { launcher } = setup({ steam: () => Promise.reject(code), bnet: () => Promise.reject(code) });
    launcher.run(game, "play");
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.status).toEqual({ text: failure, pending: false });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(text(launcher)).toBe(failure);
    launcher.runningChanged();
    expect(text(launcher)).toBe(failure);
  });

  it("a change of the running game clears a pending status at once", async () => {
    const { launcher } = setup({ steam: () => Promise.resolve(true) });
    launcher.run(steamGame, "play");
    await vi.advanceTimersByTimeAsync(0);
    launcher.runningChanged();
    expect(launcher.status).toBeNull();
    // The old time-out does not fire into a later status.
    launcher.run(steamGame, "news");
    await vi.advanceTimersByTimeAsync(14_000);
    expect(text(launcher)).toBe("Opening Steam…");
  });

  it("an answer to an older action does not overwrite the newer status", async () => {
    let fail: (code: string) => void = () => {};
    const first = new Promise<boolean | null>((_, reject) => (fail = reject));
    const answers = [() => first, () => Promise.resolve(false)];
    const { launcher } = setup({ steam: () => (answers.shift() as () => Promise<boolean | null>)() });
    launcher.run(steamGame, "play");
    launcher.run(steamGame, "news");
    fail("steam_not_installed");
    await vi.advanceTimersByTimeAsync(0);
    expect(text(launcher)).toBe("Opening Steam…");
  });

  it("after dispose nothing changes any more", async () => {
    const { launcher, seen } = setup({ steam: () => Promise.reject("db_error") });
    launcher.run(steamGame, "play");
    launcher.dispose();
    const before = seen.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(seen.length).toBe(before);
  });
});
