import { afterEach, describe, expect, it } from "vitest";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { hashKey, QueryClientProvider } from "@tanstack/react-query";
import { keys } from "../api/keys";
import type { ReactNode } from "react";
import { createQueryClient } from "../api/client";
import { installFakeShell, ok, fail } from "../test/fakeShell";
import { flatKeyHash, useMetadataBundle } from "./useMetadataBundle";

afterEach(cleanup);

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}
let client = createQueryClient();

const entry = (app_id: number) => ({ app_id, is_multiplayer: true, category_ids: "[]", tag_ids: "[]", price_cents: null, price_currency: null, discount_percent: null, price_fetched_at: null });

describe("metadata bundle", () => {
  it("asks for positive ids in order, refreshes needs_fetch once and reads again", async () => {
    client = createQueryClient();
    let fetched = false;
    const shell = installFakeShell((cmd) => {
      if (cmd === "app_metadata_get") return ok(fetched ? { entries: [entry(5), entry(7)], needs_fetch: [] } : { entries: [entry(5)], needs_fetch: [7] });
      if (cmd === "app_metadata_refresh") {
        fetched = true;
        return ok(null);
      }
      return ok(null);
    });
    const { result } = renderHook(() => useMetadataBundle([7, -3, 5]), { wrapper });
    await waitFor(() => expect(result.current.map.has(7)).toBe(true));
    const gets = shell.calls.filter((c) => c.cmd === "app_metadata_get");
    expect(gets[0]?.args).toEqual({ appIds: [5, 7] });
    expect(shell.calls.filter((c) => c.cmd === "app_metadata_refresh").map((c) => c.args)).toEqual([{ appIds: [7] }]);
    expect(gets.length).toBe(2);
    // Found by its key as the query library hashes it, ids in any order.
    expect(client.getQueryData(keys.metadataBundle([7, 5]))).toMatchObject({ entries: [entry(5), entry(7)] });
    expect(flatKeyHash(keys.metadataBundle([10, 2, 33]))).toBe(hashKey(keys.metadataBundle([10, 2, 33])));
  });

  it("a failed refresh is not retried while needs_fetch stays the same", async () => {
    client = createQueryClient();
    const shell = installFakeShell((cmd) =>
      cmd === "app_metadata_get" ? ok({ entries: [], needs_fetch: [3, 4] }) : cmd === "app_metadata_refresh" ? fail("network_error") : ok(null),
    );
    const { result } = renderHook(() => useMetadataBundle([4, 3]), { wrapper });
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "app_metadata_refresh")).toBe(true));
    await client.invalidateQueries();
    await waitFor(() => expect(result.current.query.isFetching).toBe(false));
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.calls.filter((c) => c.cmd === "app_metadata_refresh")).toHaveLength(1);
  });

  it("sends nothing for Battle.net games alone", async () => {
    client = createQueryClient();
    const shell = installFakeShell(() => ok(null));
    renderHook(() => useMetadataBundle([-1, -2]), { wrapper });
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.calls).toEqual([]);
  });
});
