import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/client";
import { setShell } from "../shell";
import { installFakeShell, ok } from "../test/fakeShell";
import { COLOUR_SETTLE_MS, lightingColourOf, useLightingColour, type ColourInputs } from "./colour";

afterEach(() => {
  cleanup();
  setShell(null);
  vi.useRealTimers();
});

describe("lightingColourOf", () => {
  const base: ColourInputs = {
    enabled: true,
    appId: 5,
    theme: { status: "success", data: null },
    palette: { status: "success", data: [] },
    defaultTheme: null,
  };
  it.each<[string, Partial<ColourInputs>, ReturnType<typeof lightingColourOf>]>([
    ["lighting unavailable", { enabled: false, theme: { status: "success", data: { colors: ["#ff0000"] } } }, { keep: false, colour: null }],
    ["no game settled", { appId: null }, { keep: true }],
    ["a Battle.net game", { appId: -42 }, { keep: true }],
    ["the theme pending", { theme: { status: "pending" } }, { keep: true }],
    ["the theme failing", { theme: { status: "error" } }, { keep: false, colour: null }],
    ["its own theme", { theme: { status: "success", data: { colors: ["#112233", "#445566"] } } }, { keep: false, colour: "#112233" }],
    ["the palette pending", { palette: { status: "pending" } }, { keep: true }],
    ["the palette failing", { palette: { status: "error" } }, { keep: false, colour: null }],
    ["its palette", { palette: { status: "success", data: ["#abcdef"] } }, { keep: false, colour: "#abcdef" }],
    ["the default theme", { defaultTheme: { colors: ["#7c3aed"] } }, { keep: false, colour: "#7c3aed" }],
    ["the palette before the default theme", { palette: { status: "success", data: ["#abcdef"] }, defaultTheme: { colors: ["#7c3aed"] } }, { keep: false, colour: "#abcdef" }],
    ["nothing at all", {}, { keep: false, colour: null }],
    ["a malformed colour", { theme: { status: "success", data: { colors: ["red;x"] } } }, { keep: false, colour: null }],
  ])("%s", (_name, change, expected) => {
    expect(lightingColourOf({ ...base, ...change })).toEqual(expected);
  });
});

function Probe({ appId }: { appId: number | null }) {
  return <span data-testid="colour">{useLightingColour(true, appId, null) ?? "none"}</span>;
}

describe("useLightingColour", () => {
  it("asks only for a game the focus rested on, and keeps its colour over a Battle.net game", async () => {
    vi.useFakeTimers();
    const fake = installFakeShell((cmd, args) =>
      cmd === "lighting_theme_get" ? ok({ effect: "static", colors: [args.appId === 1 ? "#111111" : "#222222"], brightness: 100 }) : ok(null),
    );
    const qc = createQueryClient();
    const view = (id: number | null) => (
      <QueryClientProvider client={qc}>
        <Probe appId={id} />
      </QueryClientProvider>
    );
    const { rerender, getByTestId } = render(view(1));
    await act(async () => vi.advanceTimersByTimeAsync(COLOUR_SETTLE_MS - 50));
    rerender(view(2));
    await act(async () => vi.advanceTimersByTimeAsync(COLOUR_SETTLE_MS));
    // The answer travels through a few promise turns.
    for (let i = 0; i < 5; i++) await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(getByTestId("colour").textContent).toBe("#222222");
    // Game 1 was passed over before it settled.
    expect(fake.calls.filter((c) => c.cmd === "lighting_theme_get").map((c) => c.args.appId)).toEqual([2]);
    rerender(view(-7));
    await act(async () => vi.advanceTimersByTimeAsync(COLOUR_SETTLE_MS * 2));
    expect(getByTestId("colour").textContent).toBe("#222222");
  });
});
