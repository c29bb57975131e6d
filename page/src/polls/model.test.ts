import { afterAll, describe, expect, it } from "vitest";
import {
  closesInText,
  fieldMs,
  fieldText,
  orderOptions,
  ownershipLine,
  personName,
  pollMessage,
  pollSummary,
  quickTime,
  roundQuarter,
  sessionText,
  votesLine,
  type PollOption,
  type PollRecord,
} from "./model";

// Local times are those of one fixed zone, whatever the machine's; the
// tables below are built with it.
const zone = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

// 2026-03-04 is a Wednesday.
const at = (day: number, h: number, m: number, s = 0) => new Date(2026, 2, day, h, m, s).getTime();

describe("quick times", () => {
  it.each([
    ["Now at 18:09:30", "now", at(6, 18, 9, 30), at(6, 18, 15)],
    ["Now at 18:10:30", "now", at(6, 18, 10, 30), at(6, 18, 30)],
    ["Now at 18:10:00 stays on the quarter", "now", at(6, 18, 10), at(6, 18, 15)],
    ["In 1 hour at 18:09:30", "hour", at(6, 18, 9, 30), at(6, 19, 15)],
    ["In 1 hour at 23:50 crosses midnight", "hour", at(4, 23, 50), at(5, 1, 0)],
    ["Tomorrow on Wednesday", "tomorrow", at(4, 9, 0), at(5, 19, 0)],
    ["Tomorrow at the month's end", "tomorrow", new Date(2026, 2, 31, 22, 0).getTime(), new Date(2026, 3, 1, 19, 0).getTime()],
    ["This weekend on Wednesday 20:00", "weekend", at(4, 20, 0), at(6, 18, 0)],
    ["This weekend on Friday 17:00", "weekend", at(6, 17, 0), at(6, 18, 0)],
    ["This weekend on Friday 18:09:30 is like Now", "weekend", at(6, 18, 9, 30), at(6, 18, 15)],
    ["This weekend on Saturday", "weekend", at(7, 12, 1), at(7, 12, 15)],
    ["This weekend on Sunday", "weekend", at(8, 9, 0), at(8, 9, 15)],
    ["This weekend on Monday", "weekend", at(9, 9, 0), at(13, 18, 0)],
  ] as const)("%s", (_n, kind, now, expected) => {
    expect(new Date(quickTime(kind, now)).toString()).toBe(new Date(expected).toString());
  });

  it("the week-end across the spring clock change keeps 18:00 local", () => {
    // 2026-03-08 is the change in New York; Friday 13th lies after it.
    expect(fieldText(quickTime("weekend", at(9, 9, 0)))).toBe("2026-03-13T18:00");
  });

  it.each([
    ["2026-03-06T18:07", "2026-03-06T18:00"],
    ["2026-03-06T18:08", "2026-03-06T18:15"],
    ["2026-03-06T23:53", "2026-03-07T00:00"],
  ])("typed %s becomes %s", (typed, shown) => {
    expect(fieldText(roundQuarter(fieldMs(typed) ?? NaN))).toBe(shown);
  });

  it.each([["" ], ["2026-03-06"], ["garbage"]])("%j is no time", (text) => expect(fieldMs(text)).toBeNull());
});

describe("closes in", () => {
  const now = at(4, 12, 0);
  it.each([
    [null, ""],
    [now, ""],
    [now - 60_000, ""],
    [now + 29_000, "in 0m"],
    [now + 59 * 60_000, "in 59m"],
    [now + 59 * 60_000 + 31_000, "in 1h"],
    [now + 90 * 60_000, "in 1h 30m"],
    [now + 23 * 3_600_000 + 59 * 60_000, "in 23h 59m"],
    [now + 24 * 3_600_000, "in 1d"],
    [now + 35 * 3_600_000, "in 1d"],
    [now + 36 * 3_600_000, "in 2d"],
  ])("%s", (sessionAt, text) => expect(closesInText(sessionAt, now)).toBe(text));
});

const option = (appId: number, voters: number, owners: number, suggestedAt: number): PollOption => ({
  appId,
  name: `Game ${appId}`,
  voters: Array.from({ length: voters }, (_, i) => `v${i}`),
  owners: Array.from({ length: owners }, (_, i) => `o${i}`),
  installedBy: [],
  suggestedAt,
});

const poll = (over: Partial<PollRecord> = {}): PollRecord => ({
  pollId: "p1",
  title: "Friday",
  status: "open",
  sessionAt: null,
  creatorSteamId: "1",
  people: { "1": { name: "Ada" } },
  participants: [1, 2, 3],
  options: [],
  leader: null,
  myBallot: [],
  ...over,
});

describe("options and names", () => {
  it.each([
    ["votes first", [option(1, 1, 5, 1), option(2, 2, 0, 2)], [2, 1]],
    ["then owners", [option(1, 1, 1, 1), option(2, 1, 3, 2)], [2, 1]],
    ["then the earlier suggestion", [option(1, 1, 1, 9), option(2, 1, 1, 3)], [2, 1]],
  ])("%s", (_n, options, ids) => expect(orderOptions(options).map((o) => o.appId)).toEqual(ids));

  const members = [{ steam_id: "2", persona_name: "Bo" }];
  it.each([
    ["from the poll's people", "1", "Ada"],
    ["from the group", "2", "Bo"],
    ["nowhere", "3", "Someone"],
  ])("whose name: %s", (_n, id, name) => expect(personName(poll(), id, members)).toBe(name));

  it.each([
    [option(1, 0, 0, 0), "0 votes"],
    [option(1, 1, 0, 0), "1 vote · v0"],
    [option(1, 2, 0, 0), "2 votes · v0, v1"],
  ])("votes line %#", (o, text) => expect(votesLine(o, (id) => id)).toBe(text));

  it.each([
    [{ ...option(1, 0, 2, 0), installedBy: [] }, "Owned by 2 of 3"],
    [{ ...option(1, 0, 2, 0), installedBy: ["a"] }, "Owned by 2 of 3, installed by 1"],
  ])("ownership line %#", (o, text) => expect(ownershipLine(o, 3)).toBe(text));

  it.each([
    ["open with its leader", poll({ options: [option(7, 1, 1, 1)], leader: 7 }), "Leading: Game 7"],
    ["closed with its leader", poll({ status: "closed", options: [option(7, 1, 1, 1)], leader: 7 }), "Won: Game 7"],
    ["a leader not among the options", poll({ options: [option(7, 1, 1, 1), option(8, 0, 0, 2)], leader: 9 }), "2 games"],
    [
      "with a time",
      poll({ sessionAt: at(6, 19, 30), options: [], leader: null }),
      `${sessionText(at(6, 19, 30), "en-US")} · 0 games`,
    ],
  ])("summary %s", (_n, p, text) => expect(pollSummary(p, "en-US")).toBe(text));

  it("the time text in an English locale", () => {
    expect(sessionText(at(6, 19, 30), "en-US")).toBe("Fri, Mar 6, 7:30 PM");
  });
});

describe("poll messages", () => {
  it.each([
    ["account_required", "Sign in to your Quillmarsh account in Settings → Account to use polls."],
    ["account_revoked", "This device was signed out of your Quillmarsh account. Sign in again in Settings → Account."],
    ["not_found", "That poll doesn't exist any more."],
    ["closed", "This poll is closed."],
    ["invalid", "Quillmarsh didn't accept the poll's details. Check the title and time and try again."],
    ["tooManyOptions", "This poll already has as many games as it can hold."],
    ["forbidden", "Only the person who started the poll can do that."],
    ["network_error", "Couldn't reach Quillmarsh. Try again in a moment."],
    ["poll_error_503", "Something went wrong with the poll (poll_error_503)."],
    [new Error("boom"), "Something went wrong with the poll (boom)."],
    [{ status: 500 }, 'Something went wrong with the poll ({"status":500}).'],
  ])("%j", (failure, text) => expect(pollMessage(failure)).toBe(text));
});
