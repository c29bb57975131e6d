import { create } from "zustand";

// A request to open a game's details, made by the frame (the Playing chip)
// and served by the library view, which clears it.
export interface DetailsRequestState {
  detailsRequest: number | null;
  requestDetails: (appId: number) => void;
  clearDetailsRequest: () => void;
}

export const useDetailsRequest = create<DetailsRequestState>()((set) => ({
  detailsRequest: null,
  requestDetails: (appId) => set({ detailsRequest: appId }),
  clearDetailsRequest: () => set({ detailsRequest: null }),
}));
