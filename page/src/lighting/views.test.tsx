import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { createQueryClient } from "../api/client";
import type { LightingTheme } from "../api/types";
import { setShell, type Args, type Reply } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { CALIBRATE_REPEAT_MS } from "./calibrateRepeat";
import GameLightingCard from "./GameLightingCard";
import LightingSection from "./LightingSection";
import type { Discovery } from "./model";
import { ThemeEditor } from "./ThemeEditor";

afterEach(() => {
  cleanup();
  setShell(null);
  vi.useRealTimers();
});

const SETTINGS = {
  lighting_enabled: true,
  lighting_sources: ["icue", "aura", "chroma", "govee", "dualsense"],
  lighting_default_theme: null,
  lighting_trigger: "launch",
  lighting_sync_vividness: "balanced",
  lighting_sync_capture: "gpu",
  lighting_sync_all: false,
  lighting_board_rest: null,
  lighting_govee_lights: null,
  lighting_govee_color: "game",
};

const DISCOVERY: Discovery = {
  supported: true,
  sources: [
    { source: "icue", status: { state: "connected" }, devices: [{ id: "fans", name: "Commander <b>Core</b>", fans: [1, 2, 3] }] },
    { source: "aura", status: { state: "connected" }, devices: [{ id: "board", name: "Board", fans: [] }] },
    { source: "chroma", status: { state: "connected" }, devices: [] },
    {
      source: "govee",
      status: { state: "connected" },
      devices: [
        { id: "g1", name: "Desk bar", fans: [] },
        { id: "g2", name: "Shelf lamp", fans: [] },
      ],
    },
    { source: "dualsense", status: { state: "not_installed" }, devices: [] },
  ],
  govee_groups: [
    { name: "Den", members: ["g1", "g2", "gone"] },
    { name: "Elsewhere", members: ["gone"] },
  ],
  govee_lan: ["g1"],
  govee_key: false,
};

function mount(answers: Partial<Record<string, (args: Args) => Reply | Promise<Reply>>> = {}, settings: Record<string, unknown> = {}) {
  const record = { ...SETTINGS, ...settings };
  const fake = installFakeShell((cmd, args) => {
    const own = answers[cmd];
    if (own) return own(args);
    switch (cmd) {
      case "settings_get":
        return ok(record);
      case "lighting_discover":
        return ok(DISCOVERY);
      case "lighting_status":
        return ok({ active: null, sources: [], problems: [{ source: "chroma", reason: "chroma_apps_off" }] });
      case "lighting_calibration_get":
        return ok([]);
      default:
        return ok(null);
    }
  });
  const qc = createQueryClient();
  render(
    <QueryClientProvider client={qc}>
      <LightingSection />
    </QueryClientProvider>,
  );
  const writes = () => fake.calls.filter((c) => c.cmd === "settings_set").map((c) => [c.args.key, c.args.value]);
  return { fake, qc, writes };
}

const row = (source: string) => document.querySelector(`[data-source="${source}"]`) as HTMLElement;

describe("lighting section", () => {
  it("lists the sources with their states, device lines and notes, the outside names as text", async () => {
    mount();
    await screen.findByRole("list", { name: "Lighting sources" });
    expect(within(row("icue")).getByText("Commander <b>Core</b> (3 fans)")).toBeTruthy();
    expect(row("icue").querySelector("b")).toBeNull();
    // A live problem wins over the discovery's state.
    await waitFor(() => expect(within(row("chroma")).getByText("Needs attention")).toBeTruthy());
    expect(within(row("chroma")).getByText(/Chroma Apps is turned off in Synapse/)).toBeTruthy();
    expect(within(row("aura")).getByText(/While iCUE is running/)).toBeTruthy();
    const pad = within(row("dualsense")).getByRole("checkbox", { name: "DualSense lightbar" }) as HTMLInputElement;
    expect(pad.disabled && pad.checked).toBe(true);
    expect(within(row("dualsense")).getByText("Not found")).toBeTruthy();
  });

  it("ticks sources into the list and out of it", async () => {
    const { writes } = mount({}, { lighting_sources: ["icue"] });
    fireEvent.click(await screen.findByRole("checkbox", { name: "Razer Chroma" }));
    await waitFor(() => expect(writes()).toEqual([["lighting_sources", '["icue","chroma"]']]));
    fireEvent.click(screen.getByRole("checkbox", { name: "Corsair iCUE" }));
    await waitFor(() => expect(writes()[1]).toEqual(["lighting_sources", '["chroma"]']));
  });

  it("shows the LAN lights as selected until the first change writes an explicit list; a group takes its present members", async () => {
    const { writes } = mount();
    const den = await screen.findByRole("button", { name: "Den (2)" });
    expect(screen.queryByRole("button", { name: /Elsewhere/ })).toBeNull();
    expect(den.getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByRole("checkbox", { name: "Desk bar" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("checkbox", { name: "Shelf lamp" }) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(den);
    await waitFor(() => expect(writes()).toEqual([["lighting_govee_lights", '["g1","g2"]']]));
    expect(screen.getByRole("button", { name: "Den (2)" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Den (2)" }));
    await waitFor(() => expect(writes()[1]).toEqual(["lighting_govee_lights", "[]"]));
  });

  it("the motherboard row writes #1e3a8a the first time Colour is chosen, and an empty text for Off", async () => {
    const { writes } = mount();
    fireEvent.click(await screen.findByRole("radio", { name: "Colour" }));
    await waitFor(() => expect(writes()).toEqual([["lighting_board_rest", "#1e3a8a"]]));
    fireEvent.change(screen.getByLabelText("Motherboard colour between games"), { target: { value: "#00ff00" } });
    fireEvent.click(screen.getByRole("radio", { name: "Off" }));
    await waitFor(() => expect(writes().slice(1)).toEqual([["lighting_board_rest", "#00ff00"], ["lighting_board_rest", ""]]));
  });

  it("without an ASUS board there is no motherboard row", async () => {
    mount({ lighting_discover: () => ok({ ...DISCOVERY, sources: DISCOVERY.sources.filter((s) => s.source !== "aura") }) });
    await screen.findByRole("list", { name: "Lighting sources" });
    expect(screen.queryByText("Motherboard between games")).toBeNull();
  });

  it("saves the default theme's working copy only while it differs", async () => {
    const { writes } = mount();
    const use = await screen.findByRole("checkbox", { name: "Use a theme when no game is running" });
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.click(use);
    fireEvent.click(screen.getByRole("button", { name: "Breathing" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(writes()).toEqual([["lighting_default_theme", '{"effect":"breathing","colors":["#7c3aed"],"brightness":100}']]),
    );
    await waitFor(() => expect(screen.queryByRole("button", { name: "Save" })).toBeNull());
  });

  it("a failed discovery leaves the list empty with its code and Scan again", async () => {
    mount({ lighting_discover: () => fail("unknown_command") });
    await screen.findByText("Error: unknown_command", {}, { timeout: 4000 });
    expect(screen.queryByRole("list", { name: "Lighting sources" })).toBeNull();
    expect(screen.getByRole("button", { name: "Scan again" })).toHaveProperty("disabled", false);
  });

  it("off: only the switch, and nothing is asked of the lights", async () => {
    const { fake } = mount({}, { lighting_enabled: false });
    await screen.findByRole("checkbox", { name: "Enable game lighting" });
    expect(screen.queryByText("Lighting sources")).toBeNull();
    expect(fake.calls.some((c) => c.cmd === "lighting_discover" || c.cmd === "lighting_status")).toBe(false);
  });

  it("an unsupported system shows only that", async () => {
    mount({ lighting_discover: () => ok({ ...DISCOVERY, supported: false }) });
    await screen.findByText("Game lighting is available on Windows.");
    expect(screen.queryByRole("checkbox", { name: "Enable game lighting" })).toBeNull();
  });

  it("the status line names what is shown and where", async () => {
    mount({ lighting_status: () => ok({ active: "preview", sources: ["icue", "govee"], problems: [] }) });
    expect((await screen.findByRole("status")).textContent).toBe("Showing a preview on Corsair iCUE, Govee.");
  });
});

describe("Govee key form", () => {
  it("with a key stored, says so and forgets it", async () => {
    const { fake } = mount({ lighting_discover: () => ok({ ...DISCOVERY, govee_key: true }) });
    await screen.findByText("Saved. Lights without LAN Control and your Govee Home groups are listed below.");
    fireEvent.click(screen.getByRole("button", { name: "Forget key" }));
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "lighting_govee_key_set")?.args).toEqual({ key: null }));
  });

  it.each([
    ["govee_key_invalid", "Govee rejected that key."],
    ["key_store", "Couldn't save the key on this PC."],
    ["govee_cloud_unreachable", "Couldn't reach Govee's servers. Try again."],
    ["feature_off", "Couldn't reach Govee's servers. Try again."],
  ])("a refusal %s reads %s and keeps the key typed", async (code, text) => {
    mount({ lighting_govee_key_set: () => fail(code) });
    const field = (await screen.findByPlaceholderText("Paste your key")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(field.value).toBe("abc");
  });

  it("sends the trimmed key, says Checking… meanwhile, then empties the field and scans again", async () => {
    let release: (r: Reply) => void = () => {};
    const { fake } = mount({ lighting_govee_key_set: () => new Promise<Reply>((r) => (release = r)) });
    expect(
      await screen.findByText(
        "Optional. Reaches lights without LAN Control and your groups through Govee's servers. Get one in the Govee Home app under Profile → Settings → Apply for API Key.",
      ),
    ).toBeTruthy();
    const field = screen.getByPlaceholderText("Paste your key") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Save key" })).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "  k-1  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByRole("button", { name: "Checking…" });
    const discoveries = fake.calls.filter((c) => c.cmd === "lighting_discover").length;
    act(() => release(ok()));
    await waitFor(() => expect(field.value).toBe(""));
    expect(fake.calls.find((c) => c.cmd === "lighting_govee_key_set")?.args).toEqual({ key: "k-1" });
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "lighting_discover").length).toBe(discoveries + 1));
  });
});

describe("calibration wizard", () => {
  const calibrations = (calls: { cmd: string; args: Args }[]) =>
    calls.filter((c) => c.cmd === "lighting_calibrate").map((c) => c.args.view as { color: string; only: unknown } | null);

  it("sends the view at once, 30 s after each send and on every change, nothing while hidden, and null on close", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const { fake } = mount();
    const flush = () => act(async () => vi.advanceTimersByTimeAsync(20));
    const ready = () => (screen.queryByRole("button", { name: "Match colours" }) as HTMLButtonElement | null)?.disabled === false;
    for (let i = 0; i < 50 && !ready(); i++) await flush();
    fireEvent.click(screen.getByRole("button", { name: "Match colours" }));
    await flush();
    expect(calibrations(fake.calls)).toEqual([{ color: "#ff00ff", corrections: [], only: null }]);

    await act(async () => vi.advanceTimersByTimeAsync(CALIBRATE_REPEAT_MS - 100));
    expect(calibrations(fake.calls)).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(calibrations(fake.calls)).toHaveLength(2);

    // A change goes out at once; the next repeat is reckoned from it.
    fireEvent.click(screen.getByRole("button", { name: "White" }));
    await flush();
    expect(calibrations(fake.calls).at(-1)?.color).toBe("#ffffff");
    expect(screen.getByText(/Everything is showing white\. Then set green\./)).toBeTruthy();

    // Hidden: nothing goes out; shown again after the repeat fell due: at once.
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    document.dispatchEvent(new Event("visibilitychange"));
    await act(async () => vi.advanceTimersByTimeAsync(CALIBRATE_REPEAT_MS * 3));
    expect(calibrations(fake.calls)).toHaveLength(3);
    hidden.mockReturnValue(false);
    document.dispatchEvent(new Event("visibilitychange"));
    await flush();
    expect(calibrations(fake.calls)).toHaveLength(4);
    hidden.mockRestore();

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await flush();
    expect(calibrations(fake.calls).at(-1)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(CALIBRATE_REPEAT_MS * 2));
    expect(calibrations(fake.calls)).toHaveLength(5);
  });

  it("adjusts the selected fans from their device's gains, lights only them when asked, and saves", async () => {
    const { fake } = mount({
      lighting_calibration_get: () => ok([{ source: "icue", device_id: "fans", fan: 0, gain: [0.5, 1, 1] }]),
    });
    await screen.findByText(/1 saved correction\./);
    fireEvent.click(screen.getByRole("button", { name: "Match colours" }));
    expect(screen.getByText("Select a device or fan to adjust it.")).toBeTruthy();
    expect(screen.getByRole("slider", { name: "Red strength" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Commander <b>Core</b>, fan 2" }));
    const red = screen.getByRole("slider", { name: "Red strength" }) as HTMLInputElement;
    expect(red.value).toBe("50");
    // Reset on a fan without its own correction changes nothing.
    fireEvent.click(screen.getByRole("button", { name: "Reset selected" }));
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    fireEvent.change(screen.getByRole("slider", { name: "Green strength" }), { target: { value: "70" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Light only the selected ones" }));
    await waitFor(() =>
      expect(fake.calls.filter((c) => c.cmd === "lighting_calibrate").at(-1)?.args.view).toEqual({
        color: "#ff00ff",
        corrections: [
          { source: "icue", device_id: "fans", fan: 0, gain: [0.5, 1, 1] },
          { source: "icue", device_id: "fans", fan: 2, gain: [0.5, 0.7, 1] },
        ],
        only: [{ source: "icue", device_id: "fans", fan: 2 }],
      }),
    );
    expect(screen.getByRole("button", { name: "Discard and close" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Close" })).toBeTruthy());
    expect(fake.calls.find((c) => c.cmd === "lighting_calibration_set")?.args.corrections).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
  });

  it("a failed save says so and keeps the working copy", async () => {
    mount({ lighting_calibration_set: () => fail("db_error") });
    await screen.findByRole("button", { name: "Match colours" }, { timeout: 3000 });
    await waitFor(() => expect(screen.getByRole("button", { name: "Match colours" })).toHaveProperty("disabled", false));
    fireEvent.click(screen.getByRole("button", { name: "Match colours" }));
    fireEvent.click(screen.getByRole("button", { name: "Select Board" }));
    fireEvent.change(screen.getByRole("slider", { name: "Blue strength" }), { target: { value: "40" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save these corrections.");
    expect(screen.getByRole("button", { name: "Discard and close" })).toBeTruthy();
  });
});

function Editor({ start }: { start: LightingTheme }) {
  const [theme, setTheme] = useState(start);
  return <ThemeEditor value={theme} onChange={setTheme} />;
}

describe("theme editor", () => {
  function mountEditor(start: LightingTheme) {
    const fake = installFakeShell((cmd) => (cmd === "lighting_wallpaper_colors" ? ok(["#123456", "#abcdef"]) : ok({ active: null, sources: [], problems: [] })));
    render(
      <QueryClientProvider client={createQueryClient()}>
        <Editor start={start} />
      </QueryClientProvider>,
    );
    return fake;
  }

  it("three colours leave no Add colour; removing the second moves the third into Secondary", () => {
    mountEditor({ effect: "static", colors: ["#110000", "#002200", "#000033"], brightness: 60 });
    expect(screen.queryByRole("button", { name: "Add colour" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Remove colour" })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove colour" })[0] as HTMLElement);
    expect((screen.getByLabelText("Secondary colour") as HTMLInputElement).value).toBe("#000033");
    expect(screen.queryByLabelText("Accent colour")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add colour" }));
    expect((screen.getByLabelText("Accent colour") as HTMLInputElement).value).toBe("#ffffff");
    expect(screen.getByText("60%")).toBeTruthy();
  });

  it("Breathing after a vivid Sync drops the vividness; Sync again shows Use setting", () => {
    mountEditor({ effect: "sync", colors: ["#110000"], brightness: 100, vividness: "vivid" });
    expect(screen.getByRole("button", { name: "Vivid" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Breathing" }));
    expect(screen.queryByRole("group", { name: "Vividness" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sync to screen" }));
    expect(screen.getByRole("button", { name: "Use setting" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("wallpaper colours show with the first marked as shown, and preview sends the theme", async () => {
    const fake = mountEditor({ effect: "wallpaper", colors: ["#110000"], brightness: 100 });
    expect(await screen.findByRole("img", { name: "#123456 (shown)" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "#abcdef" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Preview for 10 seconds" }));
    await waitFor(() =>
      expect(fake.calls.find((c) => c.cmd === "lighting_preview")?.args).toEqual({
        theme: { effect: "wallpaper", colors: ["#110000"], brightness: 100 },
      }),
    );
  });
});

describe("game lighting card", () => {
  function mountCard(answers: Record<string, () => Reply | Promise<Reply>>, settings: Record<string, unknown> = {}, openEditor = false) {
    const fake = installFakeShell((cmd) => {
      const own = answers[cmd];
      if (own) return own();
      if (cmd === "settings_get") return ok({ ...SETTINGS, ...settings });
      if (cmd === "lighting_status") return ok({ active: null, sources: [], problems: [] });
      return ok(null);
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <GameLightingCard appId={10} openEditor={openEditor} />
      </QueryClientProvider>,
    );
    return fake;
  }
  const summary = () => (document.querySelector("[data-lighting-summary]") as HTMLElement | null)?.textContent;
  const pending = () => new Promise<Reply>(() => {});

  it.each<[string, Record<string, () => Reply | Promise<Reply>>, Record<string, unknown>, string]>([
    ["its own theme", { lighting_theme_get: () => ok({ effect: "cycle", colors: ["#112233"], brightness: 50 }) }, {}, "Colour cycle "],
    ["the palette loading", { lighting_auto_palette: pending }, {}, "Finding colours in the game's art…"],
    ["its palette", { lighting_auto_palette: () => ok(["#abcdef"]) }, {}, "Auto, from the game's art "],
    ["the default theme", {}, { lighting_default_theme: { effect: "static", colors: ["#010101"], brightness: 100 } }, "Uses the default theme"],
    ["nothing", {}, {}, "No theme: your lights stay as they are"],
  ])("summary with %s", async (_name, answers, settings, text) => {
    mountCard(answers, settings);
    await waitFor(() => expect(summary()).toBe(text));
  });

  it("is absent while lighting is off, and asks nothing", async () => {
    const fake = mountCard({}, { lighting_enabled: false });
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === "settings_get")).toBe(true));
    await act(async () => {});
    expect(screen.queryByRole("region", { name: "Game lighting" })).toBeNull();
    expect(fake.calls.some((c) => c.cmd.startsWith("lighting_"))).toBe(false);
  });

  it("opened at once, waits for the palette; a failed save says so and keeps the editor", async () => {
    let palette: (r: Reply) => void = () => {};
    mountCard(
      { lighting_auto_palette: () => new Promise<Reply>((r) => (palette = r)), lighting_theme_set: () => fail("db_error") },
      {},
      true,
    );
    await screen.findByText("Finding colours in the game's art…");
    expect(document.querySelector("[data-theme-editor]")).toBeNull();
    act(() => palette(ok(["#ff8800", "#0088ff"])));
    expect(((await screen.findByLabelText("Secondary colour")) as HTMLInputElement).value).toBe("#0088ff");
    expect(screen.queryByRole("button", { name: "Use Auto colours" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save this theme.");
    expect(document.querySelector("[data-theme-editor]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.querySelector("[data-theme-editor]")).toBeNull();
  });
});
