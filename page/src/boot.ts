// Runs first, before the views' code is evaluated: the first screen's calls
// go out at once, and the code of the screen they lead to is asked for as
// soon as their answers say which it is.
import { startFirstCalls } from "./api/first";
import { homeFrame } from "./frame/homeView";
import { apiKeyScreen, consentScreen, libraryTab, signInScreen } from "./frame/views";

const codes = { "api-key": apiKeyScreen, "sign-in": signInScreen, consent: consentScreen } as const;

const ignore = () => {};

startFirstCalls((screen, settings) => {
  if (screen !== "home") {
    codes[screen].load().catch(ignore);
    return;
  }
  homeFrame.load().catch(ignore);
  if ((settings?.home_active_tab ?? "library") === "library") libraryTab.load().catch(ignore);
});
