import { describe, expect, it } from "vitest";
import { countdownText, formatAgo } from "../ui/timeText";
import {
  apiKeyMessage,
  backgroundMessage,
  isOlderThanADay,
  overlayPercent,
  regionOptions,
  speedText,
  submitSummary,
} from "./format";

const NOW = 1_800_000_000;

describe("settings texts", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
    [-30, "just now"],
  ])("%i s ago reads %s", (age, text) => {
    expect(formatAgo(NOW - age, NOW)).toBe(text);
  });

  it.each([
    [250.4, "250 Mbps"],
    [100, "100 Mbps"],
    [99.94, "99.9 Mbps"],
    [8, "8.0 Mbps"],
  ])("%f Mbps reads %s", (mbps, text) => {
    expect(speedText(mbps)).toBe(text);
  });

  it("a speed test turns old only after more than a day", () => {
    expect(isOlderThanADay(NOW - 86400, NOW)).toBe(false);
    expect(isOlderThanADay(NOW - 86401, NOW)).toBe(true);
  });

  it.each([
    [0.25, 25],
    [0.7, 70],
    [0.05, 5],
    [0, 0],
  ])("opacity %f is %i %%", (o, p) => expect(overlayPercent(o)).toBe(p));

  it.each([
    [{ opted_out: true, submitted: 0, skipped: 0, failed: 0 }, "opted out"],
    [{ opted_out: false, submitted: 3, skipped: 2, failed: 0 }, "3 sent, 2 skipped"],
    [{ opted_out: false, submitted: 3, skipped: 2, failed: 1 }, "3 sent, 2 skipped, 1 failed"],
  ])("submission %o reads %s", (a, text) => expect(submitSummary(a)).toBe(text));

  it.each([
    [125, "2:05"],
    [60, "1:00"],
    [9, "0:09"],
    [0, "0:00"],
    [-4, "0:00"],
  ])("countdown %i reads %s", (s, text) => expect(countdownText(s)).toBe(text));

  it.each([
    ["invalid_api_key", "Steam rejected that key. Your previous key is still active."],
    ["empty_key", "Please paste a key before saving."],
    ["network_error", "Could not reach Steam. Try again in a moment."],
    ["steam_error", "Steam returned an unexpected error."],
    ["key_store_error", "Could not save the key to your system keychain."],
    ["db_error", "Error: db_error"],
    [null, "Error: unknown"],
  ])("key answer %s reads %s", (code, text) => expect(apiKeyMessage(code)).toBe(text));

  it.each([
    ["background_too_large", "Image must be 50 MB or smaller."],
    ["background_unsupported_format", "Use a PNG, JPEG, or WebP image."],
    ["io_error", "Couldn't use that image."],
  ])("background failure %s reads %s", (code, text) => expect(backgroundMessage(code)).toBe(text));

  it("offers 54 regions sorted by English name", () => {
    const regions = regionOptions();
    expect(regions).toHaveLength(54);
    const names = regions.map((r) => r.name);
    expect([...names].sort((a, b) => a.localeCompare(b))).toEqual(names);
    expect(regions.find((r) => r.code === "DE")?.name).toBe("Germany");
  });
});
