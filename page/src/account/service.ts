// The name under which the page shows the maker's service to the user.
export const SERVICE_NAME = "hestmoor.dev";

// How a feature granted to the account is shown.
export function featureName(feature: string): string {
  return feature === "lighting" ? "Game lighting" : feature;
}
