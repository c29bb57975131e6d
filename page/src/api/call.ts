import { invoke, type Args } from "../shell";

// Every failure reaches the views as the error code text the back end
// answered; anything that is not already text (a transport failure, an
// unexpected JSON value) is turned into text here, once.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

// Calls one command; rejects with the error code text.
export async function call<T>(cmd: string, args?: Args): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (e) {
    throw errorText(e);
  }
}

// Calls one command whose failure the caller ignores.
export function callIgnoringFailure(cmd: string, args?: Args): void {
  call(cmd, args).catch(() => {});
}
