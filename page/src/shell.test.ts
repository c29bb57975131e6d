import { afterEach, describe, expect, it, vi } from "vitest";
import { EventOrder, Shell, bridgeTransport, windowTransport } from "./shell";

interface Host {
  __quillmarsh?: { event: (seq: number, name: string, payloadText: string) => void };
}

// An answer as the back end sends it: the value's JSON text as the body.
function answer(body: string, outcome: "resolved" | "rejected" | null = "resolved", events = 0, status = 200) {
  const headers: Record<string, string> = { "Content-Type": "application/json", "Quillmarsh-Events": String(events) };
  if (outcome) headers["Quillmarsh-Outcome"] = outcome;
  return new Response(body, { status, headers });
}

// A fetch whose answers the test hands out one at a time, in any order.
function pendingFetch() {
  const calls: { url: string; init: RequestInit; reply: (r: Response | Error) => void }[] = [];
  const fetchMock = vi.fn(
    (url: string, init: RequestInit) =>
      new Promise<Response>((resolve, reject) =>
        calls.push({ url, init, reply: (r) => (r instanceof Error ? reject(r) : resolve(r)) }),
      ),
  );
  vi.stubGlobal("fetch", fetchMock);
  return calls;
}

function windowHost() {
  const host: Host = {};
  const shell = new Shell(windowTransport(host));
  const event = (seq: number, name: string, payload: unknown) => host.__quillmarsh?.event(seq, name, JSON.stringify(payload));
  return { host, shell, event };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.unstubAllGlobals());

describe("a call", () => {
  it("posts the command and its arguments and settles by the answer's outcome, in any order", async () => {
    const calls = pendingFetch();
    const { shell } = windowHost();
    const a = shell.invoke("ping");
    const b = shell.invoke("settings_set", { key: "x", value: "1" });
    await tick();
    expect(calls.map((c) => c.url)).toEqual(["/__qm/invoke", "/__qm/invoke"]);
    expect(calls.map((c) => c.init.method)).toEqual(["POST", "POST"]);
    expect(JSON.parse(calls[1]?.init.body as string)).toEqual({ cmd: "settings_set", args: { key: "x", value: "1" } });
    expect(JSON.parse(calls[0]?.init.body as string)).toEqual({ cmd: "ping", args: {} });
    calls[1]?.reply(answer('"unknown_key"', "rejected"));
    calls[0]?.reply(answer('{"version":"0.6.0","name":"Quillmarsh"}'));
    await expect(b).rejects.toBe("unknown_key");
    await expect(a).resolves.toEqual({ version: "0.6.0", name: "Quillmarsh" });
  });

  it("carries answers of every size and every escape as the back end wrote them", async () => {
    const calls = pendingFetch();
    const { shell } = windowHost();
    const controls = Array.from({ length: 0x20 }, (_, i) => String.fromCharCode(i)).join("");
    const escapes = `${controls}"\\/\u007f\u2028\u2029é€😀`;
    const mega = "x".repeat(1 << 20);
    const long = "y".repeat(450);
    const big = Array.from({ length: 60_000 }, (_, i) => ({ app_id: i, name: `Game ${i} "${escapes}" ${long}` }));
    const cases: [string, unknown][] = [
      ["empty", ""],
      ["null", null],
      ["escapes", escapes],
      ["1 MB", mega],
      ["30 MB", big],
    ];
    const pending = cases.map(([name]) => shell.invoke(name));
    await tick();
    const texts = cases.map(([, v]) => JSON.stringify(v));
    expect(texts[4]?.length).toBeGreaterThan(30_000_000);
    calls.forEach((c, i) => c.reply(answer(texts[i] ?? "")));
    const got = await Promise.all(pending);
    cases.forEach(([name, v], i) => expect(got[i], name).toEqual(v));
  });

  it("turns a transport failure into a rejection with a text", async () => {
    const calls = pendingFetch();
    const { shell } = windowHost();
    const results = ["network", "refused", "no outcome", "not json"].map((c) => shell.invoke(c));
    await tick();
    calls[0]?.reply(new TypeError("Load failed"));
    calls[1]?.reply(answer("forbidden", null, 0, 403));
    calls[2]?.reply(answer("{}", null));
    calls[3]?.reply(answer("{not json"));
    await expect(results[0]).rejects.toBe("TypeError: Load failed");
    await expect(results[1]).rejects.toBe("transport_http_403");
    await expect(results[2]).rejects.toBe("transport_http_200");
    await expect(results[3]).rejects.toBe("transport_bad_answer");
  });

  it("rejects every call without a host", async () => {
    await expect(new Shell(null).invoke("ping")).rejects.toBe("shell_unavailable");
  });
});

describe("events", () => {
  it("reach their listeners in order until they unlisten", () => {
    const { shell, event } = windowHost();
    const got: unknown[] = [];
    const off = shell.listen("account-changed", (p) => got.push(p));
    shell.listen("remote://changed", () => got.push("other"));
    event(1, "account-changed", { a: 1 });
    event(2, "remote://changed", null);
    off();
    event(3, "account-changed", { a: 2 });
    expect(got).toEqual([{ a: 1 }, "other"]);
  });

  it("sent before an answer reach their listeners before the call settles", async () => {
    const calls = pendingFetch();
    const { shell, event } = windowHost();
    const seen: string[] = [];
    shell.listen<{ step: number }>("updater://download-progress", (p) => seen.push(`event ${p.step}`));
    const call = shell.invoke("plugin:updater|download_and_install").then(() => seen.push("settled"));
    await tick();
    event(1, "updater://download-progress", { step: 1 });
    calls[0]?.reply(answer("null", "resolved", 3));
    await tick();
    await tick();
    event(2, "updater://download-progress", { step: 2 });
    await tick();
    expect(seen).toEqual(["event 1", "event 2"]); // the call waits for event 3
    event(3, "updater://download-progress", { step: 3 });
    await call;
    expect(seen).toEqual(["event 1", "event 2", "event 3", "settled"]);
  });

  it("a failing listener neither stops the others nor holds a call", async () => {
    const calls = pendingFetch();
    const { shell, event } = windowHost();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: number[] = [];
    shell.listen("x", () => {
      throw new Error("listener fault");
    });
    shell.listen<number>("x", (p) => got.push(p));
    const call = shell.invoke("ping");
    await tick();
    calls[0]?.reply(answer("1", "resolved", 1));
    event(1, "x", 7);
    await expect(call).resolves.toBe(1);
    expect(got).toEqual([7]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe("the order of events", () => {
  it("does not hold calls while no event source greets", async () => {
    const order = new EventOrder();
    await expect(order.after(5)).resolves.toBeUndefined();
  });

  it("holds calls until an opening source greets, then until the events before the answer came", async () => {
    const order = new EventOrder();
    order.expect();
    let done = false;
    const waiting = order.after(4).then(() => (done = true));
    await tick();
    expect(done).toBe(false);
    order.greet(2); // events 1 and 2 came before the socket opened
    await tick();
    expect(done).toBe(false);
    order.handed(3);
    order.handed(4);
    await waiting;
    expect(done).toBe(true);
    await expect(order.after(1)).resolves.toBeUndefined();
  });
});

describe("bridge transport", () => {
  it("posts the call to the bridge with the token", async () => {
    const calls = pendingFetch();
    const shell = new Shell(bridgeTransport("http://127.0.0.1:4000", "tok"));
    const call = shell.invoke("library_get", { forceRefresh: true });
    await tick();
    expect(calls[0]?.url).toBe("http://127.0.0.1:4000/__qm/invoke");
    expect((calls[0]?.init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect(JSON.parse(calls[0]?.init.body as string)).toEqual({ cmd: "library_get", args: { forceRefresh: true } });
    calls[0]?.reply(answer('"db_error"', "rejected", 9)); // no socket: nothing to wait for
    await expect(call).rejects.toBe("db_error");
  });
});
