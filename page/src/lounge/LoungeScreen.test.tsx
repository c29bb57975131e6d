import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/client";
import { setShell, type Args } from "../shell";
import { loungeStore } from "../state/lounge";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { inputStack } from "./input/stack";
import LoungeScreen from "./LoungeScreen";
import { placeMenu } from "./LoungeMenu";
import { LightingFollower } from "./lightingFollower";
import type { LoungeAction, LoungeGame } from "./types";

const GAMES = [
  { app_id: 10, name: "Harbor Lights", playtime_minutes: 1250, icon_url: null, last_played: 1_700_000_000 },
  { app_id: 20, name: "Iron Tide", playtime_minutes: 45, icon_url: null, last_played: null },
  { app_id: 30, name: "Glass Orchard", playtime_minutes: 0, icon_url: null, last_played: null },
];

function mount(extra: (cmd: string, args: Args) => unknown = () => undefined) {
  const settings: Record<string, unknown> = {
    big_screen_theme: "grid",
    big_screen_sound_volume: "60",
    big_screen_sound_set: "wood",
    library_sort: "name",
    friends_playing_scope: "group",
    lighting_enabled: false,
    lighting_trigger: "launch",
  };
  const fake = installFakeShell((cmd, args) => {
    const own = extra(cmd, args);
    if (own !== undefined) return ok(own);
    switch (cmd) {
      case "settings_get":
        return ok({ ...settings });
      case "settings_set":
        settings[args.key as string] = args.value;
        return ok(null);
      case "library_get":
        return ok({ fetched_at: 1_700_000_000, games: GAMES });
      case "installed_games_get":
        return ok([
          { app_id: 10, name: "Harbor Lights", fully_installed: true, state_flags: 6, size_bytes: 5 * 1024 ** 3, last_played: 0 },
        ]);
      case "battlenet_games_get":
        return ok([]);
      case "app_metadata_get":
        return ok({ entries: [], needs_fetch: [] });
      case "friends_playing_get":
        return fail("no_group");
      case "account_status":
        return ok({ signedIn: false, enabledFeatures: [] });
      case "steam_direct_status":
        return ok({ enabled: false, connected: false, steamRunning: false });
      default:
        return ok(null);
    }
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <LoungeScreen />
    </QueryClientProvider>,
  );
  return { ...fake, settings };
}

const press = (...actions: LoungeAction[]) => {
  for (const a of actions) act(() => inputStack.dispatch(a));
};
// The grid is shown and has put its input handler on the stack.
const ready = async () => {
  await screen.findByRole("tab", { name: /Installed/ });
  await waitFor(() => expect(inputStack.depth).toBeGreaterThan(0));
};
const focusedName = () => document.querySelector('[data-app-id][data-focused]')?.getAttribute("aria-label");

beforeEach(() => {
  loungeStore.setState({ active: true, runningAppId: null, desktopDetailsAppId: null });
});
afterEach(() => {
  cleanup();
  setShell(null);
  vi.useRealTimers();
});

describe("Lounge screen", () => {
  it("the theme menu item cycles Grid, Media bar, Game shelf, Bookshelf and back, keeping the menu open", async () => {
    const { calls } = mount();
    await ready();
    press("menu");
    const menu = await screen.findByRole("dialog", { name: "Menu" });
    const items = () => within(menu).getAllByRole("menuitem").map((b) => b.textContent);
    expect(items()).toEqual(["Resume", "Updates (1)", "Theme: Grid", "Exit Lounge"]);
    press("down", "down");
    for (const [label, key] of [
      ["Media bar", "mediabar"],
      ["Game shelf", "shelf"],
      ["Bookshelf", "bookshelf"],
      ["Grid", "grid"],
    ]) {
      press("confirm");
      await waitFor(() => expect(items()[2]).toBe(`Theme: ${label}`));
      expect(calls.filter((c) => c.cmd === "settings_set").at(-1)?.args).toEqual({ key: "big_screen_theme", value: key });
      expect(screen.getByRole("dialog", { name: "Menu" })).toBe(menu);
    }
    press("down", "confirm");
    expect(loungeStore.getState().active).toBe(false);
  });

  it("back closes the menu and the grid takes the input again", async () => {
    mount();
    await ready();
    press("nextTab", "nextTab");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("All games 3");
    press("menu");
    await screen.findByRole("dialog", { name: "Menu" });
    press("right", "back");
    expect(screen.queryByRole("dialog", { name: "Menu" })).toBeNull();
    expect(focusedName()).toBe("Glass Orchard");
    press("right");
    expect(focusedName()).toBe("Harbor Lights");
  });

  it("sort cycles from the library's sort, focusing the first game", async () => {
    mount();
    await ready();
    press("nextTab", "nextTab", "right", "right");
    expect(focusedName()).toBe("Iron Tide");
    expect(screen.getByTitle("Keyboard: S").textContent).toContain("Sort: Name");
    press("sort");
    expect(screen.getByTitle("Keyboard: S").textContent).toContain("Sort: Last played");
    expect(focusedName()).toBe("Harbor Lights");
    press("sort", "sort");
    expect(screen.getByTitle("Keyboard: S").textContent).toContain("Sort: Name");
  });

  it("the detail steps through the list it was opened from and stops at its end", async () => {
    mount();
    await ready();
    press("nextTab", "nextTab", "right", "confirm");
    let detail = await screen.findByRole("dialog", { name: "Harbor Lights" });
    expect(within(detail).getByText("Update pending")).toBeTruthy();
    expect(within(detail).getAllByRole("button").map((b) => b.textContent)).toEqual(["Play", "More", "Back"]);
    press("right");
    press("nextTab");
    detail = await screen.findByRole("dialog", { name: "Iron Tide" });
    // A fresh detail: the first action is focused again.
    expect(within(detail).getByRole("button", { name: "Install" }).hasAttribute("data-focused")).toBe(true);
    press("nextTab");
    expect(screen.getByRole("dialog", { name: "Iron Tide" })).toBe(detail);
    press("back");
    expect(screen.queryByRole("dialog", { name: "Iron Tide" })).toBeNull();
    // The grid's focus followed the detail.
    expect(focusedName()).toBe("Iron Tide");
  });

  it("More lists the Steam actions and runs the chosen one through the launcher", async () => {
    const { calls } = mount((cmd) => (cmd === "open_steam_game" ? false : undefined));
    await ready();
    press("confirm");
    const detail = await screen.findByRole("dialog", { name: "Harbor Lights" });
    press("right", "confirm");
    const more = await screen.findByRole("dialog", { name: "Menu" });
    expect(within(more).getAllByRole("menuitem").map((b) => b.textContent)).toEqual([
      "Open in Steam",
      "Controller layout",
      "Patch notes",
      "Uninstall…",
    ]);
    press("down", "down", "confirm");
    expect(screen.queryByRole("dialog", { name: "Menu" })).toBeNull();
    await waitFor(() => expect(calls.some((c) => c.cmd === "open_steam_game")).toBe(true));
    expect(calls.find((c) => c.cmd === "open_steam_game")?.args).toEqual({ appId: 10, action: "news" });
    expect(within(detail).getByRole("status").textContent).toBe("Opening Steam…");
  });

  it("opens on the desktop's detail game, and only for a game of the library", async () => {
    loungeStore.setState({ desktopDetailsAppId: 20 });
    mount();
    await screen.findByRole("dialog", { name: "Iron Tide" });
    cleanup();
    loungeStore.setState({ desktopDetailsAppId: 999 });
    mount();
    await ready();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("now playing takes every action until back dismisses it for that game", async () => {
    mount();
    await ready();
    act(() => loungeStore.getState().setRunningAppId(20));
    const overlay = await screen.findByRole("dialog", { name: "Now playing" });
    expect(overlay.textContent).toContain("Iron Tide");
    expect(overlay.textContent).toContain("Quillmarsh will come back when you quit the game.");
    press("menu", "confirm");
    expect(screen.queryByRole("dialog", { name: "Menu" })).toBeNull();
    press("back");
    expect(screen.queryByRole("dialog", { name: "Now playing" })).toBeNull();
    act(() => loungeStore.getState().setRunningAppId(20));
    expect(screen.queryByRole("dialog", { name: "Now playing" })).toBeNull();
    act(() => loungeStore.getState().setRunningAppId(null));
    act(() => loungeStore.getState().setRunningAppId(20));
    expect(screen.getByRole("dialog", { name: "Now playing" })).toBeTruthy();
    act(() => loungeStore.getState().setRunningAppId(null));
  });

  it("the updates screen lists the pending update and closes on back", async () => {
    mount();
    await ready();
    press("menu", "down", "down", "up", "confirm");
    const updates = await screen.findByRole("dialog", { name: "Updates" });
    await waitFor(() => expect(within(updates).getByRole("heading").textContent).toBe("1 pending update"));
    expect(updates.textContent).toContain(
      "Steam updates open in Steam. To start them here, turn on direct Steam updates in the desktop Updates view.",
    );
    expect(within(updates).getByText("Open in Steam")).toBeTruthy();
    press("back");
    expect(screen.queryByRole("dialog", { name: "Updates" })).toBeNull();
  });
});

describe("lighting follow", () => {
  const g = (app_id: number, bnet = false) =>
    ({ app_id, name: "x", bnet: bnet ? { uid: "u" } : undefined }) as unknown as LoungeGame;

  it("sends a focus that rests 400 ms and differs from the last, and null when leaving", () => {
    vi.useFakeTimers();
    const sent: (number | null)[] = [];
    const f = new LightingFollower((id) => sent.push(id));
    f.setEnabled(true);
    f.focus(g(10));
    vi.advanceTimersByTime(399);
    f.focus(g(20));
    vi.advanceTimersByTime(399);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([20]);
    f.focus(g(30));
    vi.advanceTimersByTime(100);
    f.focus(g(20));
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([20]);
    f.focus(g(-5, true));
    vi.advanceTimersByTime(400);
    expect(sent).toEqual([20, null]);
    f.focus(g(40));
    vi.advanceTimersByTime(400);
    f.dispose();
    expect(sent).toEqual([20, null, 40, null]);
  });

  it("sends nothing while off, and nothing when leaving without a selection", () => {
    vi.useFakeTimers();
    const sent: (number | null)[] = [];
    const f = new LightingFollower((id) => sent.push(id));
    f.focus(g(10));
    vi.advanceTimersByTime(1000);
    f.dispose();
    expect(sent).toEqual([]);
  });
});

describe("menu at the pointer", () => {
  it.each([
    ["room enough: at the pointer", { x: 100, y: 80 }, { x: 100, y: 80 }],
    ["near the right edge: moved left to 8 px inside", { x: 1000, y: 80 }, { x: 1024 - 300 - 8, y: 80 }],
    ["near the bottom: moved up", { x: 100, y: 700 }, { x: 100, y: 768 - 200 - 8 }],
    ["in the corner: both", { x: 1020, y: 760 }, { x: 716, y: 560 }],
    ["left of the window: 8 px inside", { x: -5, y: 2 }, { x: 8, y: 8 }],
  ])("%s", (_, at, want) => {
    expect(placeMenu(at, 300, 200, 1024, 768)).toEqual(want);
  });
});
