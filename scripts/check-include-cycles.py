#!/usr/bin/env python3
"""Fails when the host's includes go round in a circle, between files or between rooms.

Usage: scripts/check-include-cycles.py [ROOT]   (default: the project's own folder)

Every `#include "host/..."` in host/ is an edge from the including file to the included one, and
from the including file's room (its folder under host/) to the included file's room when the two
differ. A circle of files cannot compile the way it reads; a circle of rooms means the rooms no
longer stack, and a newcomer can no longer read one without the other. Each circle found is
printed with the include lines that make it.
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"(host/[^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp", "*.cpp.in")


def includes(root):
    """{file: [included file, ...]} for the files under root/host, as paths from root."""
    graph = {}
    for pattern in SOURCES:
        for path in (root / "host").rglob(pattern):
            name = path.relative_to(root).as_posix()
            graph[name] = INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))
    return graph


def room(name):
    """host/media/media.h -> host/media; a file directly in host/ is a room of its own."""
    parts = name.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else name


def cycles(edges):
    """The circles of a graph {node: {neighbour: why}}, each once, as lists of nodes."""
    found, seen = [], set()
    state = {}  # node -> 1 while on the path, 2 when done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for neighbour in sorted(edges.get(node, {})):
            if state.get(neighbour) == 1:
                circle = path[path.index(neighbour):]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    found.append(circle)
            elif neighbour not in state:
                visit(neighbour, path)
        path.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [])
    return found


def problems(root):
    graph = includes(root)
    file_edges = {f: {i: f"{f} includes {i}" for i in targets} for f, targets in graph.items()}
    room_edges = {}
    for f, targets in graph.items():
        for i in targets:
            if room(f) != room(i):
                room_edges.setdefault(room(f), {}).setdefault(room(i), f"{f} includes {i}")
    messages = []
    for kind, edges in (("files", file_edges), ("rooms", room_edges)):
        for circle in cycles(edges):
            steps = [edges[a][b] for a, b in zip(circle, circle[1:] + circle[:1])]
            messages.append(f"include circle between {kind}: " + " -> ".join(circle + circle[:1])
                            + "".join(f"\n    {step}" for step in steps))
    return messages


def self_test():
    """The check finds a circle of files and one of rooms, and passes a tree without either."""
    trees = {
        "files": {"host/a/x.h": "host/a/y.h", "host/a/y.h": "host/a/x.h"},
        "rooms": {"host/a/x.cpp": "host/b/y.h", "host/b/z.cpp": "host/a/w.h", "host/a/w.h": None,
                  "host/b/y.h": None},
        None: {"host/a/x.cpp": "host/b/y.h", "host/b/y.h": "host/c/z.h", "host/c/z.h": None,
               "host/a/w.h": "host/a/v.h", "host/a/v.h": None},
    }
    for expected, files in trees.items():
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, target in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(f'#include "{target}"\n' if target else "\n")
            found = problems(root)
            kinds = {m.split(":")[0].rsplit(" ", 1)[-1] for m in found}
            if kinds != ({expected} if expected else set()):
                sys.exit(f"check-include-cycles self-test: a tree with a circle of {expected} gave "
                         f"{found or 'nothing'}")


def main():
    self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    messages = problems(root.resolve())
    for message in messages:
        print(message, file=sys.stderr)
    return 1 if messages else 0


if __name__ == "__main__":
    sys.exit(main())
