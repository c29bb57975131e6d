import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../api/client";
import type { Reply } from "../shell";
import StatsTab from "../stats/StatsTab";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import GameActionsMenu from "./GameActionsMenu";
import GameDetailDialog from "./GameDetailDialog";
import { lastPlayedOn, type GameDetailRecord } from "./record";

afterEach(cleanup);

function mount(node: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);
}

// Midday of a fixed local day, so "Today" and "Yesterday" never depend on
// when the suite runs (only the clock is faked; timers stay real).
vi.useFakeTimers({ toFake: ["Date"] });
vi.setSystemTime(new Date(2026, 5, 15, 12, 0, 0));
afterAll(() => vi.useRealTimers());

const now = Math.floor(Date.now() / 1000);

const RECORD: GameDetailRecord = {
  appId: 440,
  name: "Harbor Lights",
  sizeBytes: null,
  isInstalled: true,
  hasPendingUpdate: true,
  isRunning: false,
  isOwned: true,
  multiplayerStatus: "unknown",
  lastPlayedOn: [],
  art: null,
};

describe("detail dialog update button", () => {
  it("with direct updates connected, starts one update and stays disabled", async () => {
    let answerStart: (r: Reply) => void = () => {};
    const shell = installFakeShell((cmd): Reply | Promise<Reply> => {
      if (cmd === "steam_direct_status") return ok({ connected: true });
      if (cmd === "steam_update_start") return new Promise<Reply>((r) => (answerStart = r));
      return ok(null);
    });
    mount(<GameDetailDialog record={RECORD} onClose={() => {}} />);
    const button = await screen.findByRole("button", { name: "Update" });
    fireEvent.click(button);
    await waitFor(() => expect(button).toHaveProperty("disabled", true));
    answerStart(ok(null));
    await screen.findByRole("button", { name: "Update started" });
    expect(screen.getByRole("button", { name: "Update started" })).toHaveProperty("disabled", true);
    expect(shell.calls.filter((c) => c.cmd === "steam_update_start").map((c) => c.args)).toEqual([{ appIds: [440] }]);
  });

  it("a failed start enables the button again without a message", async () => {
    installFakeShell((cmd) => (cmd === "steam_direct_status" ? ok({ connected: true }) : cmd === "steam_update_start" ? fail("not_connected") : ok(null)));
    mount(<GameDetailDialog record={RECORD} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Update" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Update" })).toHaveProperty("disabled", false));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("not connected: Update in Steam opens the downloads", async () => {
    const shell = installFakeShell((cmd) => (cmd === "steam_direct_status" ? ok({ connected: false }) : ok(null)));
    mount(<GameDetailDialog record={RECORD} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Update in Steam" }));
    await waitFor(() =>
      expect(shell.calls.find((c) => c.cmd === "open_steam_game")?.args).toEqual({ appId: 440, action: "downloads" }),
    );
  });

  it.each<[string, Partial<GameDetailRecord>]>([
    ["a Battle.net game", { battlenet: { uid: "x" }, appId: -7 }],
    ["a game that is not owned", { isOwned: false }],
  ])("never shows for %s", async (_, change) => {
    installFakeShell((cmd) => (cmd === "steam_direct_status" ? ok({ connected: true }) : ok(null)));
    mount(<GameDetailDialog record={{ ...RECORD, ...change }} onClose={() => {}} />);
    await screen.findByRole("dialog");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Update in Steam" })).toBeNull();
  });

  it("shows owners, total playtime, price and a dash for an unknown size", async () => {
    installFakeShell(() => ok(null));
    mount(
      <GameDetailDialog
        record={{
          ...RECORD,
          isOwned: false,
          hasPendingUpdate: false,
          showSizeWhenNull: true,
          totalPlaytimeMinutes: 0,
          priceStatus: { kind: "paid", cents: 499, discountPercent: 75, currency: "USD" },
          owners: [{ steamId: "1", personaName: "Bo", avatarUrl: "", playtimeMinutes: 90 }],
        }}
        onClose={() => {}}
      />,
    );
    const dialog = await screen.findByRole("dialog", { name: "Harbor Lights" });
    expect(dialog.textContent).toContain("Install size—");
    expect(dialog.textContent).toContain("Steam price$4.99 \u221275%");
    expect(dialog.textContent).toContain("Total playtimeNever played");
    expect(dialog.textContent).toContain("Bo1.5h");
    // Owners given: no "Not owned" badge, and no actions.
    expect(dialog.textContent).not.toContain("Not owned");
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
  });

  it("Escape closes and goes no further", async () => {
    installFakeShell(() => ok(null));
    let closed = 0;
    let reached = 0;
    const outer = () => reached++;
    document.addEventListener("keydown", outer);
    mount(<GameDetailDialog record={RECORD} onClose={() => closed++} />);
    await screen.findByRole("dialog");
    expect(document.activeElement?.textContent).toBe("Close");
    fireEvent.keyDown(document.body, { key: "Escape" });
    document.removeEventListener("keydown", outer);
    expect(closed).toBe(1);
    expect(reached).toBe(0);
  });
});

describe("game actions menu", () => {
  it.each<[string, boolean, boolean, boolean, string[]]>([
    ["installed", true, false, false, ["Open Steam store page", "Patch notes", "Copy SteamID", "Copy store URL", "Uninstall…"]],
    ["running", true, true, false, ["Open Steam store page", "Patch notes", "Copy SteamID", "Copy store URL"]],
    ["not installed, lighting", false, false, true, ["Open Steam store page", "Patch notes", "Copy SteamID", "Copy store URL", "Lighting…"]],
  ])("%s", (_, installed, running, lighting, items) => {
    installFakeShell(() => ok(null));
    mount(
      <GameActionsMenu appId={440} x={10} y={10} installed={installed} running={running} lightingItem={lighting} onLighting={() => {}} onClose={() => {}} />,
    );
    expect(screen.getAllByRole("menuitem").map((e) => e.textContent)).toEqual(items);
  });

  it("arrows wrap around and Enter runs the highlighted item, closing the menu", async () => {
    const shell = installFakeShell(() => ok(null));
    let closed = 0;
    mount(<GameActionsMenu appId={440} x={10} y={10} installed running={false} lightingItem={false} onLighting={() => {}} onClose={() => closed++} />);
    const menu = screen.getByRole("menu", { name: "Game actions" });
    const active = () => menu.querySelector('[data-active="true"]')?.textContent;
    expect(active()).toBe("Open Steam store page");
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(active()).toBe("Uninstall…");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(active()).toBe("Patch notes");
    fireEvent.keyDown(menu, { key: "Enter" });
    expect(closed).toBe(1);
    await waitFor(() => expect(shell.calls.at(-1)).toEqual({ cmd: "open_steam_game", args: { appId: 440, action: "news" } }));
  });
});

describe("Stats tab", () => {
  const answer = (machines: unknown) => (cmd: string): Reply => {
    switch (cmd) {
      case "installed_games_get":
        return ok([
          { app_id: 1, name: "Alpha", size_bytes: 2 * 1024 ** 3, state_flags: 4, fully_installed: true, last_played: now - 3600 },
          { app_id: 2, name: "", size_bytes: 1024 ** 3, state_flags: 4, fully_installed: true, last_played: now - 31 * 86400 },
          { app_id: 3, name: "Gamma", size_bytes: 5 * 1024 ** 3, state_flags: 2, fully_installed: false, last_played: null },
        ]);
      case "library_get":
        return ok({ fetched_at: 1, games: [{ app_id: 9, name: "Nine", playtime_minutes: 1, icon_url: null, last_played: null }] });
      case "settings_get":
        return ok({ play_sync_enabled: true });
      case "machines_list":
        return ok(machines);
      default:
        return ok(null);
    }
  };

  it("counts, recent games and machines newest first", async () => {
    installFakeShell(
      answer({
        this_client_id: "b",
        machines: [
          { client_id: "a", machine_name: "Desk", platform: "windows", updated_at: now - 2 * 86400, games: [{ app_id: 9, last_played: now - 5 * 86400 }] },
          { client_id: "b", machine_name: "Deck", platform: "steamos", updated_at: now - 7200, games: [{ app_id: 1, last_played: now - 60 }, { app_id: 9, last_played: now - 60 }] },
          { client_id: "c", machine_name: "Mac", platform: "macos", updated_at: now, games: [] },
        ],
      }),
    );
    const { container } = mount(<StatsTab />);
    await screen.findByText("Your machines");
    const text = container.textContent ?? "";
    expect(text).toContain("Installed games2");
    expect(text).toContain("Played · last 30 days1");
    expect(text).toContain("On disk3.0 GB");
    const cards = [...(container.querySelector("section")?.querySelectorAll(".rounded-xl") ?? [])].map((c) => c.textContent);
    expect(cards).toEqual([
      "DeckThis machineSteam DeckAlpha · Todaysynced 2h ago",
      "DeskWindowsNine · 5 days agosynced 2d ago",
      "MacmacOSNothing played yetsynced just now",
    ]);
    expect(text).toContain("AlphaToday · 2.0 GB on disk");
  });

  it("hides machines when none has played", async () => {
    installFakeShell(answer({ this_client_id: "a", machines: [{ client_id: "a", machine_name: "Desk", platform: "windows", updated_at: now, games: [] }] }));
    mount(<StatsTab />);
    await screen.findByText("Played in the last 30 days");
    expect(screen.queryByText("Your machines")).toBeNull();
  });

  it("says so when the scan finds nothing", async () => {
    installFakeShell((cmd) => (cmd === "installed_games_get" ? ok([]) : ok(null)));
    mount(<StatsTab />);
    await screen.findByText(/No installed Steam games found on this machine\./);
  });
});

describe("machines of a game", () => {
  it("lists the machines that played it, newest first", () => {
    expect(
      lastPlayedOn(
        {
          this_client_id: "b",
          machines: [
            { client_id: "a", machine_name: "A", platform: "windows", updated_at: 0, games: [{ app_id: 5, last_played: 10 }] },
            { client_id: "b", machine_name: "B", platform: "windows", updated_at: 0, games: [{ app_id: 5, last_played: 20 }] },
            { client_id: "c", machine_name: "C", platform: "windows", updated_at: 0, games: [{ app_id: 6, last_played: 30 }] },
          ],
        },
        5,
      ),
    ).toEqual([
      { clientId: "b", machineName: "B", isThisMachine: true, lastPlayed: 20 },
      { clientId: "a", machineName: "A", isThisMachine: false, lastPlayed: 10 },
    ]);
  });
});
