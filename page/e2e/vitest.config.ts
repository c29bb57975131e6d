import { defineConfig } from "vitest/config";

// Browser tests of the real page against the real back end (the test bridge),
// run one file at a time: `npx vitest run --config e2e/vitest.config.ts`.
export default defineConfig({
  test: {
    root: new URL(".", import.meta.url).pathname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
