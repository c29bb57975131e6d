import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { setShell } from "../shell";
import { createQueryClient } from "../api/client";
import { installFakeShell, ok } from "../test/fakeShell";
import { loungeStore } from "../state/lounge";
import { LoungeController } from "./LoungeController";

interface Backend {
  visible: boolean;
  bigPicture: boolean;
  running: number | null;
}

function mount(b: Backend) {
  const fake = installFakeShell((cmd) => {
    switch (cmd) {
      case "settings_get":
        return ok({ big_screen_on_start: false });
      case "session_get":
        return ok({ os: "linux", game_mode: false, big_picture: b.bigPicture });
      case "plugin:window|is_visible":
        return ok(b.visible);
      case "plugin:window|is_fullscreen":
        return ok(false);
      case "steam_running_app_get":
        return ok(b.running);
      default:
        return ok(null);
    }
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <LoungeController />
    </QueryClientProvider>,
  );
  return fake;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setShell(null);
  loungeStore.setState({ active: false, runningAppId: null });
});

const settle = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe("Lounge controller", () => {
  it("a hidden window started from Big Picture enters the Lounge on its first focus, once", async () => {
    vi.useFakeTimers();
    mount({ visible: false, bigPicture: true, running: null });
    await settle(100);
    expect(loungeStore.getState().active).toBe(false);
    act(() => window.dispatchEvent(new Event("blur")));
    expect(loungeStore.getState().active).toBe(false);
    act(() => window.dispatchEvent(new Event("focus")));
    expect(loungeStore.getState().active).toBe(true);

    // Not again within this page load.
    act(() => loungeStore.getState().setActive(false));
    cleanup();
    mount({ visible: true, bigPicture: true, running: null });
    await settle(100);
    act(() => window.dispatchEvent(new Event("focus")));
    expect(loungeStore.getState().active).toBe(false);
  });

  it("a game ending while the Lounge is on brings the window back after 6 s of nulls", async () => {
    vi.useFakeTimers();
    loungeStore.setState({ active: true });
    const backend: Backend = { visible: true, bigPicture: false, running: 620 };
    const { calls } = mount(backend);
    await settle(100);
    expect(loungeStore.getState().runningAppId).toBe(620);
    backend.running = null;
    await settle(1500);
    await settle(4000);
    expect(loungeStore.getState().runningAppId).toBe(620);
    expect(calls.some((c) => c.cmd === "plugin:window|unminimize")).toBe(false);
    await settle(2500);
    expect(loungeStore.getState().runningAppId).toBeNull();
    const windowCalls = calls.map((c) => c.cmd).filter((c) => c === "plugin:window|unminimize" || c === "plugin:window|set_focus");
    expect(windowCalls).toEqual(["plugin:window|unminimize", "plugin:window|set_focus"]);
  });
});
