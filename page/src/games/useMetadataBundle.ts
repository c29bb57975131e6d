import { useEffect, useMemo, useRef } from "react";
import { useIsMutating, useQuery } from "@tanstack/react-query";
import { keys } from "../api/keys";
import { useMetadataRefresh } from "../api/frameMutations";
import { metadataBundleQuery } from "../api/queries";
import type { MetadataBundle, MetadataEntry } from "./library";

const EMPTY = new Map<number, MetadataEntry>();

// The hash the query library gives a key of strings and numbers: its JSON
// text. Its own `hashKey` gives the same text but passes every element
// through a replacer, which costs milliseconds for a whole library's ids.
export function flatKeyHash(key: readonly (string | number)[]): string {
  return JSON.stringify(key);
}

// The store metadata of a set of games, as a map by app id. Battle.net ids
// are never asked for. When the answer names games whose data must be
// fetched, one refresh of that list is started (again only once the list
// changes); a successful refresh reads the bundle again.
export function useMetadataBundle(appIds: readonly number[]) {
  // Sorted as numbers by the engine (a typed array's own sort), not through
  // a comparator called for every pair.
  const ids = useMemo(() => Array.from(Float64Array.from(appIds.filter((id) => id > 0)).sort()), [appIds]);
  // The key of a whole library holds thousands of ids: it is hashed once for
  // the list, not again in every render of the view.
  const options = useMemo(() => {
    const o = metadataBundleQuery<MetadataBundle>(ids);
    return { ...o, queryHash: flatKeyHash(o.queryKey) };
  }, [ids]);
  const query = useQuery(options);
  const refresh = useMetadataRefresh();
  const lastSent = useRef<string | null>(null);

  const needsFetch = query.data?.needs_fetch;
  const { isFetching } = query;
  const { isPending: refreshPending, mutate } = refresh;
  useEffect(() => {
    if (!needsFetch || needsFetch.length === 0 || refreshPending || isFetching) return;
    const list = needsFetch.join(",");
    if (list === lastSent.current) return;
    lastSent.current = list;
    mutate({ appIds: [...needsFetch], bundle: ids });
  }, [needsFetch, refreshPending, isFetching, mutate, ids]);

  const map = useMemo(() => {
    if (!query.data) return EMPTY;
    const m = new Map<number, MetadataEntry>();
    for (const e of query.data.entries) m.set(e.app_id, e);
    return m;
  }, [query.data]);

  return { map, query };
}

// Whether a metadata refresh is running anywhere in the page.
export function useMetadataRefreshing(): boolean {
  return useIsMutating({ mutationKey: keys.metadataRefresh() }) > 0;
}
