import { describe, expect, it } from "vitest";

import { pollErrorMessage } from "./messages";

describe("pollErrorMessage", () => {
  it("puts the known reasons and codes in words", () => {
    expect(pollErrorMessage("closed")).toBe("This poll is closed.");
    expect(pollErrorMessage("tooManyOptions")).toBe("This poll already has as many games as it can take.");
    expect(pollErrorMessage("invalid")).toBe("The poll service did not accept that.");
    expect(pollErrorMessage("account_required")).toBe("Sign in to your Quillmarsh account to use polls.");
  });

  it("shows any other reason generically, as text", () => {
    expect(pollErrorMessage("poll_error_418")).toBe("The poll service refused this (poll_error_418).");
    expect(pollErrorMessage("<b>x</b>")).toBe("The poll service refused this (<b>x</b>).");
    expect(pollErrorMessage("")).toBe("The poll service refused this.");
    expect(pollErrorMessage("toString")).toBe("The poll service refused this (toString).");
    expect(pollErrorMessage({ reason: "closed" })).toBe('The poll service refused this ({"reason":"closed"}).');
    expect(typeof pollErrorMessage(undefined)).toBe("string");
  });
});
