import path from "node:path";
import type { Rolldown } from "vite";

// The views' chunk: `entry` is a module the document's script imports
// dynamically once the first answers are in. Everything it imports
// statically, apart from what the document's script holds already, goes
// into its one chunk (`group`), so it arrives in one request. The document
// does not preload it: taking a large script in while the first answers come
// back would hold those answers behind it.

type ModuleInfo = Pick<Rolldown.ModuleInfo, "importedIds">;
type Graph = { getModuleInfo(id: string): ModuleInfo | null };

function reachable(from: string, graph: Graph): Set<string> {
  const seen = new Set<string>();
  const todo = [from];
  for (let id = todo.pop(); id !== undefined; id = todo.pop()) {
    if (seen.has(id)) continue;
    seen.add(id);
    todo.push(...(graph.getModuleInfo(id)?.importedIds ?? []));
  }
  return seen;
}

export function startChunk(root: string, documentScript: string, entry: string) {
  const main = path.resolve(root, documentScript);
  const start = path.resolve(root, entry);
  let members: Set<string> | null = null;
  return {
    debugName: "start",
    name: (id: string, ctx: Graph) => {
      if (!members) {
        const held = reachable(main, ctx);
        members = new Set([...reachable(start, ctx)].filter((m) => !held.has(m)));
      }
      return members.has(id) ? "start" : null;
    },
  };
}
