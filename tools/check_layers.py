#!/usr/bin/env python3
"""Checks the module graph the build wrote against the includes of src/.

Each module has its own include folders; a target sees only the headers of
the modules it links, so the build already fails on an include of a module
that is not linked. This check adds what the compiler cannot see:

- a module links exactly the modules whose headers it includes: none unused
  (a module without headers excepted);
  PUBLIC when one of its own headers includes the other module, PRIVATE when
  only its sources do;
- every header of src/ lies in the include folder of exactly one module, and
  no two modules offer the same include text;
- no module links, through any path, a module that links it back.

Prints every violation and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
HEADER = (".hpp", ".h")


def read_graph(path):
    targets = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, rest = line.rstrip("\n").partition(" ")
            if key == "target":
                current = {"dir": "", "sources": [], "include": [], "public": [], "private": []}
                targets[rest] = current
            elif key == "dir":
                current["dir"] = os.path.normpath(rest)
            elif key in ("sources", "include"):
                current[key] = [os.path.normpath(s) for s in rest.split()]
            elif key in ("public", "private"):
                current[key] = rest.split()
    return targets


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def main():
    graph_file, src = sys.argv[1], os.path.abspath(sys.argv[2])
    targets = read_graph(graph_file)
    problems = []

    # Include text -> the module whose include folder holds it.
    owner, headers_of, in_folder = {}, {}, set()
    for t, info in targets.items():
        for inc in info["include"]:
            for root, _, files in os.walk(inc):
                for name in sorted(files):
                    if not name.endswith(HEADER):
                        continue
                    path = os.path.join(root, name)
                    text = os.path.relpath(path, inc)
                    in_folder.add(path)
                    headers_of.setdefault(t, []).append(path)
                    if text in owner and owner[text] != t:
                        problems.append(f'"{text}" is offered by both {owner[text]} and {t}')
                    owner[text] = t

    for root, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.endswith(HEADER) and path not in in_folder:
                problems.append(f"{os.path.relpath(path, src)} is in no module's include folder")

    for t, info in sorted(targets.items()):
        public, private = set(info["public"]), set(info["private"])
        from_headers, from_sources = {}, {}
        for files, found in ((headers_of.get(t, []), from_headers),
                             ([s for s in info["sources"] if s.startswith(src + os.sep)], from_sources)):
            for path in files:
                for text in includes_of(path):
                    o = owner.get(text)
                    if o and o != t:
                        found.setdefault(o, os.path.relpath(path, src))
        for o, where in sorted({**from_sources, **from_headers}.items()):
            if o not in public and o not in private:
                problems.append(f"{where} includes a header of {o}, which {t} does not link")
        for o, where in sorted(from_headers.items()):
            if o in private:
                problems.append(f"{t} links {o} PRIVATE but its header {where} includes it: link it PUBLIC")
        for o in sorted(public | private):
            # A module without headers (lib_run: the start function lib.hpp
            # declares) is linked for its definitions only.
            if headers_of.get(o) and o not in from_headers and o not in from_sources:
                problems.append(f"{t} links {o} but includes none of its headers")
            elif o in public and o not in from_headers and headers_of.get(t):
                problems.append(f"{t} links {o} PUBLIC but only its sources include it: link it PRIVATE")

    def closure(name):
        seen, todo = set(), [name]
        while todo:
            n = todo.pop()
            if n in seen or n not in targets:
                continue
            seen.add(n)
            todo.extend(targets[n]["public"] + targets[n]["private"])
        return seen

    reach = {t: closure(t) for t in targets}
    for t, info in sorted(targets.items()):
        for d in info["public"] + info["private"]:
            if d in targets and t in reach[d]:
                problems.append(f"{t} links {d}, which links {t} back")

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer violation(s)")
        return 1
    print(f"{len(targets)} targets, each links exactly the modules it includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
