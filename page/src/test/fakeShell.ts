import { Shell, setShell, type Args, type Reply } from "../shell";

export interface Call {
  cmd: string;
  args: Args;
}

// Installs a shell whose commands are answered by `answer`; returns the list
// of calls made and a way to send back-end events.
export function installFakeShell(answer: (cmd: string, args: Args) => Reply | Promise<Reply>) {
  const calls: Call[] = [];
  let deliver: (event: string, payload: unknown) => void = () => {};
  setShell(
    new Shell({
      send: async (cmd, args) => {
        calls.push({ cmd, args });
        return answer(cmd, args);
      },
      start: (d) => {
        deliver = d;
      },
    }),
  );
  return { calls, emit: (event: string, payload?: unknown) => deliver(event, payload) };
}

export const ok = (value: unknown = null): Reply => ({ ok: true, value });
export const fail = (code: string): Reply => ({ ok: false, value: code });

// What the signed-in frame's own calls get from a quiet back end: no
// installed or Battle.net games, no account, this system's session, a
// window neither full screen nor hidden, and null for everything else.
export function quietFrameReply(cmd: string): Reply {
  switch (cmd) {
    case "installed_games_get":
    case "battlenet_games_get":
      return ok([]);
    case "account_status":
      return ok({ signedIn: false, enabledFeatures: [] });
    case "session_get":
      return ok({ os: "linux", game_mode: false, big_picture: false });
    case "plugin:window|is_fullscreen":
    case "plugin:window|is_visible":
      return ok(false);
    default:
      return ok(null);
  }
}
