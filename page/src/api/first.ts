import { call } from "./call";
import type { Args } from "../shell";
import { screenFor, type Screen } from "../route";
import type { ApiKeyStatus, Settings, User } from "./types";

// The calls of the first screen, sent as the page's script starts, before
// any view has mounted: the key status, the current user and the settings;
// then, as soon as those say a user is signed in, the three parts of the
// library list (the library, the installed games, the Battle.net games), so
// that the list is built once, from all of them. Each answer is taken once
// by the query that needs it (`takeFirstCall`); a later fetch of that query
// calls again.

export type FirstCall =
  | "api_key_status"
  | "auth_get_current_user"
  | "settings_get"
  | "library_get"
  | "installed_games_get"
  | "battlenet_games_get";

const sent = new Map<FirstCall, Promise<unknown>>();
const listeners = new Set<(cmd: FirstCall) => void>();

function send<T>(cmd: FirstCall, args?: Args): Promise<T> {
  const answer = call<T>(cmd, args);
  answer.catch(() => {}); // the query that takes it sees the failure
  sent.set(cmd, answer);
  for (const listener of listeners) listener(cmd);
  return answer;
}

// `onScreen` hears which screen the answers lead to, with the settings, as
// soon as all three have come (a failed one counts as the root counts it).
export function startFirstCalls(onScreen: (screen: Screen, settings: Settings | undefined) => void = () => {}): void {
  const settled = <T>(p: Promise<T>) => p.then((v): T | undefined => v, () => undefined);
  const keyStatus = send<ApiKeyStatus>("api_key_status");
  const user = send<User | null>("auth_get_current_user");
  const settings = send<Settings>("settings_get");
  void Promise.all([keyStatus, user]).then(([key, current]) => {
    if (key.present !== true || !current) return;
    send("library_get", { forceRefresh: false });
    send("installed_games_get");
    send("battlenet_games_get");
  }, () => {});
  void Promise.all([settled(keyStatus), settled(user), settled(settings)]).then(([key, current, s]) =>
    onScreen(screenFor(key, current, s), s),
  );
}

// The answer of a first call not taken yet, taken now; none when the call
// was not sent or has been taken.
export function takeFirstCall<T>(cmd: FirstCall): Promise<T> | undefined {
  const answer = sent.get(cmd) as Promise<T> | undefined;
  sent.delete(cmd);
  return answer;
}

// Hears of each first call, those sent already included; returns the way to stop.
export function onFirstCall(listener: (cmd: FirstCall) => void): () => void {
  for (const cmd of sent.keys()) listener(cmd);
  listeners.add(listener);
  return () => listeners.delete(listener);
}
