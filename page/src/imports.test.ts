// @vitest-environment node
// The page's imports have no circles: neither between files nor between the
// folders of `src/`, so each folder depends only on the folders below it.
// (The files at the top, the entry and the shell layer, belong to no folder.)
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const SRC = path.dirname(new URL(import.meta.url).pathname);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name) ? [p] : [];
  });
}

function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

// Static imports, re-exports and lazy `import()`s, type-only ones included.
const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^;]*?\bfrom\s+["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;

function importGraph(): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const file of sources(SRC)) {
    const deps = new Set<string>();
    for (const m of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const target = resolve(file, m[1] ?? m[2] ?? "");
      if (target) deps.add(target);
    }
    graph.set(file, deps);
  }
  return graph;
}

// The strongly connected parts of more than one node (Tarjan's algorithm).
function circles<T>(graph: Map<T, Set<T>>): T[][] {
  let next = 0;
  const index = new Map<T, number>();
  const low = new Map<T, number>();
  const stack: T[] = [];
  const onStack = new Set<T>();
  const found: T[][] = [];
  const visit = (v: T) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v) ?? 0, low.get(w) ?? 0));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v) ?? 0, index.get(w) ?? 0));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const part: T[] = [];
    let w: T | undefined;
    do {
      w = stack.pop();
      if (w === undefined) break;
      onStack.delete(w);
      part.push(w);
    } while (w !== v);
    if (part.length > 1) found.push(part);
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe("imports", () => {
  const graph = importGraph();
  const relative = (f: string) => path.relative(SRC, f);

  it("finds the page's files and their imports", () => {
    expect(graph.size).toBeGreaterThan(50);
    const app = [...graph.keys()].find((f) => relative(f) === "App.tsx");
    expect(app && graph.get(app)?.size).toBeGreaterThan(0);
  });

  it("go round no circle between files", () => {
    expect(circles(graph).map((part) => part.map(relative).sort())).toEqual([]);
  });

  it("go round no circle between folders", () => {
    const folderOf = (f: string) => {
      const parts = relative(f).split(path.sep);
      return parts.length > 1 ? parts[0] : null;
    };
    const folders = new Map<string, Set<string>>();
    for (const [file, deps] of graph) {
      const from = folderOf(file);
      if (!from) continue;
      const set = folders.get(from) ?? new Set<string>();
      folders.set(from, set);
      for (const dep of deps) {
        const to = folderOf(dep);
        if (to && to !== from) set.add(to);
      }
    }
    expect(circles(folders).map((part) => part.sort())).toEqual([]);
  });
});
