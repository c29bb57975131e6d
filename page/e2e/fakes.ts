// Loopback stand-ins for the browser tests of the settings and update views.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface DeviceFlow {
  deviceCode: string;
  userCode: string;
  status: "pending" | "approved" | "expired";
}

export interface FakeMaker {
  origin: string;
  flows: DeviceFlow[];
  // Seconds of each new code's life and between polls.
  expiresIn: number;
  interval: number;
  tokenPolls: number;
  approve(flow: DeviceFlow): void;
  close(): Promise<void>;
}

// The maker's web service, as far as the device sign-in goes: codes,
// polls and the signed-in account.
export async function startFakeMaker(): Promise<FakeMaker> {
  const state: FakeMaker = {
    origin: "",
    flows: [],
    expiresIn: 900,
    interval: 1,
    tokenPolls: 0,
    approve: (f) => {
      f.status = "approved";
    },
    close: async () => {},
  };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d: Buffer) => (body += d.toString()));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://x");
      const send = (status: number, value?: unknown) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(value === undefined ? "" : JSON.stringify(value));
      };
      if (req.method === "POST" && url.pathname === "/quillmarsh/device/code") {
        const n = state.flows.length + 1;
        const flow: DeviceFlow = {
          deviceCode: `dc${String(n).padStart(30, "0")}`,
          userCode: `QM${n}-${String(4000 + n * 37)}`,
          status: "pending",
        };
        state.flows.push(flow);
        return send(200, {
          deviceCode: flow.deviceCode,
          userCode: flow.userCode,
          verifyUrl: `${state.origin}/device`,
          verifyUrlComplete: `${state.origin}/device?code=${flow.userCode}`,
          interval: state.interval,
          expiresIn: state.expiresIn,
        });
      }
      if (req.method === "POST" && url.pathname === "/quillmarsh/device/token") {
        state.tokenPolls++;
        let code = "";
        try {
          code = (JSON.parse(body) as { deviceCode: string }).deviceCode;
        } catch {
          return send(400, { reason: "invalid" });
        }
        const flow = state.flows.find((f) => f.deviceCode === code);
        if (!flow) return send(200, { status: "expired" });
        return send(200, flow.status === "approved" ? { status: "approved", token: `tok-${code}` } : { status: flow.status });
      }
      if (req.method === "GET" && url.pathname === "/quillmarsh/account") {
        const auth = req.headers.authorization ?? "";
        if (!auth.includes("tok-")) return send(401);
        return send(200, { steamId: "76561198000000001", features: ["lighting", "cloud-saves"] });
      }
      send(404, { reason: "not found" });
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  state.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  state.close = () => new Promise((r) => server.close(() => r()));
  return state;
}

// A download-speed endpoint: "/__down?bytes=N" answers N bytes.
export async function startFakeSpeed(): Promise<{ origin: string; close(): Promise<void> }> {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const n = Math.min(Number(url.searchParams.get("bytes") ?? "0") || 0, 64 * 1048576);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(n) });
    res.end(Buffer.alloc(n));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { origin, close: () => new Promise((r) => server.close(() => r())) };
}
