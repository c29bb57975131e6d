import { useEffect } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { listen } from "../shell";
import { errorText } from "./call";
import { keys } from "./keys";

// Listeners of the back-end events. Each is registered while the view that
// uses it is shown.

// "remote://changed": a remote client changed settings or a game's lighting.
export async function onRemoteChanged(qc: QueryClient, payload: unknown): Promise<void> {
  const appId =
    payload && typeof payload === "object" && "appId" in payload && typeof payload.appId === "number"
      ? payload.appId
      : null;
  const pending = [
    qc.invalidateQueries({ queryKey: keys.settings() }),
    qc.invalidateQueries({ queryKey: keys.lightingStatus() }),
  ];
  if (appId != null) pending.push(qc.invalidateQueries({ queryKey: keys.lightingTheme(appId) }));
  await Promise.all(pending);
}

// The listeners of the page's root: sign-in outcome and remote changes.
export function useAppRootEvents(setSignInError: (error: string | null) => void): void {
  const qc = useQueryClient();
  useEffect(() => {
    const offs = [
      listen("auth://signed-in", () => {
        setSignInError(null);
        qc.invalidateQueries({ queryKey: keys.currentUser() }).catch(() => {});
      }),
      listen("auth://error", (payload) => setSignInError(errorText(payload))),
      listen("remote://changed", (payload) => {
        onRemoteChanged(qc, payload).catch(() => {});
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [qc, setSignInError]);
}

// "account-changed": the maker's account changed.
export function useAccountChangedListener(): void {
  const qc = useQueryClient();
  useEffect(
    () =>
      listen("account-changed", () => {
        qc.invalidateQueries({ queryKey: keys.accountStatus() }).catch(() => {});
      }),
    [qc],
  );
}
