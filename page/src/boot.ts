// Runs first, before the views' code is evaluated: the first screen's calls
// go out at once, and the code of the screen they lead to is asked for as
// soon as their answers say which it is.
import { startFirstCalls } from "./api/first";
import { homeFrame } from "./frame/homeView";
import { apiKeyScreen, consentScreen, libraryTab, signInScreen } from "./frame/views";

const codes = { "api-key": apiKeyScreen, "sign-in": signInScreen, consent: consentScreen } as const;

const ignore = () => {};

// How long the views wait for the first answers before they are evaluated
// anyway (and show their loading state).
const FIRST_ANSWERS_WAIT_MS = 120;

let answered = () => {};
// Settles once the first answers have been taken, or after the wait: the
// views' code, a long task for the page's thread, is evaluated then, so the
// answers (and the library calls they lead to) are not held behind it.
export const firstAnswers = new Promise<void>((resolve) => {
  answered = resolve;
  setTimeout(resolve, FIRST_ANSWERS_WAIT_MS);
});

startFirstCalls((screen, settings) => {
  answered();
  if (screen !== "home") {
    codes[screen].load().catch(ignore);
    return;
  }
  homeFrame.load().catch(ignore);
  if ((settings?.home_active_tab ?? "library") === "library") libraryTab.load().catch(ignore);
});
