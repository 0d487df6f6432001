#!/usr/bin/env python3
"""Fails when the project's includes go round in a circle, between files or between rooms.

Usage: scripts/check-include-cycles.py [ROOT]   (default: the project's own folder)

Every `#include "FOLDER/..."` whose first folder is one of the project's own is an edge from the
including file to the included one, and from the including file's room to the included file's
room when the two differ. A room is a top-level folder (interface, keying, plugin, frei0r, tests,
...), except under host/, whose folders are rooms of their own (host/base, host/editor, ...). Build
trees and hidden folders are not read. A circle of files cannot compile the way it reads; a circle
of rooms means the rooms no longer stack, and a newcomer can no longer read one without the other.
Each circle found is printed with the include lines that make it.
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+/[^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp", "*.cpp.in")
# Folders with rooms inside them rather than one room each.
HOUSES = ("host",)


def source_folders(root):
    """The top-level folders whose files are read: not build trees (build/, build-*/, out/), not
    hidden ones, not installed packages."""
    for path in sorted(root.iterdir()):
        name = path.name
        if (path.is_dir() and not path.is_symlink() and not name.startswith((".", "build"))
                and name not in ("out", "node_modules")):
            yield path


def includes(root):
    """{file: [included file, ...]} for the project's sources, as paths from root; only includes
    that name one of the project's own top-level folders count."""
    folders = {path.name: path for path in source_folders(root)}
    graph = {}
    for folder in folders.values():
        for pattern in SOURCES:
            for path in folder.rglob(pattern):
                if "node_modules" in path.parts:
                    continue
                name = path.relative_to(root).as_posix()
                found = INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))
                graph[name] = [i for i in found if i.split("/")[0] in folders]
    return graph


def room(name):
    """keying/trace.h -> keying; host/media/media.h -> host/media; a file directly in host/ or at
    the top is a room of its own."""
    parts = name.split("/")
    depth = 2 if parts[0] in HOUSES else 1
    return "/".join(parts[:depth]) if len(parts) > depth else name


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
    """The check finds circles of files and of rooms, in host/ and in the top-level folders alike,
    and passes trees without either; build trees and system headers are not read."""
    trees = [
        ("files", {"host/a/x.h": "host/a/y.h", "host/a/y.h": "host/a/x.h"}),
        ("files", {"keying/x.h": "keying/y.h", "keying/y.h": "keying/x.h"}),
        ("rooms", {"host/a/x.cpp": "host/b/y.h", "host/b/z.cpp": "host/a/w.h", "host/a/w.h": None,
                   "host/b/y.h": None}),
        ("rooms", {"keying/x.cpp": "plugin/y.h", "plugin/z.cpp": "keying/w.h", "keying/w.h": None,
                   "plugin/y.h": None}),
        ("rooms", {"host/a/x.cpp": "keying/y.h", "keying/z.cpp": "host/a/w.h", "host/a/w.h": None,
                   "keying/y.h": None}),
        (None, {"host/a/x.cpp": "host/b/y.h", "host/b/y.h": "host/c/z.h", "host/c/z.h": None,
                "host/a/w.h": "host/a/v.h", "host/a/v.h": None}),
        (None, {"plugin/x.cpp": "keying/y.h", "keying/y.h": "interface/z.h", "interface/z.h": None,
                "host/a/w.cpp": "interface/z.h", "frei0r/v.cpp": "sys/frei0r.h"}),
        (None, {"keying/x.cpp": "plugin/y.h", "plugin/y.h": None,
                "build-i386/plugin/z.cpp": "keying/x.h", "keying/x.h": None}),
    ]
    for expected, files in trees:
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
