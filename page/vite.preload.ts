import path from "node:path";
import type { Plugin, Rolldown } from "vite";

// The views' chunk: `entry` is a module the document's script imports
// dynamically, at once. Everything it imports statically, apart from what
// the document's script holds already, goes into its one chunk (`group`), and
// the document preloads that chunk, so it is fetched alongside the script
// rather than after it has run, in one request.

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
  const group = {
    name: (id: string, ctx: Graph) => {
      if (!members) {
        const held = reachable(main, ctx);
        members = new Set([...reachable(start, ctx)].filter((m) => !held.has(m)));
      }
      return members.has(id) ? "start" : null;
    },
  };
  const plugin: Plugin = {
    name: "quillmarsh-preload-at-start",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((c): c is Rolldown.OutputChunk => c.type === "chunk");
        const chunk = chunks.find((c) => c.facadeModuleId === start || c.moduleIds.includes(start));
        if (!chunk) throw new Error(`no chunk for ${entry}`);
        const files: string[] = [];
        const visit = (file: string) => {
          if (files.includes(file)) return;
          files.push(file);
          const c = bundle[file];
          if (c?.type === "chunk") c.imports.forEach(visit);
        };
        visit(chunk.fileName);
        const documentChunk = chunks.find((c) => c.isEntry);
        const held = new Set(documentChunk ? [documentChunk.fileName, ...documentChunk.imports] : []);
        return files
          .filter((f) => !held.has(f))
          .map((f) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${f}` },
            injectTo: "head" as const,
          }));
      },
    },
  };
  return { group, plugin };
}
