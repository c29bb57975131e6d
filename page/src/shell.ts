// The page's one way to reach the back end: commands (`invoke`), back-end
// events (`listen`) and the window shell's facilities (window, opener,
// dialog, process, updater, app). Nothing else in the page talks to the
// host directly.
//
// Two transports carry the same messages:
// - Inside the desktop window (WebKitGTK): a script message handler named
//   "quillmarsh" receives `{id, cmd, args}`; the back end answers by calling
//   `window.__quillmarsh.reply(id, ok, value)` and delivers events through
//   `window.__quillmarsh.event(name, payload)`. The page defines that object
//   itself; the window injects no script.
// - In the test bridge (a browser on 127.0.0.1): `POST /__qm/invoke` with
//   `{cmd, args}` and the bearer token, answered by `{ok, value}`, and a
//   WebSocket on `/__qm/events?token=...` carrying `{event, payload}`.
//   The token arrives once in the page address as `?qm_token=...`.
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

// The reply of either transport.
export interface Reply {
  ok: boolean;
  value?: unknown;
}

export interface Transport {
  send(cmd: string, args: Args): Promise<Reply>;
  // Starts event delivery; every event goes to `deliver`.
  start(deliver: (event: string, payload: unknown) => void): void;
}

interface WebkitHandler {
  postMessage(message: unknown): void;
}

interface HostWindow {
  webkit?: { messageHandlers?: Record<string, WebkitHandler | undefined> };
  __quillmarsh?: {
    reply: (id: number, ok: boolean, value: unknown) => void;
    event: (name: string, payload: unknown) => void;
  };
}

export const MESSAGE_HANDLER = "quillmarsh";
export const BRIDGE_TOKEN_PARAM = "qm_token";
const BRIDGE_TOKEN_KEY = "quillmarsh.bridge-token";

// Desktop window: messages out through the script message handler, replies
// and events in through `window.__quillmarsh`.
export function webkitTransport(host: HostWindow, handler: WebkitHandler): Transport {
  let nextId = 1;
  const pending = new Map<number, (reply: Reply) => void>();
  let deliverEvent: (event: string, payload: unknown) => void = () => {};
  host.__quillmarsh = {
    reply(id, ok, value) {
      const resolve = pending.get(id);
      if (!resolve) return;
      pending.delete(id);
      resolve({ ok, value });
    },
    event(name, payload) {
      deliverEvent(name, payload);
    },
  };
  return {
    send(cmd, args) {
      const id = nextId++;
      return new Promise<Reply>((resolve) => {
        pending.set(id, resolve);
        try {
          handler.postMessage(JSON.stringify({ id, cmd, args }));
        } catch (e) {
          pending.delete(id);
          resolve({ ok: false, value: String(e) });
        }
      });
    },
    start(deliver) {
      deliverEvent = deliver;
    },
  };
}

// Test bridge: HTTP for calls, a WebSocket for events, both on the page's own
// origin and carrying the token.
export function bridgeTransport(origin: string, token: string): Transport {
  return {
    async send(cmd, args) {
      let res: Response;
      try {
        res = await fetch(`${origin}/__qm/invoke`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (e) {
        return { ok: false, value: String(e) };
      }
      if (!res.ok) return { ok: false, value: `bridge_http_${res.status}` };
      try {
        return (await res.json()) as Reply;
      } catch {
        return { ok: false, value: "bridge_bad_reply" };
      }
    },
    start(deliver) {
      const url = new URL(`${origin}/__qm/events`);
      url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
      url.searchParams.set("token", token);
      const connect = () => {
        const ws = new WebSocket(url.toString());
        ws.onmessage = (msg) => {
          if (typeof msg.data !== "string") return;
          try {
            const { event, payload } = JSON.parse(msg.data) as { event: string; payload: unknown };
            if (typeof event === "string") deliver(event, payload);
          } catch {
            // not an event message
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
  const host = window as unknown as HostWindow;
  const handler = host.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (handler) return webkitTransport(host, handler);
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
