import { QueryClient } from "@tanstack/react-query";
import "./register";

// Entries that change only through the page's own writes or pushed events.
export const NEVER_STALE = Infinity;

// The one query cache of the page: stale after 30 s, one retry, no refetch on
// focus; entries are kept for the page's lifetime; mutations are never
// retried.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: false, gcTime: Infinity },
      mutations: { retry: false },
    },
  });
}
