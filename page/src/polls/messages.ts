import { errorText } from "../api/call";

// Words for the failures of the poll commands: the reasons the service gives
// for a refused change, and the codes of the back end.
const POLL_MESSAGES: Record<string, string> = {
  closed: "This poll is closed.",
  invalid: "The poll service did not accept that.",
  tooManyOptions: "This poll already has as many games as it can take.",
  account_required: "Sign in to your Quillmarsh account to use polls.",
  account_revoked: "Your Quillmarsh account sign-in has expired. Sign in again.",
  forbidden: "You are not allowed to do that in this poll.",
  not_found: "This poll no longer exists.",
  network_error: "Could not reach the poll service. Check your connection and try again.",
};

// The message for a failed poll command. Known reasons and codes are put in
// words; anything else (a reason this page does not know, an empty one, a
// value that is not text) gets a generic message. The code is only ever
// shown as text, never as markup.
export function pollErrorMessage(error: unknown): string {
  const code = errorText(error);
  if (Object.hasOwn(POLL_MESSAGES, code)) return POLL_MESSAGES[code] as string;
  return code ? `The poll service refused this (${code}).` : "The poll service refused this.";
}
