// @vitest-environment node
// Rendering one sound set (its five buffers), as the Lounge does when a set is
// selected. Run with `npm run bench`.
import { bench, describe } from "vitest";
import { renderSet } from "./synth";

describe("sound set build", () => {
  bench("wood", () => {
    renderSet("wood");
  });
  bench("glass", () => {
    renderSet("glass");
  });
  bench("air", () => {
    renderSet("air");
  });
});
