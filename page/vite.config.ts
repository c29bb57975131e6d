import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { startChunk } from "./vite.startChunk.ts";

const views = startChunk(import.meta.dirname, "src/main.tsx", "src/start.tsx");

// The build goes wherever `--outDir` points (the CMake build passes a folder
// inside its own build tree). Asset names carry a content hash; the back end
// embeds every file of the output.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: { output: { codeSplitting: { includeDependenciesRecursively: false, groups: [views] } } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Some view tests drive a few hundred synchronous renders; on a loaded
    // machine that outlasts the default five seconds.
    testTimeout: 20_000,
  },
});
