import { useMutation, useQueryClient, type QueryClient, type QueryKey, type UseMutationOptions } from "@tanstack/react-query";

// What every mutation binding is made with.

export type Options<TData, TVars> = UseMutationOptions<TData, string, TVars>;

export const invalidate = (qc: QueryClient, ...queryKeys: QueryKey[]) =>
  Promise.all(queryKeys.map((queryKey) => qc.invalidateQueries({ queryKey })));

// A mutation's hook, bound to the page's cache. Free of side effects, so
// that a bundle keeps only the hooks its views use.
/* @__NO_SIDE_EFFECTS__ */
export function hook<TData, TVars>(factory: (qc: QueryClient) => Options<TData, TVars>) {
  return function useBoundMutation() {
    const qc = useQueryClient();
    return useMutation(factory(qc));
  };
}
