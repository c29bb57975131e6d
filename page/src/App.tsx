import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { apiKeyStatusQuery, currentUserQuery, settingsQuery } from "./api/queries";
import { useAppRootEvents } from "./api/events";
import { LoadingScreen } from "./frame/LoadingScreen";
import { HomeFrame } from "./frame/HomeFrame";
import { ApiKeyScreen } from "./onboarding/ApiKeyScreen";
import { SignInScreen } from "./onboarding/SignInScreen";
import { ConsentScreen } from "./onboarding/ConsentScreen";
import { useUpdateCheck } from "./updates/updateCheck";

// The page's root: from start-up through the first-run screens to the
// signed-in frame, as a function of the key status, the current user and the
// settings.
export function AppRoot() {
  const [signInError, setSignInError] = useState<string | null>(null);
  useAppRootEvents(setSignInError);
  useUpdateCheck({ automatic: true });

  const keyStatus = useQuery(apiKeyStatusQuery());
  const user = useQuery(currentUserQuery());
  const settings = useQuery(settingsQuery());

  if (keyStatus.isPending || user.isPending || settings.isPending) return <LoadingScreen />;
  if (keyStatus.data?.present !== true) return <ApiKeyScreen />;
  if (!user.data) return <SignInScreen signInError={signInError} />;
  if (settings.data?.onboarding_completed !== true) return <ConsentScreen />;
  return <HomeFrame />;
}
