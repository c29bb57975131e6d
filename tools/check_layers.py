#!/usr/bin/env python3
"""Checks the layers of src/ against the module graph the build wrote.

A file of src/ may include a header of another folder only when a module it
belongs to links (directly or through its links) a module declared in that
folder; and no module may link, through any path, a module that links it back.
Prints every violation and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def read_graph(path):
    targets = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, rest = line.rstrip("\n").partition(" ")
            if key == "target":
                current = {"dir": "", "sources": [], "deps": []}
                targets[rest] = current
            elif key == "dir":
                current["dir"] = os.path.normpath(rest)
            elif key == "sources":
                current["sources"] = [os.path.normpath(s) for s in rest.split()]
            elif key == "deps":
                current["deps"] = rest.split()
    return targets


def closure(targets, name):
    seen, todo = set(), [name]
    while todo:
        t = todo.pop()
        if t in seen or t not in targets:
            continue
        seen.add(t)
        todo.extend(targets[t]["deps"])
    return seen


def main():
    graph_file, src = sys.argv[1], os.path.abspath(sys.argv[2])
    targets = read_graph(graph_file)
    reach = {t: closure(targets, t) for t in targets}
    problems = []

    for t, info in targets.items():
        for d in info["deps"]:
            if d in targets and t in reach[d]:
                problems.append(f"{t} links {d}, which links {t} back")

    def folders(names):
        out = set()
        for n in names:
            out.add(os.path.basename(targets[n]["dir"]))
            out.update(os.path.basename(os.path.dirname(s)) for s in targets[n]["sources"] if s.startswith(src))
        return out

    # The targets each file belongs to: a listed source its own targets; any
    # other file (headers) every target declared in its folder.
    by_source, by_dir = {}, {}
    for t, info in targets.items():
        for s in info["sources"]:
            by_source.setdefault(s, set()).add(t)
        by_dir.setdefault(info["dir"], set()).add(t)

    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h")):
                continue
            path = os.path.abspath(os.path.join(root, name))
            owners = by_source.get(path) or by_dir.get(os.path.abspath(root))
            if not owners:
                continue  # executables' mains: they may include what they link
            allowed = folders(set().union(*(reach[o] for o in owners)))
            allowed.add(os.path.basename(root))
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for folder in INCLUDE.findall(text):
                if not os.path.isdir(os.path.join(src, folder)):
                    continue
                if folder not in allowed:
                    rel = os.path.relpath(path, src)
                    problems.append(f"{rel} includes {folder}/ but {', '.join(sorted(owners))} does not link it")

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer violation(s)")
        return 1
    print(f"{len(targets)} modules, includes follow the linked modules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
