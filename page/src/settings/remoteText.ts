// What the remote section reads of the back end, and its texts.
import { formatAgo } from "../ui/timeText";

export interface RemoteStatus {
  enabled: boolean;
  running: boolean;
  port: number | null;
  addresses: string[];
  connected: number;
  error: string | null;
}

export interface PairCode {
  url: string;
  expiresIn: number;
}

export interface PairedDevice {
  id: string;
  name: string;
  platform: string;
  pairedAt: number;
  lastSeenAt: number | null;
}

export interface Tv {
  ip: string;
  name: string;
  model: string;
  hasChannel: boolean;
}

// The connected phones and, when the computer has a LAN address, where
// phones reach it.
export function connectedLine(status: Pick<RemoteStatus, "connected" | "addresses" | "port">): string {
  const n = status.connected;
  const count = n === 0 ? "No phones connected" : n === 1 ? `${n} phone connected` : `${n} phones connected`;
  const address = status.addresses[0];
  return address ? `${count} · ${address}:${status.port ?? ""}` : count;
}

const PLATFORMS: Record<string, string> = {
  ios: "iPhone",
  android: "Android",
  desktop: "Desktop",
  roku: "Roku TV",
};

export function platformLabel(platform: string): string {
  return (Object.hasOwn(PLATFORMS, platform) && PLATFORMS[platform]) || platform;
}

// When a device was last seen; a time ahead of this computer's clock reads
// "just now".
export function lastSeenText(lastSeenAt: number | null | undefined, now?: number): string {
  return lastSeenAt == null ? "never" : formatAgo(lastSeenAt, now);
}

export function deviceLine(device: PairedDevice, now?: number): string {
  return `${platformLabel(device.platform)} · last seen ${lastSeenText(device.lastSeenAt, now)}`;
}

// The text of a failed send to a TV, by the back end's error code.
export function tvSendError(code: string, name: string): string {
  switch (code) {
    case "tv_control_off":
      return "The TV refused. On the TV, turn on Settings → System → Advanced system settings → Control by mobile apps.";
    case "tv_no_channel":
      return "The Quillmarsh channel isn't installed on that TV.";
    case "tv_unreachable":
      return "Couldn't reach the TV. Is it on?";
    case "tv_other_network":
      return "That TV is on a different network from this computer.";
    case "remote_off":
      return "Turn on Allow Quillmarsh Remote first.";
    default:
      return `Couldn't send to ${name}.`;
  }
}

// The phone that a shown code paired: the first listed device that was not
// paired when the code was asked for. A TV is not it: sending to a TV adds
// the TV to the list while the phone's code is still open.
export function newlyPaired(devices: readonly PairedDevice[], known: ReadonlySet<string>): PairedDevice | undefined {
  return devices.find((d) => !known.has(d.id) && d.platform !== "roku");
}
