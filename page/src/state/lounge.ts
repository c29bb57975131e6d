import { create } from "zustand";

// Page-wide Lounge state. `active` starts false on every page load.
export interface LoungeState {
  active: boolean;
  setActive: (active: boolean) => void;
  toggle: () => void;
  // The game running now; written only by the running-game poll.
  runningAppId: number | null;
  setRunningAppId: (appId: number | null) => void;
  // The controller family last used.
  padFamily: string;
  setPadFamily: (family: string) => void;
  // The game whose detail dialog is open on the desktop.
  desktopDetailsAppId: number | null;
  setDesktopDetailsAppId: (appId: number | null) => void;
}

export const useLoungeStore = create<LoungeState>()((set, get) => ({
  active: false,
  setActive: (active) => set({ active }),
  toggle: () => set({ active: !get().active }),
  runningAppId: null,
  setRunningAppId: (runningAppId) => set({ runningAppId }),
  padFamily: "generic",
  setPadFamily: (padFamily) => {
    if (get().padFamily !== padFamily) set({ padFamily });
  },
  desktopDetailsAppId: null,
  setDesktopDetailsAppId: (desktopDetailsAppId) => set({ desktopDetailsAppId }),
}));

export const loungeStore = useLoungeStore;
