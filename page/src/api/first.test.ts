import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Screen } from "../route";

const USER = { steam_id: "7656", persona_name: "Ada", avatar_url: "", game_details_private: false, created_at: 1 };
const LIBRARY = { games: [], fetched_at: 1 };

// The module keeps the calls of one page load: each test takes a fresh one,
// with a fresh shell under it.
let first: typeof import("./first");
let fake: typeof import("../test/fakeShell");
async function freshPage() {
  vi.resetModules();
  first = await import("./first");
  fake = await import("../test/fakeShell");
}
beforeEach(freshPage);
afterEach(async () => (await import("../shell")).setShell(null));

function backEnd(keyPresent: boolean, user: unknown, settings: unknown = { onboarding_completed: true }) {
  const { fail, ok } = fake;
  return fake.installFakeShell((cmd) => {
    switch (cmd) {
      case "api_key_status":
        return ok({ present: keyPresent });
      case "auth_get_current_user":
        return ok(user);
      case "settings_get":
        return settings === "fails" ? fail("db_error") : ok(settings);
      case "library_get":
        return ok(LIBRARY);
      default:
        return ok([]);
    }
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the first screen's calls", () => {
  it("ask for the library's three parts as soon as a user is signed in", async () => {
    const { calls } = backEnd(true, USER);
    const screens: Screen[] = [];
    first.startFirstCalls((s) => screens.push(s));
    expect(calls.map((c) => c.cmd)).toEqual(["api_key_status", "auth_get_current_user", "settings_get"]);
    await settle();
    expect(calls.map((c) => c.cmd).slice(3)).toEqual(["library_get", "installed_games_get", "battlenet_games_get"]);
    expect(calls[3]?.args).toEqual({ forceRefresh: false });
    expect(screens).toEqual(["home"]);
    await expect(first.takeFirstCall("library_get")).resolves.toEqual(LIBRARY);
    await expect(first.takeFirstCall("battlenet_games_get")).resolves.toEqual([]);
  });

  it("ask for nothing more without a key or a user, and name the screen those lead to", async () => {
    const cases: [boolean, unknown, unknown, Screen][] = [
      [false, USER, { onboarding_completed: true }, "api-key"],
      [true, null, { onboarding_completed: true }, "sign-in"],
      [true, USER, { onboarding_completed: false }, "consent"],
      [true, USER, "fails", "consent"],
    ];
    for (const [key, user, settings, screen] of cases) {
      await freshPage();
      const { calls } = backEnd(key, user, settings);
      let shown: Screen | null = null;
      first.startFirstCalls((s) => (shown = s));
      await settle();
      expect(shown).toBe(screen);
      expect(calls.some((c) => c.cmd === "library_get")).toBe(key && user !== null);
    }
  });

  it("are each taken once, and heard of by a listener that comes late", async () => {
    backEnd(true, USER);
    first.startFirstCalls();
    await settle();
    const heard: string[] = [];
    first.onFirstCall((cmd) => heard.push(cmd));
    expect(heard).toEqual(["api_key_status", "auth_get_current_user", "settings_get", "library_get", "installed_games_get", "battlenet_games_get"]);
    await expect(first.takeFirstCall("settings_get")).resolves.toEqual({ onboarding_completed: true });
    expect(first.takeFirstCall("settings_get")).toBeUndefined();
  });
});
