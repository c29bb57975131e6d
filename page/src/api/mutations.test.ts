import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver, QueryClient, type QueryKey, type UseMutationOptions } from "@tanstack/react-query";
import { setShell } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { createQueryClient } from "./client";
import { onRemoteChanged } from "./events";
import { keys } from "./keys";
import * as m from "./mutations";

// Every entry the tables below look at, seeded with data before each run.
const SEEDED: QueryKey[] = [
  ["settings"],
  ["settings", "background-url"],
  ["auth", "api-key-status"],
  ["auth", "current-user"],
  ["account", "status"],
  ["crowdsource", "status"],
  ["speed", "latest"],
  ["library"],
  ["library", "installed"],
  ["library", "battlenet"],
  ["metadata", "bundle", 10],
  ["metadata", "bundle", 10, 20],
  ["price", 10],
  ["price", 20],
  ["steamDirect", "status"],
  ["steamDirect", "downloads"],
  ["friends-playing", "group"],
  ["friends-playing", "group", "presence"],
  ["friends-playing", "friends"],
  ["group", "members"],
  ["group", "playing"],
  ["group", "friends"],
  ["group", "shared"],
  ["polls"],
  ["polls", "p1"],
  ["lighting", "discovery"],
  ["lighting", "status"],
  ["lighting", "theme", 5],
  ["lighting", "theme", 6],
  ["remote", "status"],
  ["remote", "devices"],
  ["machines"],
];

function seededClient(): QueryClient {
  const qc = createQueryClient();
  for (const key of SEEDED) qc.setQueryData(key, { seeded: key });
  return qc;
}

const invalidated = (qc: QueryClient) =>
  SEEDED.filter((key) => qc.getQueryState(key)?.isInvalidated).map((key) => JSON.stringify(key));

async function run<TData, TVars>(
  qc: QueryClient,
  factory: (qc: QueryClient) => UseMutationOptions<TData, string, TVars>,
  vars: TVars,
) {
  const observer = new MutationObserver(qc, factory(qc));
  return observer.mutate(vars).then(
    (data) => ({ ok: true as const, data }),
    (error: unknown) => ({ ok: false as const, error }),
  );
}

afterEach(() => setShell(null));

type Row = [
  name: string,
  factory: (qc: QueryClient) => UseMutationOptions<never, string, never>,
  vars: unknown,
  answer: ReturnType<typeof ok>,
  expected: QueryKey[],
];

const rows: Row[] = [
  ["custom background", m.backgroundSetCustomMutation as never, "/tmp/a.png", ok(), [["settings"], ["settings", "background-url"]]],
  ["custom background failing", m.backgroundSetCustomMutation as never, "/tmp/a.png", fail("invalid_value"), []],
  ["background clear", m.backgroundClearMutation as never, undefined, ok(), [["settings"], ["settings", "background-url"]]],
  ["valid key", m.apiKeySetMutation as never, "k", ok({ valid: true, error: null }), [["auth", "api-key-status"]]],
  ["rejected key", m.apiKeySetMutation as never, "k", ok({ valid: false, error: "invalid_api_key" }), []],
  ["sign out", m.authSignOutMutation as never, false, ok(), [["auth", "api-key-status"], ["auth", "current-user"]]],
  ["sign out failing", m.authSignOutMutation as never, true, fail("key_store_error"), []],
  ["account sign out, also on failure", m.accountSignOutMutation as never, undefined, fail("x"), [["account", "status"]]],
  ["install size opt-out", m.installationSizesOptOutMutation as never, true, ok(), [["crowdsource", "status"]]],
  ["install size opt-out failing", m.installationSizesOptOutMutation as never, true, fail("db_error"), []],
  ["install size submit", m.installationSizesSubmitMutation as never, undefined, ok(), [["crowdsource", "status"]]],
  ["speed test", m.speedTestRunMutation as never, undefined, ok(), [["speed", "latest"]]],
  ["library refresh", m.libraryRefreshMutation as never, undefined, ok({ games: [], fetched_at: 9 }), [["library", "installed"]]],
  ["metadata refresh hits only its bundle", m.metadataRefreshMutation as never, { appIds: [10], bundle: [10] }, ok(), [["metadata", "bundle", 10]]],
  ["direct updates switch, also on failure", m.steamDirectSetMutation as never, true, fail("steam_not_installed"),
    [["settings"], ["settings", "background-url"], ["steamDirect", "status"]]],
  ["Steam restart", m.steamRestartMutation as never, undefined, ok(), [["steamDirect", "status"]]],
  ["update start, also on failure", m.steamUpdateStartMutation as never, [10], fail("x"), [["library", "installed"], ["steamDirect", "downloads"]]],
  ["update pause", m.steamUpdatePauseMutation as never, 10, ok(), [["library", "installed"], ["steamDirect", "downloads"]]],
  ["friends playing refresh", m.friendsPlayingRefreshMutation as never, "group", ok({ fresh: true }), [["friends-playing", "group", "presence"]]],
  ["friend add", m.friendAddMutation as never, "someone", ok(), [["group", "members"], ["group", "playing"], ["group", "friends"], ["group", "shared"]]],
  ["friend add failing", m.friendAddMutation as never, "someone", fail("not_found"), []],
  ["friend remove", m.friendRemoveMutation as never, "7656", ok(), [["group", "members"], ["group", "playing"], ["group", "friends"], ["group", "shared"]]],
  ["poll close", m.pollCloseMutation as never, "p1", ok({ pollId: "p1", closed: true }), [["polls"], ["polls", "p1"]]],
  ["Govee key", m.lightingGoveeKeySetMutation as never, null, ok(), [["lighting", "discovery"]]],
  ["remote switch, also on failure", m.remoteSetEnabledMutation as never, true, fail("x"), [["remote", "status"]]],
  ["remote device removal", m.remoteDeviceRemoveMutation as never, "d1", ok(), [["remote", "status"], ["remote", "devices"]]],
];

describe("mutation invalidations", () => {
  it.each(rows)("%s", async (_name, factory, vars, answer, expected) => {
    installFakeShell(() => answer);
    const qc = seededClient();
    await run(qc, factory, vars as never);
    expect(invalidated(qc).sort()).toEqual(expected.map((k) => JSON.stringify(k)).sort());
  });
});

describe("mutation cache writes", () => {
  it("a library refresh replaces the library entry", async () => {
    const result = { games: [{ app_id: 1, name: "A" }], fetched_at: 5 };
    const { calls } = installFakeShell(() => ok(result));
    const qc = seededClient();
    await run(qc, m.libraryRefreshMutation, undefined);
    expect(calls).toEqual([{ cmd: "library_get", args: { forceRefresh: true } }]);
    expect(qc.getQueryData(keys.library())).toEqual(result);
  });

  it("a poll change writes the answered poll under its id", async () => {
    installFakeShell(() => ok({ pollId: "p9", title: "Friday" }));
    const qc = seededClient();
    await run(qc, m.pollCreateMutation, { title: "Friday" });
    expect(qc.getQueryData(["polls", "p9"])).toEqual({ pollId: "p9", title: "Friday" });
    expect(qc.getQueryState(["polls"])?.isInvalidated).toBe(true);
  });

  it("a saved lighting theme becomes the game's entry", async () => {
    installFakeShell(() => ok());
    const qc = seededClient();
    const theme = { effect: "static", colors: ["#ff0000"], brightness: 80 };
    await run(qc, m.lightingThemeSetMutation, { appId: 5, theme });
    expect(qc.getQueryData(keys.lightingTheme(5))).toEqual(theme);
    expect(qc.getQueryData(keys.lightingTheme(6))).toEqual({ seeded: ["lighting", "theme", 6] });
  });

  it("the friends refresh stores its forced answer", async () => {
    const { calls } = installFakeShell(() => ok({ fresh: 1 }));
    const qc = seededClient();
    await run(qc, m.friendsPlayingRefreshMutation, "friends");
    expect(calls[0]).toEqual({ cmd: "friends_playing_get", args: { scope: "friends", force: true } });
    expect(qc.getQueryData(keys.friendsPlaying("friends"))).toEqual({ fresh: 1 });
  });

  it("a failing mutation rejects with the error code text and is not retried", async () => {
    const { calls } = installFakeShell(() => fail("feature_off"));
    const qc = seededClient();
    const outcome = await run(qc, m.lightingPreviewMutation, { effect: "static", colors: ["#000000"], brightness: 1 });
    expect(outcome).toEqual({ ok: false, error: "feature_off" });
    expect(calls).toHaveLength(1);
  });

  it("sign-in start opens the answered address", async () => {
    const { calls } = installFakeShell((cmd) => ok(cmd === "auth_sign_in_start" ? "https://steam.example/login" : null));
    const qc = seededClient();
    await run(qc, m.authSignInStartMutation, undefined);
    expect(calls).toEqual([
      { cmd: "auth_sign_in_start", args: {} },
      { cmd: "open_external", args: { url: "https://steam.example/login" } },
    ]);
  });
});

describe("remote://changed", () => {
  it.each([
    ["with an app id", { appId: 5 }, [["settings"], ["settings", "background-url"], ["lighting", "status"], ["lighting", "theme", 5]]],
    ["with a null app id", { appId: null }, [["settings"], ["settings", "background-url"], ["lighting", "status"]]],
    ["with no payload", null, [["settings"], ["settings", "background-url"], ["lighting", "status"]]],
  ])("%s", async (_name, payload, expected) => {
    installFakeShell(() => ok());
    const qc = seededClient();
    await onRemoteChanged(qc, payload);
    expect(invalidated(qc).sort()).toEqual(expected.map((k) => JSON.stringify(k)).sort());
  });
});
