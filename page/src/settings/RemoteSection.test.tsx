import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/client";
import { keys } from "../api/keys";
import { setShell, type Args, type Reply } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import RemoteSection from "./RemoteSection";
import type { PairedDevice, RemoteStatus } from "./remoteText";

// A loaded machine can take more than the default second to show the first
// answers.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  setShell(null);
  vi.useRealTimers();
});

const ON: RemoteStatus = { enabled: true, running: true, port: 47630, addresses: ["192.168.1.20"], connected: 1, error: null };

// The section against a back end whose status and device list the test
// changes as it goes.
function mount(
  answers: Partial<Record<string, (args: Args) => Reply | Promise<Reply>>> = {},
  first: { status?: RemoteStatus; devices?: PairedDevice[] } = {},
) {
  const state = { status: first.status ?? { ...ON }, devices: first.devices ?? [] };
  const fake = installFakeShell((cmd, args) => {
    const own = answers[cmd];
    if (own) return own(args);
    switch (cmd) {
      case "remote_status":
        return ok(state.status);
      case "remote_devices_list":
        return ok(state.devices);
      case "settings_get":
        return ok({ remote_achievements: true });
      case "remote_pair_start":
        return ok({ url: "qmremote://pair?code=abc", expiresIn: 300 });
      default:
        return ok(null);
    }
  });
  const qc = createQueryClient();
  render(
    <QueryClientProvider client={qc}>
      <RemoteSection />
    </QueryClientProvider>,
  );
  const refetch = () => act(() => qc.invalidateQueries({ queryKey: ["remote"] }));
  const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd);
  return { state, qc, refetch, sent };
}

const device = (id: string, name: string, platform: string): PairedDevice => ({ id, name, platform, pairedAt: 1, lastSeenAt: null });

describe("remote section", () => {
  it("a TV added by a send leaves the phone's code open; the new phone ends it", async () => {
    const r = mount(
      { remote_tvs_find: () => ok([{ ip: "10.0.0.9", name: "Den TV", model: "Roku Ultra", hasChannel: true }]) },
      { devices: [device("old", "Old phone", "android")] },
    );
    fireEvent.click(await screen.findByRole("button", { name: "Pair a phone" }));
    await screen.findByText("Open Quillmarsh Remote on your phone and scan this code.");
    fireEvent.click(screen.getByRole("button", { name: "Find TVs" }));
    fireEvent.click(await screen.findByRole("button", { name: "Send to Den TV" }));
    await screen.findByText("Sent to Den TV.");
    r.state.devices = [...r.state.devices, device("tv", "Den TV", "roku")];
    await r.refetch();
    await screen.findByText("Roku TV · last seen never");
    expect(screen.getByText("Open Quillmarsh Remote on your phone and scan this code.")).toBeTruthy();
    expect(screen.queryByText("Paired Den TV.")).toBeNull();
    r.state.devices = [...r.state.devices, device("new", "Ada's <b>phone</b>", "ios")];
    await r.refetch();
    await screen.findByText("Paired Ada's <b>phone</b>.");
    expect(screen.queryByText("Open Quillmarsh Remote on your phone and scan this code.")).toBeNull();
    expect(document.querySelector("b")).toBeNull();
    expect(r.sent("remote_pair_cancel")).toHaveLength(0);
  });

  it("counts down from the code's arrival, so throttled timers never show an expired code", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Pair a phone" }));
    await screen.findByText("Works for one phone. Expires in 5:00.");
    // Five minutes pass with only one timer firing.
    act(() => vi.setSystemTime(Date.now() + 300_000));
    act(() => vi.advanceTimersByTime(1000));
    await screen.findByText("That code expired.");
    expect(screen.queryByRole("img", { name: "QR code for pairing a phone" })).toBeNull();
  });

  it("drops an open code when the service stops, and the status decides what shows", async () => {
    const r = mount();
    fireEvent.click(await screen.findByRole("button", { name: "Pair a phone" }));
    await screen.findByText("Open Quillmarsh Remote on your phone and scan this code.");
    r.state.status = { ...ON, running: false, error: "Couldn't bind <port>" };
    await r.refetch();
    await screen.findByText("Couldn't bind <port>");
    expect(screen.queryByText(/scan this code/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Find TVs" })).toBeNull();
    expect((screen.getByRole("checkbox", { name: "Allow Quillmarsh Remote" }) as HTMLInputElement).checked).toBe(true);
    r.state.status = { ...ON };
    await r.refetch();
    await screen.findByRole("button", { name: "Pair a phone" });
    expect(screen.queryByText(/scan this code/)).toBeNull();
  });

  it("shows a failed start without an error text, and a failed pairing", async () => {
    const r = mount(
      { remote_set_enabled: () => fail("io_error"), remote_pair_start: () => fail("remote_busy") },
      { status: { ...ON, enabled: false, running: false } },
    );
    fireEvent.click(await screen.findByRole("checkbox", { name: "Allow Quillmarsh Remote" }));
    await screen.findByText("Couldn't start Quillmarsh Remote.");
    r.state.status = { ...ON };
    await r.refetch();
    fireEvent.click(await screen.findByRole("button", { name: "Pair a phone" }));
    await screen.findByText("Couldn't start pairing. Try turning Quillmarsh Remote off and on.");
    await waitFor(() => expect(r.qc.getQueryState(keys.remoteStatus())?.fetchStatus).toBe("idle"));
  });

  it("lists paired devices while off and removes one", async () => {
    const r = mount(
      {},
      {
        status: { ...ON, enabled: false, running: false, port: null },
        devices: [device("a", "Kitchen <i>TV</i>", "roku"), { ...device("b", "Pixel", "android"), lastSeenAt: Math.floor(Date.now() / 1000) + 500 }],
      },
    );
    const list = await screen.findByRole("list", { name: "Paired phones and TVs" });
    expect(within(list).getByText("Kitchen <i>TV</i>")).toBeTruthy();
    expect(within(list).getByText("Android · last seen just now")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Pair a phone" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remove Pixel" }));
    await waitFor(() => expect(r.sent("remote_device_remove").map((c) => c.args)).toEqual([{ id: "b" }]));
  });
});
