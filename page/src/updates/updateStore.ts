import { create } from "zustand";
import type { UpdateInfo } from "../shell";

export type CheckState = "idle" | "checking" | "available" | "up_to_date" | "error";

// The app-update state of the page; every view shares it.
export interface UpdateState {
  checkState: CheckState;
  availableUpdate: UpdateInfo | null;
  errorMessage: string | null;
  isInstalling: boolean;
  downloadedBytes: number;
  contentLength: number | null;
  isDismissed: boolean;
  // The last install failed while the prompt was shown: the prompt stays
  // open with its message until it is put off or a new check starts.
  installFailed: boolean;
  setInstallFailed: () => void;
  setChecking: () => void;
  setAvailable: (update: UpdateInfo) => void;
  setUpToDate: () => void;
  setError: (message: string) => void;
  setInstalling: (installing: boolean) => void;
  setDownloadProgress: (downloaded: number, total: number | null) => void;
  dismiss: () => void;
}

const INITIAL = {
  checkState: "idle" as CheckState,
  availableUpdate: null,
  errorMessage: null,
  isInstalling: false,
  downloadedBytes: 0,
  contentLength: null,
  isDismissed: false,
  installFailed: false,
};

export const useUpdateStore = create<UpdateState>()((set) => ({
  ...INITIAL,
  setChecking: () => set({ checkState: "checking", errorMessage: null, isDismissed: false, installFailed: false }),
  setInstallFailed: () => set({ installFailed: true }),
  setAvailable: (update) => set({ checkState: "available", availableUpdate: update, errorMessage: null }),
  setUpToDate: () => set({ checkState: "up_to_date", availableUpdate: null, errorMessage: null }),
  setError: (message) => set({ checkState: "error", errorMessage: message }),
  setInstalling: (installing) => set({ isInstalling: installing }),
  setDownloadProgress: (downloaded, total) => set({ downloadedBytes: downloaded, contentLength: total }),
  dismiss: () => set({ isDismissed: true }),
}));

// Back to the start state (tests).
export function resetUpdateStore(): void {
  useUpdateStore.setState(INITIAL);
}

// Whether the update prompt is shown.
export function promptVisible(
  s: Pick<UpdateState, "availableUpdate" | "checkState" | "isDismissed" | "isInstalling" | "installFailed">,
) {
  if (s.availableUpdate == null) return false;
  if (s.isInstalling) return true;
  return (s.checkState === "available" || s.installFailed) && !s.isDismissed;
}
