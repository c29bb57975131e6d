// The page's one way to reach the back end: commands (`invoke`), back-end
// events (`listen`) and the window shell's facilities (window, opener,
// dialog, process, updater, app). Nothing else in the page talks to the
// host directly.
//
// A call is the same in both hosts: `POST /__qm/invoke` with `{cmd, args}`;
// the answer's body is the command's JSON value as the back end wrote it
// (read with `Response.json()`), its header "Quillmarsh-Outcome" says
// "resolved" or "rejected", and "Quillmarsh-Events" the number of the last
// event sent before it. Events are numbered from 1; a call settles only once
// the events sent before its answer have reached their listeners.
// - Inside the desktop window (WebKitGTK) the call goes to the page's own
//   scheme, and events arrive as `window.__quillmarsh.event(seq, name,
//   payloadText)`, the payload as JSON text. The page defines that object
//   itself; the window injects no script.
// - In the test bridge (a browser on 127.0.0.1) the call carries the bearer
//   token, and events come over a WebSocket on `/__qm/events?token=...`:
//   first `{seq}` (the last event before the socket opened), then
//   `{seq, event, payload}`. The token arrives once in the page address as
//   `?qm_token=...`.
//
// A command resolves with its JSON result or rejects with its error code
// text, exactly as the back end answered.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

export type Args = Record<string, unknown>;
export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

// The settled answer of a call.
export interface Reply {
  ok: boolean;
  value?: unknown;
}

export interface Transport {
  send(cmd: string, args: Args): Promise<Reply>;
  // Starts event delivery; every event goes to `deliver`.
  start(deliver: (event: string, payload: unknown) => void): void;
}

interface HostWindow {
  __quillmarsh?: {
    event: (seq: number, name: string, payloadText: string) => void;
  };
}

export const CALL_PATH = "/__qm/invoke";
export const OUTCOME_HEADER = "Quillmarsh-Outcome";
export const EVENTS_HEADER = "Quillmarsh-Events";
export const PAGE_SCHEME = "quillmarsh:";
export const BRIDGE_TOKEN_PARAM = "qm_token";
const BRIDGE_TOKEN_KEY = "quillmarsh.bridge-token";

// Where events stand: the number of the last one handed on, and the calls
// whose answers wait for a later one. Until `tracking`, nothing is known of
// the numbers (the bridge's socket has not greeted yet) and no call waits
// for an event it could never see: a socket that opens later greets with the
// number it starts after.
export class EventOrder {
  private delivered = 0;
  private known = false;
  private waiting: { seq: number; go: () => void }[] = [];
  private greeted: (() => void)[] = [];
  private expecting = false;

  // The events are followed from the start (the desktop window).
  constructor(tracking = false) {
    this.known = tracking;
  }

  // The source will greet with a number (the bridge's socket is opening).
  expect(): void {
    if (!this.known) this.expecting = true;
  }

  // The source's greeting: the last event sent before it.
  greet(seq: number): void {
    this.delivered = Math.max(this.delivered, seq);
    this.known = true;
    this.expecting = false;
    for (const go of this.greeted.splice(0)) go();
    this.release();
  }

  // Event `seq` was handed to its listeners.
  handed(seq: number): void {
    this.delivered = Math.max(this.delivered, seq);
    this.release();
  }

  // Resolves once every event up to `seq` was handed on.
  async after(seq: number): Promise<void> {
    if (!this.known) {
      if (!this.expecting) return;
      await new Promise<void>((go) => this.greeted.push(go));
    }
    if (seq <= this.delivered) return;
    await new Promise<void>((go) => this.waiting.push({ seq, go }));
  }

  private release(): void {
    if (this.waiting.length === 0) return;
    const still: { seq: number; go: () => void }[] = [];
    for (const w of this.waiting) {
      if (w.seq <= this.delivered) w.go();
      else still.push(w);
    }
    this.waiting = still;
  }
}

// Posts one call to `url` and reads its answer; events sent before the
// answer reach their listeners first.
export async function postCall(
  url: string,
  headers: Record<string, string>,
  order: EventOrder,
  cmd: string,
  args: Args,
): Promise<Reply> {
  let res: Response;
  try {
    res = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...headers },
      body: JSON.stringify({ cmd, args }),
    });
  } catch (e) {
    return { ok: false, value: String(e) };
  }
  const outcome = res.headers.get(OUTCOME_HEADER);
  if (!res.ok || (outcome !== "resolved" && outcome !== "rejected")) {
    return { ok: false, value: `transport_http_${res.status}` };
  }
  let value: unknown;
  try {
    value = await res.json();
  } catch {
    return { ok: false, value: "transport_bad_answer" };
  }
  const events = Number(res.headers.get(EVENTS_HEADER) ?? 0);
  if (events > 0) await order.after(events);
  return { ok: outcome === "resolved", value };
}

// Desktop window: calls to the page's own scheme, events through
// `window.__quillmarsh` (their numbers are followed from the page's start).
export function windowTransport(host: HostWindow): Transport {
  const order = new EventOrder(true);
  let deliver: (event: string, payload: unknown) => void = () => {};
  host.__quillmarsh = {
    event(seq, name, payloadText) {
      try {
        deliver(name, JSON.parse(payloadText) as unknown);
      } finally {
        order.handed(seq);
      }
    },
  };
  return {
    send: (cmd, args) => postCall(CALL_PATH, {}, order, cmd, args),
    start(d) {
      deliver = d;
    },
  };
}

// Test bridge: HTTP for calls, a WebSocket for events, both on the page's own
// origin and carrying the token.
export function bridgeTransport(origin: string, token: string): Transport {
  const order = new EventOrder();
  return {
    send: (cmd, args) => postCall(`${origin}${CALL_PATH}`, { Authorization: `Bearer ${token}` }, order, cmd, args),
    start(deliver) {
      const url = new URL(`${origin}/__qm/events`);
      url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
      url.searchParams.set("token", token);
      const connect = () => {
        order.expect();
        const ws = new WebSocket(url.toString());
        ws.onmessage = (msg) => {
          if (typeof msg.data !== "string") return;
          let m: { seq?: unknown; event?: unknown; payload?: unknown };
          try {
            m = JSON.parse(msg.data) as typeof m;
          } catch {
            return; // not an event message
          }
          if (typeof m.seq !== "number") return;
          if (typeof m.event !== "string") return order.greet(m.seq);
          try {
            deliver(m.event, m.payload);
          } finally {
            order.handed(m.seq);
          }
        };
        ws.onclose = () => {
          setTimeout(connect, 1000);
        };
      };
      connect();
    },
  };
}

// Reads the bridge token from the address (once) or from the session.
function bridgeToken(): string | null {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get(BRIDGE_TOKEN_PARAM);
  if (fromUrl) {
    sessionStorage.setItem(BRIDGE_TOKEN_KEY, fromUrl);
    url.searchParams.delete(BRIDGE_TOKEN_PARAM);
    window.history.replaceState(null, "", url.toString());
    return fromUrl;
  }
  return sessionStorage.getItem(BRIDGE_TOKEN_KEY);
}

// Picks the transport the environment provides.
export function detectTransport(): Transport | null {
  if (typeof window === "undefined") return null;
  if (window.location.protocol === PAGE_SCHEME) return windowTransport(window as unknown as HostWindow);
  const token = bridgeToken();
  if (token) return bridgeTransport(window.location.origin, token);
  return null;
}

// ---- the shell object ------------------------------------------------------

export class Shell {
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private started = false;

  constructor(private readonly transport: Transport | null) {}

  async invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
    if (!this.transport) throw "shell_unavailable";
    const reply = await this.transport.send(cmd, args ?? {});
    if (reply.ok) return reply.value as T;
    throw reply.value ?? "unknown_error";
  }

  listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
    this.startEvents();
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(h);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  private startEvents() {
    if (this.started || !this.transport) return;
    this.started = true;
    this.transport.start((event, payload) => {
      const set = this.listeners.get(event);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h(payload);
        } catch (e) {
          console.error(`listener of ${event} failed`, e);
        }
      }
    });
  }
}

let current: Shell | null = null;

function shell(): Shell {
  current ??= new Shell(detectTransport());
  return current;
}

// Replaces the shell (tests).
export function setShell(s: Shell | null): void {
  current = s;
}

export function invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
  return shell().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return shell().listen<T>(event, handler);
}

// ---- shell facilities ------------------------------------------------------

const MAIN = "main";
const plugin = (group: string, cmd: string) => `plugin:${group}|${cmd}`;

export const appWindow = {
  isVisible: () => invoke<boolean>(plugin("window", "is_visible"), { label: MAIN }),
  isFullscreen: () => invoke<boolean>(plugin("window", "is_fullscreen"), { label: MAIN }),
  isMinimized: () => invoke<boolean>(plugin("window", "is_minimized"), { label: MAIN }),
  isFocused: () => invoke<boolean>(plugin("window", "is_focused"), { label: MAIN }),
  setFullscreen: (value: boolean) =>
    invoke<null>(plugin("window", "set_fullscreen"), { label: MAIN, value }),
  unminimize: () => invoke<null>(plugin("window", "unminimize"), { label: MAIN }),
  setFocus: () => invoke<null>(plugin("window", "set_focus"), { label: MAIN }),
};

export const app = {
  name: () => invoke<string>(plugin("app", "name")),
  version: () => invoke<string>(plugin("app", "version")),
};

export const opener = {
  openUrl: (url: string) => invoke<null>(plugin("opener", "open_url"), { url }),
  revealItemInDir: (path: string) =>
    invoke<null>(plugin("opener", "reveal_item_in_dir"), { path }),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  // The chosen file's path, or null when the dialog was cancelled.
  open: (options: { title?: string; filters?: DialogFilter[] } = {}) =>
    invoke<string | null>(plugin("dialog", "open"), { options }),
};

export const process = {
  restart: () => invoke<null>(plugin("process", "restart")),
  exit: (code = 0) => invoke<null>(plugin("process", "exit"), { code }),
};

export interface UpdateInfo {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: JsonValue;
}

// What the updater reports while it downloads the offered update.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

// The event on which the back end reports the download's progress.
export const UPDATER_PROGRESS_EVENT = "updater://download-progress";

export const updater = {
  // The offered update, or null when the feed offers nothing newer.
  check: () => invoke<UpdateInfo | null>(plugin("updater", "check")),
  // Downloads and installs the offered update; `onEvent` hears its progress
  // while the call runs.
  downloadAndInstall: async (onEvent?: (e: DownloadEvent) => void) => {
    const off = onEvent ? listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, onEvent) : () => {};
    try {
      return await invoke<null>(plugin("updater", "download_and_install"));
    } finally {
      off();
    }
  },
};

// The URL under which the page loads a file of the "backgrounds" folder:
// the asset route of the page's own origin.
export function convertFileSrc(path: string): string {
  const base = typeof window !== "undefined" ? `${window.location.protocol}//${window.location.host}` : "";
  return `${base}/__qm/asset/${encodeURIComponent(path)}`;
}
