import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { keys } from "./keys";
import { downloadEstimateQuery, metadataBundleQuery, pollQuery, priceQuery, storeSearchQuery } from "./queries";

describe("query keys", () => {
  it.each([
    ["metadata bundle ids ascending", keys.metadataBundle([30, 4, 120]), ["metadata", "bundle", 4, 30, 120]],
    ["download estimate without an id", keys.downloadEstimate(null), ["download", "estimate", "disabled"]],
    ["download estimate with an id", keys.downloadEstimate(440), ["download", "estimate", 440]],
    ["poll without an id", keys.poll(null), ["polls", "none"]],
    ["poll with an id", keys.poll("p1"), ["polls", "p1"]],
    ["store search trimmed and lower-cased", keys.storeSearch("  Portal 2 "), ["store-search", "portal 2"]],
    ["first seen before the library is known", keys.firstSeen(undefined), ["library", "firstSeen", 0]],
    ["first seen keyed by fetched_at", keys.firstSeen(1700000000), ["library", "firstSeen", 1700000000]],
    ["friends presence", keys.friendsPresence("group"), ["friends-playing", "group", "presence"]],
  ])("%s", (_name, key, expected) => {
    expect(key).toEqual(expected);
  });

  it.each([
    ["metadata bundle with no ids", metadataBundleQuery([]).enabled, false],
    ["store search under two characters", storeSearchQuery(" a ").enabled, false],
    ["store search of two characters", storeSearchQuery(" ab ").enabled, true],
    ["poll without an id", pollQuery(null).enabled, false],
    ["price with an id but the caller's flag off", priceQuery(10, false).enabled, false],
    ["download estimate without an id", downloadEstimateQuery(null, true).enabled, false],
  ])("enabled: %s", (_name, enabled, expected) => {
    expect(enabled).toBe(expected);
  });

  it("sends the metadata ids in the order of the key", async () => {
    const q = metadataBundleQuery([9, 2, 5]);
    expect(q.queryKey).toEqual(["metadata", "bundle", 2, 5, 9]);
    const qc = new QueryClient();
    const { installFakeShell, ok } = await import("../test/fakeShell");
    const { calls } = installFakeShell(() => ok({ entries: [], needs_fetch: [] }));
    await qc.fetchQuery(q);
    expect(calls[0]).toEqual({ cmd: "app_metadata_get", args: { appIds: [2, 5, 9] } });
  });
});
