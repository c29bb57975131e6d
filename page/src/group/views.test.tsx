import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../api/client";
import { keys } from "../api/keys";
import type { Reply } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { FriendsPlayingSection } from "./FriendsPlaying";

afterEach(cleanup);

const RESULT = {
  games: [],
  friend_count: 3,
  hidden_friends: { count: 0, names: [] },
  failed_friends: 2,
  fetched_at: Math.floor(Date.now() / 1000) - 95 * 60,
};

function mount(node: ReactNode, seed?: unknown) {
  const qc = createQueryClient();
  if (seed !== undefined) qc.setQueryData(keys.friendsPlaying("group"), seed);
  return render(<QueryClientProvider client={qc}>{node}</QueryClientProvider>);
}

const answer =
  (playing: Reply) =>
  (cmd: string): Reply => {
    if (cmd === "settings_get") return ok({ friends_playing_scope: "group", friends_playing_library_collapsed: false });
    if (cmd === "friends_playing_get") return playing;
    if (cmd === "friends_playing_presence") return ok([]);
    return ok(null);
  };

describe("friends-playing section states", () => {
  it("a failed refresh over an older result gives its age and a retry; failed friends are counted", async () => {
    installFakeShell(answer(fail("network_error")));
    const qc = createQueryClient();
    qc.setQueryData(keys.friendsPlaying("group"), RESULT);
    await qc.invalidateQueries({ queryKey: keys.friendsPlaying("group") }).catch(() => {});
    render(
      <QueryClientProvider client={qc}>
        <FriendsPlayingSection form="full" />
      </QueryClientProvider>,
    );
    await screen.findByText(/Couldn't refresh; showing results from 2h ago\./, {}, { timeout: 5000 });
    expect(screen.getByText(/Couldn't load 2 friends/)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Retry" })).toHaveLength(2);
    expect(screen.getByText("None of your friends have played an online multiplayer game in the last 2 weeks.")).toBeTruthy();
  });

  it("without any result a failure says so", async () => {
    installFakeShell(answer(fail("network_error")));
    mount(<FriendsPlayingSection form="full" />);
    await screen.findByText(/Couldn’t load friends’ games\./, {}, { timeout: 5000 });
  });

  it.each([
    ["no friends at all", ok({ ...RESULT, friend_count: 0 }), "full"],
    ["the compact form on a failure", fail("network_error"), "compact"],
    ["the compact form without games", ok(RESULT), "compact"],
  ] as const)("shows nothing: %s", async (_n, reply, form) => {
    const shell = installFakeShell(answer(reply));
    const { container } = mount(<FriendsPlayingSection form={form} />);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "friends_playing_get")).toBe(true));
    await waitFor(() => expect(container.querySelector("[role=status]")).toBeNull(), { timeout: 5000 });
    expect(container.textContent).toBe("");
  });
});
