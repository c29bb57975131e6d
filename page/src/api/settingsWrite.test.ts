import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver, type QueryClient } from "@tanstack/react-query";
import { setShell, type Reply } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { createQueryClient } from "./client";
import { keys } from "./keys";
import { cachedValue, sentText, settingWriteOptions, type WritableKey, type WriteValue } from "./settingsWrite";
import type { Settings } from "./types";

const RECORD = {
  theme_accent: "sky",
  theme_background_overlay_opacity: 0.25,
  home_active_tab: "library",
  onboarding_completed: false,
  play_sync_enabled: true,
  machine_name: null,
  lighting_sync_all: false,
  store_region: null,
} as unknown as Settings;

function write<K extends WritableKey>(qc: QueryClient, key: K, value: WriteValue<K>) {
  return new MutationObserver(qc, settingWriteOptions(qc, key)).mutate(value).then(
    () => "ok",
    (e: unknown) => e,
  );
}

// A shell whose answers wait until released, to look at the cache mid-write.
function heldShell(answer: (cmd: string) => Reply) {
  const releases: (() => void)[] = [];
  const fake = installFakeShell(
    (cmd) => new Promise<Reply>((resolve) => releases.push(() => resolve(answer(cmd)))),
  );
  return { ...fake, release: () => releases.shift()?.() };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => setShell(null));

describe("values sent and cached", () => {
  it.each<[WritableKey, unknown, string, unknown]>([
    ["onboarding_completed", true, "1", true],
    ["lighting_sync_all", false, "0", false],
    ["theme_accent", "rose", "rose", "rose"],
    ["theme_background_overlay_opacity", 0.5, "0.5", 0.5],
    ["last_update_check_at", 1700000000, "1700000000", 1700000000],
    ["machine_name", "  Den PC  ", "Den PC", "Den PC"],
    ["machine_name", "   ", "", null],
    ["lighting_sources", ["icue", "govee"], '["icue","govee"]', ["icue", "govee"]],
    ["lighting_govee_lights", [], "[]", []],
    ["lighting_default_theme", null, "", null],
    [
      "lighting_default_theme",
      { effect: "static", colors: ["#112233"], brightness: 50 },
      '{"effect":"static","colors":["#112233"],"brightness":50}',
      { effect: "static", colors: ["#112233"], brightness: 50 },
    ],
    ["lighting_board_rest", null, "", null],
    ["lighting_board_rest", "#A0b0c0", "#A0b0c0", "#A0b0c0"],
    ["store_region", "DE", "DE", "DE"],
    ["store_region", null, "", null],
  ])("%s %j", (key, value, sent, cached) => {
    expect(sentText(key, value as never)).toBe(sent);
    expect(cachedValue(key, value as never)).toEqual(cached);
  });
});

describe("optimistic settings write", () => {
  it("shows the value at once and keeps it on success without refetching", async () => {
    const { calls, release } = heldShell(() => ok());
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    const done = write(qc, "theme_accent", "rose");
    await flush();
    expect(qc.getQueryData<Settings>(keys.settings())?.theme_accent).toBe("rose");
    release();
    expect(await done).toBe("ok");
    expect(qc.getQueryData<Settings>(keys.settings())?.theme_accent).toBe("rose");
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(false);
    expect(calls).toEqual([{ cmd: "settings_set", args: { key: "theme_accent", value: "rose" } }]);
  });

  it("restores the whole record when the write fails", async () => {
    const { release } = heldShell(() => fail("invalid_value"));
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    const done = write(qc, "onboarding_completed", true);
    await flush();
    expect(qc.getQueryData<Settings>(keys.settings())?.onboarding_completed).toBe(true);
    release();
    expect(await done).toBe("invalid_value");
    expect(qc.getQueryData(keys.settings())).toEqual(RECORD);
  });

  it("overlapping writes: a failed write puts back only its own key, then the record is read again", async () => {
    const { release } = heldShell((cmd) => (cmd === "settings_set" ? fail("db_error") : ok()));
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    const first = write(qc, "theme_accent", "amber");
    await flush();
    const second = write(qc, "home_active_tab", "stats");
    await flush();
    release(); // the first fails: its key only
    await first;
    expect(qc.getQueryData<Settings>(keys.settings())).toMatchObject({ theme_accent: "sky", home_active_tab: "stats" });
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(false); // a write is still under way
    release();
    await second;
    expect(qc.getQueryData<Settings>(keys.settings())).toMatchObject({ theme_accent: "sky", home_active_tab: "library" });
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(true);
  });

  it("a slow failed write of a key leaves a later write of that key on screen", async () => {
    // "group" fails late; "stats", chosen after it, succeeds first.
    const answers = new Map<string, (reply: Reply) => void>();
    const { calls } = installFakeShell(
      (cmd, args) =>
        new Promise<Reply>((resolve) => {
          if (cmd === "settings_set") answers.set(String(args.value), resolve);
          else resolve(ok(RECORD));
        }),
    );
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    const group = write(qc, "home_active_tab", "group");
    await flush();
    const stats = write(qc, "home_active_tab", "stats");
    await flush();
    answers.get("stats")?.(ok());
    expect(await stats).toBe("ok");
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(false);
    answers.get("group")?.(fail("db_error"));
    expect(await group).toBe("db_error");
    expect(qc.getQueryData<Settings>(keys.settings())?.home_active_tab).toBe("stats");
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(true);
    expect(calls.filter((c) => c.cmd === "settings_set").map((c) => c.args.value)).toEqual(["group", "stats"]);
  });

  it("a failing play sync run keeps the stored value and reports the sync failure on its own", async () => {
    const { calls } = installFakeShell((cmd) => (cmd === "play_sync_run" ? fail("network_error") : ok()));
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    qc.setQueryData(keys.machines(), { machines: [] });
    const outcome = await new MutationObserver(qc, settingWriteOptions(qc, "machine_name")).mutate(" Den ");
    expect(outcome).toEqual({ playSyncError: "network_error" });
    expect(calls.map((c) => c.cmd)).toEqual(["settings_set", "play_sync_run"]);
    expect(calls[0]?.args).toEqual({ key: "machine_name", value: "Den" });
    expect(qc.getQueryData<Settings>(keys.settings())?.machine_name).toBe("Den");
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(false);
    expect(qc.getQueryState(keys.machines())?.isInvalidated).toBe(true);
  });

  it("a store region change refreshes prices and friends' games", async () => {
    installFakeShell(() => ok());
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), RECORD);
    qc.setQueryData(keys.price(10), {});
    qc.setQueryData(keys.friendsPresence("group"), {});
    qc.setQueryData(keys.library(), {});
    await write(qc, "store_region", "GB");
    expect(qc.getQueryState(keys.price(10))?.isInvalidated).toBe(true);
    expect(qc.getQueryState(keys.friendsPresence("group"))?.isInvalidated).toBe(true);
    expect(qc.getQueryState(keys.library())?.isInvalidated).toBe(false);
  });

  it("before the record has loaded: nothing cached, nothing rolled back, the record is read after success", async () => {
    installFakeShell((cmd) => (cmd === "settings_set" ? fail("db_error") : ok()));
    const qc = createQueryClient();
    expect(await write(qc, "theme_accent", "rose")).toBe("db_error");
    expect(qc.getQueryData(keys.settings())).toBeUndefined();

    installFakeShell(() => ok());
    qc.getQueryCache().build(qc, { queryKey: keys.settings() }); // an entry whose load failed
    expect(await write(qc, "onboarding_completed", true)).toBe("ok");
    expect(qc.getQueryData(keys.settings())).toBeUndefined();
    expect(qc.getQueryState(keys.settings())?.isInvalidated).toBe(true);
  });
});
