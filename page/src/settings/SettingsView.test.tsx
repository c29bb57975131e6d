import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/client";
import { keys } from "../api/keys";
import { setShell } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { SettingsView } from "./SettingsView";

let account: Record<string, unknown> = {};
let settings: Record<string, unknown> = {};

function mount() {
  const qc = createQueryClient();
  const fake = installFakeShell((cmd, args) => {
    switch (cmd) {
      case "account_status":
        return ok(account);
      case "settings_get":
        return ok(settings);
      case "settings_set":
        return args.key === "theme_accent" ? fail("db_error") : ok();
      case "session_get":
        return ok({ os: "linux", game_mode: false, big_picture: false });
      case "api_key_status":
        return ok({ present: true });
      case "account_sign_in_start":
        return fail("network_error");
      case "api_key_set":
        return ok(args.key === "GOOD" ? { valid: true } : { valid: false, error: String(args.key) });
      default:
        return ok(null);
    }
  });
  render(
    <QueryClientProvider client={qc}>
      <SettingsView onClose={() => {}} />
    </QueryClientProvider>,
  );
  return { qc, fake };
}

afterEach(() => {
  cleanup();
  setShell(null);
});

const base = { signedIn: true, steamId: "7656", deviceName: "Den", enabledFeatures: ["lighting"] };

describe("settings view", () => {
  it("leaves the lighting section for Account when the feature goes away", async () => {
    account = base;
    const { qc } = mount();
    fireEvent.click(await screen.findByRole("tab", { name: "Lighting" }));
    expect(screen.getByRole("tab", { name: "Lighting" }).getAttribute("aria-selected")).toBe("true");
    act(() => qc.setQueryData(keys.accountStatus(), { ...base, enabledFeatures: [] }));
    await waitFor(() => expect(screen.queryByRole("tab", { name: "Lighting" })).toBeNull());
    expect(screen.getByRole("tab", { name: "Account" }).getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    [["lighting", "cloud"], "live", "Game lighting, cloud", true],
    [["lighting"], "beta", "Game lighting", false],
    [[], "live", "None", false],
  ])("features %o on %s read %s; beta line %s", async (features, channel, text, line) => {
    account = { ...base, features, channel };
    mount();
    await screen.findByText(text);
    expect(screen.queryByText("Beta features are off in this build.") != null).toBe(line);
  });

  it("a failed code request says the service can't be reached", async () => {
    account = { signedIn: false, enabledFeatures: [] };
    mount();
    const button = await screen.findByRole("button", { name: "Sign in" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    await screen.findByText("Couldn't reach hestmoor.dev. Try again in a moment.");
  });

  it("a failed accent write flips the swatch back", async () => {
    account = { signedIn: false, enabledFeatures: [] };
    settings = { theme_accent: "sky", theme_background: "default" };
    mount();
    fireEvent.click(await screen.findByRole("tab", { name: "Appearance" }));
    const rose = await screen.findByRole("button", { name: "Rose" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Sky" }).getAttribute("aria-pressed")).toBe("true"));
    fireEvent.click(rose);
    await waitFor(() => expect(screen.getByRole("button", { name: "Sky" }).getAttribute("aria-pressed")).toBe("true"));
    expect(screen.queryByText(/Overlay darkness/)).toBeNull();
    expect(screen.getByRole("button", { name: "Upload image" })).toBeTruthy();
  });

  it("shows the slider and Replace image for a custom background, capped at 70 %", async () => {
    account = { signedIn: false, enabledFeatures: [] };
    settings = { theme_background: "custom:abc.png", theme_background_overlay_opacity: 0.9 };
    mount();
    fireEvent.click(await screen.findByRole("tab", { name: "Appearance" }));
    await screen.findByText("Overlay darkness (70%)");
    expect(screen.getByRole("button", { name: "Replace image" })).toBeTruthy();
    expect(screen.queryByRole("radiogroup", { name: "Game shelf style" })).toBeNull();
  });

  it.each([
    ["invalid_api_key", "Steam rejected that key. Your previous key is still active."],
    ["key_store_error", "Could not save the key to your system keychain."],
    ["odd_code", "Error: odd_code"],
  ])("a key answered %s shows %s and keeps the form", async (code, message) => {
    account = { signedIn: false, enabledFeatures: [] };
    const { fake } = mount();
    fireEvent.click(await screen.findByRole("button", { name: "Replace API key" }));
    const field = screen.getByPlaceholderText("Paste new Steam Web API key");
    expect((screen.getByRole("button", { name: "Save key" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: code } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByText(message);
    expect(fake.calls.find((c) => c.cmd === "api_key_set")?.args).toEqual({ key: code });
    expect(screen.getByPlaceholderText("Paste new Steam Web API key")).toBeTruthy();
  });

  it("an accepted key closes and empties the form", async () => {
    account = { signedIn: false, enabledFeatures: [] };
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Replace API key" }));
    fireEvent.change(screen.getByPlaceholderText("Paste new Steam Web API key"), { target: { value: "GOOD" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByRole("button", { name: "Replace API key" });
    expect(screen.queryByPlaceholderText("Paste new Steam Web API key")).toBeNull();
  });
});
