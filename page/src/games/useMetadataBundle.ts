import { useEffect, useMemo, useRef } from "react";
import { hashKey, useIsMutating, useQuery } from "@tanstack/react-query";
import { keys } from "../api/keys";
import { useMetadataRefresh } from "../api/frameMutations";
import { metadataBundleQuery } from "../api/queries";
import type { MetadataBundle, MetadataEntry } from "./library";

const EMPTY = new Map<number, MetadataEntry>();

// The store metadata of a set of games, as a map by app id. Battle.net ids
// are never asked for. When the answer names games whose data must be
// fetched, one refresh of that list is started (again only once the list
// changes); a successful refresh reads the bundle again.
export function useMetadataBundle(appIds: readonly number[]) {
  const ids = useMemo(() => appIds.filter((id) => id > 0).sort((a, b) => a - b), [appIds]);
  // The key of a whole library holds thousands of ids: it is hashed once for
  // the list, not again in every render of the view.
  const options = useMemo(() => {
    const o = metadataBundleQuery<MetadataBundle>(ids);
    return { ...o, queryHash: hashKey(o.queryKey) };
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
