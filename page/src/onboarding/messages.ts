// Messages of the first-run key check, by error code.
const KEY_CHECK_MESSAGES: Record<string, string> = {
  invalid_api_key: "Steam rejected that key. Double-check you copied the entire string.",
  empty_key: "Please paste a key before validating.",
  network_error: "Could not reach Steam. Check your connection and try again.",
  steam_error: "Steam returned an unexpected error. Please try again.",
  key_store_error: "Could not save the key to your system keychain.",
  validation_empty_response: "Steam returned no data for the validation check. Try again.",
};

// The message for a rejected key; an answer without a code counts as
// "unknown_error".
export function keyCheckMessage(code: string | null | undefined): string {
  const c = code || "unknown_error";
  return Object.hasOwn(KEY_CHECK_MESSAGES, c) ? (KEY_CHECK_MESSAGES[c] as string) : `Error: ${c}`;
}

// Steam community's Web API key page, shown without its scheme.
export const STEAM_API_KEY_PAGE = "steamcommunity.com/dev/apikey";
