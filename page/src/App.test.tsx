import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { setShell, type Args, type Reply } from "./shell";
import { createQueryClient } from "./api/client";
import { AppRoot } from "./App";
import { fail, installFakeShell, ok, quietFrameReply } from "./test/fakeShell";
import { loungeStore } from "./state/lounge";

const USER = { steam_id: "7656", persona_name: "Ada", avatar_url: "", game_details_private: false, created_at: 1 };

interface World {
  keyPresent: boolean;
  user: typeof USER | null;
  onboarded: boolean;
  override?: (cmd: string, args: Args) => Reply | undefined;
}

// A back end holding a little state, answering the commands the frame calls.
function backEnd(world: World) {
  return installFakeShell((cmd, args) => {
    const o = world.override?.(cmd, args);
    if (o) return o;
    switch (cmd) {
      case "api_key_status":
        return ok({ present: world.keyPresent });
      case "auth_get_current_user":
        return ok(world.user);
      case "settings_get":
        return ok({ onboarding_completed: world.onboarded, theme_accent: "sky", home_active_tab: "library" });
      case "settings_set":
        if (args.key === "onboarding_completed") world.onboarded = args.value === "1";
        return ok();
      default:
        return quietFrameReply(cmd);
    }
  });
}

function mount() {
  const qc = createQueryClient();
  return render(
    <QueryClientProvider client={qc}>
      <AppRoot />
    </QueryClientProvider>,
  );
}

afterEach(() => {
  cleanup();
  setShell(null);
  loungeStore.setState({ active: false, runningAppId: null });
});

describe("first-run key screen", () => {
  it.each([
    ["a rejected key", ok({ valid: false, error: "invalid_api_key" }), "Steam rejected that key. Double-check you copied the entire string."],
    ["an answer without a code", ok({ valid: false, error: null }), "Error: unknown_error"],
    ["a code the table lacks", ok({ valid: false, error: "not_found" }), "Error: not_found"],
    ["a failing call", fail("boom"), "Unexpected error: boom"],
  ])("%s", async (_name, answer, message) => {
    const { calls } = backEnd({ keyPresent: false, user: null, onboarded: false, override: (cmd) => (cmd === "api_key_set" ? answer : undefined) });
    mount();
    const field = await screen.findByPlaceholderText("Paste your Steam Web API key");
    const submit = screen.getByRole("button", { name: "Validate & save" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(submit).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: " ABC123 " } });
    fireEvent.click(submit);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(calls.find((c) => c.cmd === "api_key_set")?.args).toEqual({ key: " ABC123 " });
  });

  it("a valid key moves on to sign-in", async () => {
    const world: World = { keyPresent: false, user: null, onboarded: false };
    world.override = (cmd) => {
      if (cmd !== "api_key_set") return undefined;
      world.keyPresent = true;
      return ok({ valid: true, error: null });
    };
    backEnd(world);
    mount();
    fireEvent.change(await screen.findByPlaceholderText("Paste your Steam Web API key"), { target: { value: "K" } });
    fireEvent.submit(screen.getByPlaceholderText("Paste your Steam Web API key"));
    expect(await screen.findByRole("button", { name: "Sign in with Steam" })).toBeTruthy();
  });
});

describe("sign-in screen", () => {
  it("shows the remembered error until a sign-in succeeds", async () => {
    const world: World = { keyPresent: true, user: null, onboarded: true };
    const { emit } = backEnd(world);
    mount();
    await screen.findByRole("button", { name: "Sign in with Steam" });
    act(() => emit("auth://error", "timeout"));
    expect(await screen.findByText("Sign-in failed (timeout). Please try again.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Steam" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Sign in with Steam" })).toHaveProperty("disabled", false));
    expect(screen.getByText("Sign-in failed (timeout). Please try again.")).toBeTruthy();
    world.user = USER;
    act(() => emit("auth://signed-in"));
    // Onboarding was completed before: straight to the frame.
    expect(await screen.findByRole("button", { name: "Lounge" })).toBeTruthy();
  });
});

describe("consent screen", () => {
  it.each([
    ["sharing", "Share install sizes", ok(), false],
    ["no thanks while the opt-out fails", "No thanks", fail("network_error"), true],
  ])("%s reaches the frame", async (_name, button, answer, optOut) => {
    const world: World = { keyPresent: true, user: USER, onboarded: false };
    world.override = (cmd) => (cmd === "installation_sizes_opt_out" ? answer : undefined);
    const { calls } = backEnd(world);
    mount();
    fireEvent.click(await screen.findByRole("button", { name: button }));
    expect(await screen.findByRole("button", { name: "Lounge" })).toBeTruthy();
    expect(calls.find((c) => c.cmd === "installation_sizes_opt_out")?.args).toEqual({ optOut });
    expect(calls.find((c) => c.cmd === "settings_set")?.args).toEqual({ key: "onboarding_completed", value: "1" });
  });

  it("names what is really sent: the operating system this runs on", async () => {
    backEnd({ keyPresent: true, user: USER, onboarded: false });
    mount();
    await screen.findByRole("button", { name: "No thanks" });
    const text = document.body.textContent ?? "";
    expect(text).toContain("your operating system (Linux or Windows)");
    expect(text).not.toContain("macOS");
  });

  it("a failing completion write brings the question back", async () => {
    const world: World = { keyPresent: true, user: USER, onboarded: false };
    world.override = (cmd) => (cmd === "settings_set" ? fail("db_error") : undefined);
    backEnd(world);
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "No thanks" })).toHaveProperty("disabled", false));
    expect(screen.queryByRole("button", { name: "Lounge" })).toBeNull();
  });
});

describe("frame", () => {
  it("F11 toggles the Lounge, also from the search field; the PS button follows was_in_front", async () => {
    const { emit, calls } = backEnd({ keyPresent: true, user: USER, onboarded: true });
    mount();
    const search = await screen.findByRole("searchbox", { name: "Search library" });
    fireEvent.keyDown(search, { key: "F11" });
    expect(loungeStore.getState().active).toBe(true);
    await waitFor(() =>
      expect(calls.some((c) => c.cmd === "plugin:window|set_fullscreen" && c.args.value === true)).toBe(true),
    );
    fireEvent.keyDown(document.body, { key: "F11" });
    expect(loungeStore.getState().active).toBe(false);
    // Held down: the repeats change nothing.
    fireEvent.keyDown(document.body, { key: "F11" });
    for (let i = 0; i < 5; i++) fireEvent.keyDown(document.body, { key: "F11", repeat: true });
    expect(loungeStore.getState().active).toBe(true);
    fireEvent.keyDown(document.body, { key: "F11" });
    expect(loungeStore.getState().active).toBe(false);

    act(() => emit("ps-button-pressed", { was_in_front: true }));
    expect(loungeStore.getState().active).toBe(true);
    act(() => emit("ps-button-pressed", { was_in_front: false }));
    expect(loungeStore.getState().active).toBe(true);
    act(() => emit("ps-button-pressed", { was_in_front: true }));
    expect(loungeStore.getState().active).toBe(false);
  });

  it("overlays hide the search box and the tabs and keep the active tab", async () => {
    backEnd({ keyPresent: true, user: USER, onboarded: true });
    mount();
    await screen.findByRole("tab", { name: "Library", selected: true });
    fireEvent.click(screen.getByRole("button", { name: "Updates" }));
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(screen.queryByRole("searchbox")).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(await screen.findByRole("tab", { name: "Library", selected: true })).toBeTruthy();
  });

  it("the updates button counts pending updates", async () => {
    backEnd({
      keyPresent: true,
      user: USER,
      onboarded: true,
      override: (cmd) =>
        cmd === "installed_games_get"
          ? ok([
              { app_id: 1, name: "A", state_flags: 6, fully_installed: true, size_bytes: 1 },
              { app_id: 2, name: "B", state_flags: 4, fully_installed: true, size_bytes: 1 },
              { app_id: 3, name: "C", state_flags: 2, fully_installed: false, size_bytes: 1 },
            ])
          : cmd === "battlenet_games_get"
            ? ok([{ uid: "wow", name: "W", update_pending: true, last_played: null, cover_url: null, multiplayer: true }])
            : undefined,
    });
    mount();
    const button = await screen.findByRole("button", { name: "Updates, 2 pending" });
    expect(button.getAttribute("title")).toBe("Updates (2 pending)");
  });

  it.each([
    ["lighting feature and lighting on", ["lighting"], true, true],
    ["lighting on without the feature", [], true, false],
    ["the feature with lighting off", ["lighting"], false, false],
  ])("screen sync button: %s", async (_name, features, lightingOn, shown) => {
    backEnd({
      keyPresent: true,
      user: USER,
      onboarded: true,
      override: (cmd) =>
        cmd === "account_status"
          ? ok({ signedIn: true, enabledFeatures: features })
          : cmd === "settings_get"
            ? ok({ onboarding_completed: true, lighting_enabled: lightingOn, lighting_sync_all: true })
            : undefined,
    });
    mount();
    await screen.findByRole("button", { name: "Lounge" });
    await waitFor(() =>
      expect(screen.queryByRole("button", { name: "Sync lights to the screen" }) !== null).toBe(shown),
    );
    if (shown) {
      const b = screen.getByRole("button", { name: "Sync lights to the screen" });
      expect(b.getAttribute("title")).toBe("Screen sync on: every game follows the screen");
      expect(b.getAttribute("aria-pressed")).toBe("true");
    }
  });
});
