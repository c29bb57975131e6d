import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../api/client";
import { keys } from "../api/keys";
import type { Settings } from "../api/types";
import { setShell } from "../shell";
import { fail, installFakeShell, ok } from "../test/fakeShell";
import { progressText, progressWidth, sizeText } from "./format";
import { automaticCheckDue, installAndRelaunch, runCheck } from "./updateCheck";
import { promptVisible, resetUpdateStore, useUpdateStore } from "./updateStore";

const NOW = 1_800_000_000;
const UPDATE = { currentVersion: "0.6.0", version: "0.7.0", date: null, body: "Notes", rawJson: null };
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => resetUpdateStore());
afterEach(() => setShell(null));

describe("update texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [15_728_640, "15.0 MB"],
  ])("%i bytes read %s", (n, text) => expect(sizeText(n)).toBe(text));

  it.each([
    [0, null, "Downloading…", null],
    [1536, null, "Downloading… 1.5 KB", null],
    [0, 2048, "Downloading… 0% (0 B / 2.0 KB)", 0],
    [1024, 2048, "Downloading… 50% (1.0 KB / 2.0 KB)", 50],
    [2047, 2048, "Downloading… 99% (2.0 KB / 2.0 KB)", 2047 / 2048 * 100],
    [4096, 2048, "Downloading… 100% (4.0 KB / 2.0 KB)", 100],
  ])("%i of %s: %s", (done, total, text, width) => {
    expect(progressText(done, total)).toBe(text);
    expect(progressWidth(done, total)).toBe(width);
  });
});

describe("automatic check", () => {
  it.each([
    [{ auto_update_check: true, last_update_check_at: NOW - 86399 }, false],
    [{ auto_update_check: true, last_update_check_at: NOW - 86400 }, true],
    [{ auto_update_check: true, last_update_check_at: null }, true],
    [{ last_update_check_at: null }, true],
    [{ auto_update_check: false, last_update_check_at: null }, false],
    [undefined, false],
  ])("settings %o: due %s", (settings, due) => expect(automaticCheckDue(settings, NOW)).toBe(due));
});

describe("prompt visibility", () => {
  it.each([
    [{ availableUpdate: UPDATE, checkState: "available", isDismissed: false, isInstalling: false, installFailed: false }, true],
    [{ availableUpdate: UPDATE, checkState: "available", isDismissed: true, isInstalling: false, installFailed: false }, false],
    [{ availableUpdate: UPDATE, checkState: "checking", isDismissed: true, isInstalling: true, installFailed: false }, true],
    [{ availableUpdate: UPDATE, checkState: "error", isDismissed: false, isInstalling: false, installFailed: true }, true],
    [{ availableUpdate: UPDATE, checkState: "error", isDismissed: false, isInstalling: false, installFailed: false }, false],
    [{ availableUpdate: null, checkState: "available", isDismissed: false, isInstalling: true, installFailed: false }, false],
  ] as const)("%o: shown %s", (s, shown) => expect(promptVisible(s)).toBe(shown));
});

describe("check and install", () => {
  it("a check stores the update, clears a dismissal and writes the check time whatever the outcome", async () => {
    let answer = ok(UPDATE);
    const { calls } = installFakeShell((cmd) => (cmd === "plugin:updater|check" ? answer : ok()));
    const qc = createQueryClient();
    qc.setQueryData(keys.settings(), { last_update_check_at: null } as unknown as Settings);
    useUpdateStore.getState().dismiss();
    await runCheck(qc);
    await flush();
    expect(useUpdateStore.getState()).toMatchObject({ checkState: "available", availableUpdate: UPDATE, isDismissed: false });
    const write = calls.find((c) => c.cmd === "settings_set");
    expect(write?.args.key).toBe("last_update_check_at");
    expect(Number(write?.args.value)).toBeGreaterThan(1_700_000_000);

    answer = fail("feed unreachable");
    await runCheck(qc);
    await flush();
    expect(useUpdateStore.getState()).toMatchObject({ checkState: "error", errorMessage: "feed unreachable", availableUpdate: UPDATE });
    expect(calls.filter((c) => c.cmd === "settings_set")).toHaveLength(2);

    answer = ok(null);
    await runCheck(qc);
    expect(useUpdateStore.getState()).toMatchObject({ checkState: "up_to_date", availableUpdate: null, errorMessage: null });
  });

  it("install progress counts chunks against the announced length, then restarts", async () => {
    const seen: [number, number | null][] = [];
    const unsub = useUpdateStore.subscribe((s) => seen.push([s.downloadedBytes, s.contentLength]));
    const fake = installFakeShell(async (cmd) => {
      if (cmd === "plugin:updater|download_and_install") {
        await flush();
        fake.emit("updater://download-progress", { event: "Started", data: { contentLength: 3000 } });
        fake.emit("updater://download-progress", { event: "Progress", data: { chunkLength: 1000 } });
        fake.emit("updater://download-progress", { event: "Progress", data: { chunkLength: 500 } });
        fake.emit("updater://download-progress", { event: "Finished" });
      }
      return ok();
    });
    useUpdateStore.getState().setAvailable(UPDATE);
    await installAndRelaunch();
    unsub();
    expect(seen).toContainEqual([0, 3000]);
    expect(seen).toContainEqual([1000, 3000]);
    expect(useUpdateStore.getState()).toMatchObject({ downloadedBytes: 1500, contentLength: 3000 });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
  });

  it("a failed install keeps the prompt open with its message", async () => {
    installFakeShell((cmd) => (cmd === "plugin:updater|download_and_install" ? fail("signature mismatch") : ok()));
    useUpdateStore.getState().setAvailable(UPDATE);
    await installAndRelaunch();
    const s = useUpdateStore.getState();
    expect(s).toMatchObject({ checkState: "error", errorMessage: "signature mismatch", isInstalling: false });
    expect(promptVisible(s)).toBe(true);
    s.dismiss();
    expect(promptVisible(useUpdateStore.getState())).toBe(false);
  });
});
