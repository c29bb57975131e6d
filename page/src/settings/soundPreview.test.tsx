import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/client";
import { setShell } from "../shell";
import { installFakeShell, ok } from "../test/fakeShell";
import { AppearanceSection } from "./AppearanceSection";

const calls = vi.hoisted(() => [] as string[]);
vi.mock("../lounge/sounds/index", () => ({
  loungeSounds: {
    setVolume: (level: number) => calls.push(`volume ${level}`),
    selectSet: (set: string) => calls.push(`set ${set}`),
    play: (name: string) => calls.push(`play ${name}`),
  },
}));

function mount(volume: string) {
  const fake = installFakeShell((cmd) => {
    switch (cmd) {
      case "settings_get":
        return ok({ big_screen_sound_volume: volume, big_screen_sound_set: "wood" });
      case "session_get":
        return ok({ os: "linux", game_mode: false, big_picture: false });
      default:
        return ok(null);
    }
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <AppearanceSection />
    </QueryClientProvider>,
  );
  return fake;
}

afterEach(() => {
  cleanup();
  setShell(null);
  calls.length = 0;
});

const choose = async (label: string) => {
  const group = await screen.findByRole("radiogroup", { name: "Lounge sound style" });
  fireEvent.click(within(group).getByLabelText(label));
};

describe("sound style preview", () => {
  it("choosing a style writes it and plays its open sound at the chosen volume", async () => {
    const fake = mount("30");
    await screen.findByRole("radio", { name: "30%", checked: true });
    await choose("Glass");
    await waitFor(() => expect(calls).toEqual(["volume 0.3", "set glass", "play open"]));
    expect(fake.calls.find((c) => c.cmd === "settings_set")?.args).toEqual({ key: "big_screen_sound_set", value: "glass" });
  });

  it("with sounds off the style is written without a preview", async () => {
    const fake = mount("0");
    await screen.findByRole("radio", { name: "Off", checked: true });
    await choose("Air");
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "settings_set")).toBe(true));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toEqual([]);
  });
});
