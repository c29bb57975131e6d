import { afterEach, describe, expect, it, vi } from "vitest";
import { Shell, bridgeTransport, webkitTransport } from "./shell";

interface Host {
  __quillmarsh?: {
    reply: (id: number, ok: boolean, value: unknown) => void;
    event: (name: string, payload: unknown) => void;
  };
}

function webkitHost() {
  const host: Host = {};
  const posted: { id: number; cmd: string; args: unknown }[] = [];
  const transport = webkitTransport(host, {
    postMessage: (m: unknown) => posted.push(JSON.parse(m as string)),
  });
  return { host, posted, shell: new Shell(transport) };
}

describe("webkit transport", () => {
  it("resolves and rejects by reply id, out of order", async () => {
    const { host, posted, shell } = webkitHost();
    const a = shell.invoke("ping");
    const b = shell.invoke("settings_set", { key: "x", value: "1" });
    expect(posted.map((p) => p.cmd)).toEqual(["ping", "settings_set"]);
    expect(posted[1]?.args).toEqual({ key: "x", value: "1" });
    host.__quillmarsh?.reply((posted[1]?.id ?? -1), false, "unknown_key");
    host.__quillmarsh?.reply((posted[0]?.id ?? -1), true, { version: "0.6.0", name: "Quillmarsh" });
    await expect(a).resolves.toEqual({ version: "0.6.0", name: "Quillmarsh" });
    await expect(b).rejects.toBe("unknown_key");
  });

  it("ignores replies for unknown or already answered ids", async () => {
    const { host, posted, shell } = webkitHost();
    const a = shell.invoke("ping");
    host.__quillmarsh?.reply(999, true, "stray");
    host.__quillmarsh?.reply((posted[0]?.id ?? -1), true, 1);
    host.__quillmarsh?.reply((posted[0]?.id ?? -1), true, 2);
    await expect(a).resolves.toBe(1);
  });

  it("delivers events to listeners until they unlisten", () => {
    const { host, shell } = webkitHost();
    const got: unknown[] = [];
    const off = shell.listen("account-changed", (p) => got.push(p));
    shell.listen("remote://changed", () => got.push("other"));
    host.__quillmarsh?.event("account-changed", { a: 1 });
    off();
    host.__quillmarsh?.event("account-changed", { a: 2 });
    expect(got).toEqual([{ a: 1 }]);
  });
});

describe("bridge transport", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("posts the call with the token and maps the reply", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: false, value: "db_error" })));
    vi.stubGlobal("fetch", fetchMock);
    const shell = new Shell(bridgeTransport("http://127.0.0.1:4000", "tok"));
    await expect(shell.invoke("library_get", { forceRefresh: true })).rejects.toBe("db_error");
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4000/__qm/invoke");
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect(JSON.parse(init.body as string)).toEqual({ cmd: "library_get", args: { forceRefresh: true } });
  });

  it("turns a refused request into a rejection", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("no", { status: 403 })));
    const shell = new Shell(bridgeTransport("http://127.0.0.1:4000", "bad"));
    await expect(shell.invoke("ping")).rejects.toBe("bridge_http_403");
  });
});

describe("without a host", () => {
  it("rejects every call", async () => {
    await expect(new Shell(null).invoke("ping")).rejects.toBe("shell_unavailable");
  });
});
