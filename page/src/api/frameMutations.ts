import type { QueryClient } from "@tanstack/react-query";
import { call } from "./call";
import { keys, type AppId } from "./keys";
import { hook, invalidate, type Options } from "./mutationBind";

// The mutations the home frame itself runs: signing out from the user menu,
// the install-size submit after the library loads and the store metadata
// refresh of the games it shows. The others
// (mutations.ts) load with the views that run them.

export const authSignOutMutation = (qc: QueryClient): Options<null, boolean> => ({
  mutationFn: (forgetApiKey) => call("auth_sign_out", { forgetApiKey }),
  onSuccess: () => invalidate(qc, keys.apiKeyStatus(), keys.currentUser()),
});

export const installationSizesSubmitMutation = (qc: QueryClient): Options<unknown, void> => ({
  mutationFn: () => call("installation_sizes_submit"),
  onSuccess: () => invalidate(qc, keys.crowdsourceStatus()),
});

export interface MetadataRefreshVars {
  // The ids to fetch (a bundle's `needs_fetch` list).
  appIds: AppId[];
  // The ids of the bundle that asked for them.
  bundle: readonly AppId[];
}

export const metadataRefreshMutation = (qc: QueryClient): Options<unknown, MetadataRefreshVars> => ({
  mutationKey: keys.metadataRefresh(),
  mutationFn: ({ appIds }) => call("app_metadata_refresh", { appIds }),
  onSuccess: (_data, { bundle }) =>
    qc.invalidateQueries({ queryKey: keys.metadataBundle(bundle), exact: true }),
});

export const useAuthSignOut = hook(authSignOutMutation);
export const useMetadataRefresh = hook(metadataRefreshMutation);
