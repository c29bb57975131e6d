import { describe, expect, it } from "vitest";
import { countdownText, secondsLeft } from "../ui/timeText";
import { connectedLine, deviceLine, lastSeenText, newlyPaired, platformLabel, tvSendError, type PairedDevice } from "./remoteText";

describe("remote texts", () => {
  it.each([
    [0, [], null, "No phones connected"],
    [0, ["192.168.1.20"], 47630, "No phones connected · 192.168.1.20:47630"],
    [1, [], null, "1 phone connected"],
    [1, ["192.168.1.20", "10.0.0.4"], 47631, "1 phone connected · 192.168.1.20:47631"],
    [2, [], null, "2 phones connected"],
    [12, ["10.0.0.4"], 47639, "12 phones connected · 10.0.0.4:47639"],
  ])("%i connected with addresses %j on port %s: %s", (connected, addresses, port, text) => {
    expect(connectedLine({ connected, addresses, port })).toBe(text);
  });

  const NOW = 1_800_000_000;
  it.each([
    [null, "never"],
    [NOW, "just now"],
    [NOW - 59, "just now"],
    [NOW - 60, "1m ago"],
    [NOW - 3599, "59m ago"],
    [NOW - 3600, "1h ago"],
    [NOW - 86399, "23h ago"],
    [NOW - 86400, "1d ago"],
    [NOW - 10 * 86400 - 5, "10d ago"],
    // A clock ahead of this computer's.
    [NOW + 3600, "just now"],
  ])("last seen %s: %s", (seen, text) => {
    expect(lastSeenText(seen, NOW)).toBe(text);
  });

  it.each([
    [300, 0, "5:00"],
    [300, 999, "5:00"],
    [300, 1000, "4:59"],
    [300, 290_500, "0:10"],
    [300, 299_999, "0:01"],
    [300, 300_000, "0:00"],
    [65, 0, "1:05"],
    // Timers throttled in a hidden window: the clock still says expired.
    [300, 3_600_000, "0:00"],
  ])("a %i s code after %i ms reads %s", (expiresIn, elapsed, text) => {
    const arrived = 5_000_000;
    expect(countdownText(secondsLeft(expiresIn, arrived, arrived + elapsed))).toBe(text);
  });

  it.each([
    ["ios", "iPhone"],
    ["android", "Android"],
    ["desktop", "Desktop"],
    ["roku", "Roku TV"],
    ["watch", "watch"],
    ["toString", "toString"],
    ["", ""],
  ])("platform %j shows as %j", (platform, label) => {
    expect(platformLabel(platform)).toBe(label);
  });

  it("writes the device line from its platform label and last-seen time", () => {
    const d: PairedDevice = { id: "a", name: "Ada's phone", platform: "ios", pairedAt: NOW - 100, lastSeenAt: null };
    expect(deviceLine(d, NOW)).toBe("iPhone · last seen never");
    expect(deviceLine({ ...d, platform: "watch", lastSeenAt: NOW - 7200 }, NOW)).toBe("watch · last seen 2h ago");
  });

  it.each([
    ["tv_control_off", "The TV refused. On the TV, turn on Settings → System → Advanced system settings → Control by mobile apps."],
    ["tv_no_channel", "The Quillmarsh channel isn't installed on that TV."],
    ["tv_unreachable", "Couldn't reach the TV. Is it on?"],
    ["tv_other_network", "That TV is on a different network from this computer."],
    ["remote_off", "Turn on Allow Quillmarsh Remote first."],
    ["db_error", "Couldn't send to Den <b>TV</b>."],
    ["", "Couldn't send to Den <b>TV</b>."],
  ])("a send failing with %j reads %j", (code, text) => {
    expect(tvSendError(code, "Den <b>TV</b>")).toBe(text);
  });

  it("ends a pairing only with a new device that is not a TV", () => {
    const list = (...ds: [string, string][]): PairedDevice[] =>
      ds.map(([id, platform]) => ({ id, name: id, platform, pairedAt: 1, lastSeenAt: null }));
    const known = new Set(["old"]);
    expect(newlyPaired(list(["old", "ios"]), known)).toBeUndefined();
    expect(newlyPaired(list(["old", "ios"], ["tv", "roku"]), known)).toBeUndefined();
    expect(newlyPaired(list(["tv", "roku"], ["new", "android"], ["newer", "ios"]), known)?.id).toBe("new");
    expect(newlyPaired(list(["x", "watch"]), new Set())?.id).toBe("x");
  });
});
