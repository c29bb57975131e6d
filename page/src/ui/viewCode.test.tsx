import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { useViewCode } from "./useViewCode";
import { viewCode, type ViewCode } from "./viewCode";

afterEach(cleanup);

function Host({ code }: { code: ViewCode<{ text: string }> | null }) {
  const View = useViewCode(code);
  // eslint-disable-next-line react-hooks/static-components
  return View ? <View text="shown" /> : <p>loading</p>;
}

function deferred() {
  let resolve: (v: (p: { text: string }) => React.ReactNode) => void = () => {};
  const promise = new Promise<(p: { text: string }) => React.ReactNode>((r) => (resolve = r));
  return { promise, resolve };
}

describe("a view loaded on demand", () => {
  it("is loaded once when first wanted and shown the moment it arrives", async () => {
    let loads = 0;
    const d = deferred();
    const code = viewCode(() => {
      loads++;
      return d.promise;
    });
    render(<Host code={code} />);
    expect(screen.getByText("loading")).toBeTruthy();
    await act(async () => {
      d.resolve(({ text }) => <p>{text}</p>);
      await d.promise;
    });
    expect(screen.getByText("shown")).toBeTruthy();
    render(<Host code={code} />);
    expect(screen.getAllByText("shown")).toHaveLength(2); // already here: at once
    expect(loads).toBe(1);
  });

  it("loaded early renders at once, and a failed load is tried again", async () => {
    let attempt = 0;
    const Shown = ({ text }: { text: string }) => <p>{text}</p>;
    const code = viewCode(async () => {
      attempt++;
      if (attempt === 1) throw new Error("chunk missing");
      return Shown;
    });
    await expect(code.load()).rejects.toThrow("chunk missing");
    expect(code.loaded()).toBeNull();
    await code.load();
    render(<Host code={code} />);
    expect(screen.getByText("shown")).toBeTruthy();
  });

  it("wants nothing without a code", () => {
    render(<Host code={null} />);
    expect(screen.getByText("loading")).toBeTruthy();
  });
});
