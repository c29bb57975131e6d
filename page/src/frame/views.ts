import { viewCode } from "../ui/viewCode";

// Views of the first screens that load on demand: the first-run screens
// and the library tab (the signed-in frame's is in homeView.ts, as that
// frame imports these). Their code is asked for as soon as the first answers
// say which one shows (boot.ts).
export const apiKeyScreen = viewCode(() => import("../onboarding/ApiKeyScreen").then((m) => m.ApiKeyScreen));
export const signInScreen = viewCode<{ signInError: string | null }>(() =>
  import("../onboarding/SignInScreen").then((m) => m.SignInScreen),
);
export const consentScreen = viewCode(() => import("../onboarding/ConsentScreen").then((m) => m.ConsentScreen));
export const libraryTab = viewCode<{ search: string }>(() => import("../library/LibraryTab").then((m) => m.default));
