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
