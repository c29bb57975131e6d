import { describe, expect, it } from "vitest";
import { InputStack } from "./stack";
import type { LoungeAction } from "../types";

describe("input stack", () => {
  it("calls every listener, then only the top handler; removal from the middle keeps the order", () => {
    const s = new InputStack();
    const log: string[] = [];
    const stopListen = s.addListener((a) => log.push(`listener:${a}`));
    const popA = s.push((a) => log.push(`a:${a}`));
    const popB = s.push((a) => log.push(`b:${a}`));
    const popC = s.push((a) => log.push(`c:${a}`));
    s.dispatch("up");
    popC();
    s.dispatch("down");
    popA();
    s.dispatch("confirm");
    popB();
    stopListen();
    s.dispatch("back" as LoungeAction);
    expect(log).toEqual(["listener:up", "c:up", "listener:down", "b:down", "listener:confirm", "b:confirm"]);
    expect(s.depth).toBe(0);
  });
});
