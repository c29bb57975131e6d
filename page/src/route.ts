import type { ApiKeyStatus, Settings, User } from "./api/types";

// Which screen the page's root shows, from its three start queries (none
// while any of them is in its first load). A failed key status counts as no
// key, a failed current user as nobody signed in, failed settings as
// onboarding not completed.
export type Screen = "api-key" | "sign-in" | "consent" | "home";

export function screenFor(
  keyStatus: ApiKeyStatus | undefined,
  user: User | null | undefined,
  settings: Settings | undefined,
): Screen {
  if (keyStatus?.present !== true) return "api-key";
  if (!user) return "sign-in";
  if (settings?.onboarding_completed !== true) return "consent";
  return "home";
}
