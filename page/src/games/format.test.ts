import { describe, expect, it } from "vitest";
import {
  dialogPlaytimeText,
  diskSizeText,
  durationText,
  installSizeText,
  playtimeLongText,
  playtimeText,
  priceStatus,
  priceText,
  relativeDate,
  relativeDateInline,
  syncAgeText,
} from "./format";

const MIB = 1024 ** 2;
const GIB = 1024 ** 3;
const TIB = 1024 ** 4;

describe("size texts", () => {
  it.each([
    [null, "", ""],
    [0, "", ""],
    [GIB, "1.0 GB", "1.0 GB"],
    [1023 * MIB, "1023 MB", "1023 MB"],
    [2 * TIB, "2.00 TB", "2048.0 GB"],
    [1.5 * GIB, "1.5 GB", "1.5 GB"],
    [300 * 1024, "0 MB", "0 MB"],
  ])("%s bytes: list %s, dialog %s", (bytes, disk, install) => {
    expect(diskSizeText(bytes)).toBe(disk);
    expect(installSizeText(bytes)).toBe(install);
  });
});

describe("playtime texts", () => {
  it.each([
    [0, "0m", "Never played", "Never played"],
    [59, "59m", "59m", "59 minutes"],
    [60, "1.0h", "1.0h", "1.0 hours"],
    [90, "1.5h", "1.5h", "1.5 hours"],
    [600, "10h", "10h", "10 hours"],
    [631, "11h", "11h", "11 hours"],
  ])("%d minutes", (minutes, short, dialog, long) => {
    expect(playtimeText(minutes)).toBe(short);
    expect(dialogPlaytimeText(minutes)).toBe(dialog);
    expect(playtimeLongText(minutes)).toBe(long);
  });
});

describe("duration text", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m"],
    [89, "1m"],
    [90, "2m"],
    [3599, "60m"],
    [3600, "1h"],
    [3900, "1h 5m"],
    [7200 + 29, "2h"],
    [7199, "2h"],
  ])("%d s gives %s", (s, text) => expect(durationText(s)).toBe(text));
});

describe("relative date", () => {
  const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  const secs = (ms: number) => Math.floor(ms / 1000);
  const now = at(2026, 3, 10, 0, 1);
  it.each([
    [at(2026, 3, 10, 0, 0), "Today"],
    [at(2026, 3, 11, 9, 0), "Today"],
    [at(2026, 3, 9, 23, 59), "Yesterday"],
    [at(2026, 3, 4, 12, 0), "6 days ago"],
  ])("%s", (when, text) => expect(relativeDate(secs(when), now, "en-US")).toBe(text));

  it("seven days ago is a date", () => {
    expect(relativeDate(secs(at(2026, 3, 3, 12, 0)), now, "en-US")).toBe("Mar 3, 2026");
  });

  it("lower-cases Today and Yesterday inside a sentence", () => {
    expect(relativeDateInline(secs(at(2026, 3, 9, 23, 59)), now, "en-US")).toBe("yesterday");
    expect(relativeDateInline(secs(now), now, "en-US")).toBe("today");
    expect(relativeDateInline(secs(at(2026, 3, 7)), now, "en-US")).toBe("3 days ago");
  });
});

describe("sync age", () => {
  it.each([
    [0, "synced just now"],
    [3599, "synced just now"],
    [3600, "synced 1h ago"],
    [86399, "synced 23h ago"],
    [86400, "synced 1d ago"],
    [3 * 86400 + 5, "synced 3d ago"],
  ])("%d s", (age, text) => expect(syncAgeText(age)).toBe(text));
});

describe("prices", () => {
  const rec = (cents: number | null, currency: string | null, discount: number | null, fetched: number | null = 1) => ({
    price_cents: cents,
    price_currency: currency,
    discount_percent: discount,
    price_fetched_at: fetched,
  });
  it.each([
    ["no entry", undefined, ""],
    ["never looked up", rec(1999, "USD", 0, null), ""],
    ["free", rec(0, "USD", 50), "Free"],
    ["unavailable", rec(null, null, null), "Unavailable"],
    ["paid", rec(1999, "USD", 0), "$19.99"],
    ["paid without currency", rec(1999, null, null), "$19.99"],
    ["discounted", rec(499, "USD", 75), "$4.99 \u221275%"],
    ["euro", rec(1250, "EUR", 0), "€12.50"],
    ["malformed currency", rec(1250, "EURO", 0), "12.50 EURO"],
    ["malformed currency with discount", rec(1250, "1$", 10), "12.50 1$ \u221210%"],
  ])("%s", (_, record, text) => expect(priceText(priceStatus(record))).toBe(text));

  it("derives the status kinds", () => {
    expect(priceStatus(undefined)).toEqual({ kind: "loading" });
    expect(priceStatus(rec(1999, null, null))).toEqual({ kind: "paid", cents: 1999, discountPercent: 0, currency: "USD" });
  });
});
