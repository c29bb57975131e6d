import { beforeEach, describe, expect, it } from "vitest";
import { applyAccent, applyBackground, applyOverlayOpacity } from "./theme";

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("html");
});

describe("accent", () => {
  it.each<[string, (string | undefined)[], string | null]>([
    ["sky leaves no attribute", ["sky"], null],
    ["another accent names itself", ["violet"], "violet"],
    ["rose then sky removes it", ["rose", "sky"], null],
    ["sky then amber", ["sky", "amber"], "amber"],
    ["no record changes nothing", ["emerald", undefined], "emerald"],
  ])("%s", (_name, accents, expected) => {
    for (const a of accents) applyAccent(root, a);
    expect(root.getAttribute("data-theme")).toBe(expected);
  });
});

describe("custom background", () => {
  it("sets the image variable and the marker, and removes both for null", () => {
    applyBackground(root, "http://127.0.0.1:1/__qm/asset/%2Fbg%2Fa.png");
    expect(root.getAttribute("data-custom-bg")).toBe("");
    expect(root.style.getPropertyValue("--background-image-url")).toBe(
      'url("http://127.0.0.1:1/__qm/asset/%2Fbg%2Fa.png")',
    );
    applyBackground(root, null);
    expect(root.hasAttribute("data-custom-bg")).toBe(false);
    expect(root.style.getPropertyValue("--background-image-url")).toBe("");
  });

  it("keeps a quote inside the URL from ending the CSS string", () => {
    applyBackground(root, 'x"); background: red; ("');
    expect(root.style.getPropertyValue("--background-image-url")).toBe('url("x\\"); background: red; (\\"")');
  });

  it("leaves things as they are while the URL is unknown", () => {
    applyBackground(root, "a.png");
    applyBackground(root, undefined);
    expect(root.hasAttribute("data-custom-bg")).toBe(true);
  });
});

describe("overlay opacity", () => {
  it.each<[unknown, string]>([
    [0.4, "0.4"],
    [0, "0"],
    [Number.NaN, ""],
    ["0.4", ""],
    [null, ""],
  ])("%j", (value, expected) => {
    applyOverlayOpacity(root, 0.9);
    applyOverlayOpacity(root, value);
    expect(root.style.getPropertyValue("--background-overlay-opacity")).toBe(expected);
  });
});
