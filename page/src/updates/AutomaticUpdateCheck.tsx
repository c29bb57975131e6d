import { useUpdateCheck } from "./updateCheck";

// The automatic app-update check of the page's root (loaded on demand: the
// first screen does not wait for it).
export default function AutomaticUpdateCheck() {
  useUpdateCheck({ automatic: true });
  return null;
}
