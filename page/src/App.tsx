import { useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { apiKeyStatusQuery, currentUserQuery, settingsQuery } from "./api/frameQueries";
import { useAppRootEvents } from "./api/events";
import { LoadingScreen } from "./frame/LoadingScreen";
import { homeFrame } from "./frame/homeView";
import { apiKeyScreen, consentScreen, signInScreen } from "./frame/views";
import { screenFor } from "./route";
import { useViewCode } from "./ui/useViewCode";
import { viewCode } from "./ui/viewCode";

// Loaded without suspending: a suspended boundary's reveal is throttled, and
// the first screen's own update would wait for it.
const automaticUpdateCheck = viewCode(() => import("./updates/AutomaticUpdateCheck").then((m) => m.default));

// The page's root: from start-up through the first-run screens to the
// signed-in frame, as a function of the key status, the current user and the
// settings, with the automatic app-update check beside whatever is shown.
export function AppRoot() {
  const AutomaticUpdateCheck = useViewCode(automaticUpdateCheck);
  return (
    <>
      <RootScreen />
      {/* eslint-disable-next-line react-hooks/static-components */}
      {AutomaticUpdateCheck && <AutomaticUpdateCheck />}
    </>
  );
}

// A first-run screen's code, and the signed-in frame's, loads on demand;
// until it is here, the loading screen stays.
function RootScreen(): ReactNode {
  const [signInError, setSignInError] = useState<string | null>(null);
  useAppRootEvents(setSignInError);

  const keyStatus = useQuery(apiKeyStatusQuery());
  const user = useQuery(currentUserQuery());
  const settings = useQuery(settingsQuery());

  const pending = keyStatus.isPending || user.isPending || settings.isPending;
  const screen = pending ? null : screenFor(keyStatus.data, user.data, settings.data);
  const ApiKeyScreen = useViewCode(screen === "api-key" ? apiKeyScreen : null);
  const SignInScreen = useViewCode(screen === "sign-in" ? signInScreen : null);
  const ConsentScreen = useViewCode(screen === "consent" ? consentScreen : null);
  const HomeFrame = useViewCode(screen === "home" ? homeFrame : null);

  // The screens are components of their own modules (see ui/viewCode.ts);
  // only their loading waits, none is made here.
  switch (screen) {
    case "api-key":
      // eslint-disable-next-line react-hooks/static-components
      return ApiKeyScreen ? <ApiKeyScreen /> : <LoadingScreen />;
    case "sign-in":
      // eslint-disable-next-line react-hooks/static-components
      return SignInScreen ? <SignInScreen signInError={signInError} /> : <LoadingScreen />;
    case "consent":
      // eslint-disable-next-line react-hooks/static-components
      return ConsentScreen ? <ConsentScreen /> : <LoadingScreen />;
    case "home":
      // eslint-disable-next-line react-hooks/static-components
      return HomeFrame ? <HomeFrame /> : <LoadingScreen />;
    default:
      return <LoadingScreen />;
  }
}
