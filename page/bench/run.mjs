// Runs a TypeScript bench program of this folder: `node bench/run.mjs scroll`.
// Vite loads the module (TypeScript stripped, node modules left to Node) and
// the program's `main` runs; a failure ends the process with status 1.
/* global console, URL */
import path from "node:path";
import process from "node:process";
import { createServer } from "vite";

const name = process.argv[2];
if (!name) {
  console.error("usage: node bench/run.mjs <program>");
  process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const server = await createServer({
  configFile: false,
  root: path.resolve(here, ".."),
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
  optimizeDeps: { noDiscovery: true, include: [] },
});
let status = 0;
try {
  const program = await server.ssrLoadModule(path.join(here, `${name}.ts`));
  await program.main(process.argv.slice(3));
} catch (e) {
  console.error(e);
  status = 1;
} finally {
  await server.close();
}
process.exit(status);
