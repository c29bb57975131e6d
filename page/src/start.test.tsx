import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import type { Reply } from "./shell";

const USER = { steam_id: "7656", persona_name: "Ada", avatar_url: "", game_details_private: false, created_at: 1 };
const GAMES = [
  { app_id: 10, name: "Alpha", playtime_minutes: 5, icon_url: null, fetched_at: 1, last_played: null, playtime_2weeks: 0 },
  { app_id: 20, name: "Beta", playtime_minutes: 0, icon_url: null, fetched_at: 1, last_played: null, playtime_2weeks: 0 },
];

// One page load, as the document's script runs it: fresh modules (the first
// calls are kept per load), a back end whose library answers when the test
// lets it, the first calls sent, the frame's and the library tab's code at
// hand (as it is once the first answers have asked for it), then the views
// started with the library still on its way.
async function load() {
  vi.resetModules();
  const { installFakeShell, ok, quietFrameReply } = await import("./test/fakeShell");
  let answerLibrary = () => {};
  const library = new Promise<Reply>((resolve) => {
    answerLibrary = () => resolve(ok({ games: GAMES, fetched_at: 1, source: "cache" }));
  });
  const { calls } = installFakeShell((cmd) => {
    switch (cmd) {
      case "api_key_status":
        return ok({ present: true });
      case "auth_get_current_user":
        return ok(USER);
      case "settings_get":
        return ok({ onboarding_completed: true, home_active_tab: "library" });
      case "library_get":
        return library;
      default:
        return quietFrameReply(cmd);
    }
  });
  const { startFirstCalls } = await import("./api/first");
  const { homeFrame } = await import("./frame/homeView");
  const { libraryTab } = await import("./frame/views");
  const { start, FIRST_DATA_WAIT_MS } = await import("./start");
  await Promise.all([homeFrame.load(), libraryTab.load()]);
  startFirstCalls();
  await waitFor(() => expect(calls.some((c) => c.cmd === "library_get")).toBe(true));

  const root = document.createElement("div");
  document.body.append(root);
  // Everything the root ever showed, in order.
  const seen: string[] = [];
  const watch = new MutationObserver(() => {
    const now = root.querySelector('[aria-label="Loading library"]')
      ? "skeleton"
      : root.querySelector("[data-app-id]")
        ? "games"
        : "other";
    if (seen.at(-1) !== now) seen.push(now);
  });
  watch.observe(root, { childList: true, subtree: true });
  const started = performance.now();
  mounted.push(start(root));
  return { root, seen, started, wait: FIRST_DATA_WAIT_MS, answerLibrary, stop: () => watch.disconnect() };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const rows = (root: HTMLElement) => root.querySelectorAll("[data-app-id]").length;

const mounted: Promise<Root>[] = [];

afterEach(async () => {
  for (const root of mounted.splice(0)) (await root).unmount();
  cleanup();
  document.body.replaceChildren();
});

describe("the first screen", () => {
  it("waits for a library on its way and paints it without a loading state first", async () => {
    const page = await load();
    await sleep(page.wait / 2);
    expect(page.root.childElementCount).toBe(0);
    page.answerLibrary();
    await waitFor(() => expect(rows(page.root)).toBe(2), { timeout: 5000 });
    page.stop();
    expect(page.seen).not.toContain("skeleton");
  });

  it("mounts without a slow library after the wait, with its loading state, then shows it", async () => {
    const page = await load();
    await waitFor(() => expect(page.root.querySelector('[aria-label="Loading library"]')).not.toBeNull(), {
      timeout: 2000,
    });
    expect(performance.now() - page.started).toBeGreaterThanOrEqual(page.wait - 5);
    page.answerLibrary();
    await waitFor(() => expect(rows(page.root)).toBe(2), { timeout: 5000 });
    page.stop();
    expect(page.seen.indexOf("skeleton")).toBeLessThan(page.seen.indexOf("games"));
  });
});
