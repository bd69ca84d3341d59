#!/usr/bin/env python3
"""Checks the rooms of src/: every include points down or stays in its room, no files include
each other in a circle, no two files of a room call each other in a circle, no room holds more
than a sixth of the program's lines, no file outside pgsql/ includes libpq, and no two files of a
folder differ only in letter case.
Usage: check_includes.py [SRC-DIR]; exits 1 and lists each fault found."""
import os
import re
import sys
from collections import defaultdict

# From the floor up. Rooms on one floor never include each other.
FLOORS = [
    ["errors", "schema"],
    ["pgsql"],
    ["data"],
    ["platform"],
    ["session"],
    ["auth", "grades"],
    ["toolcore"],
    ["server", "sheets", "accessimport"],
    ["backup"],
    ["students", "queries", "reports"],
    ["app", "admin"],
]
FLOOR = {room: level for level, rooms in enumerate(FLOORS) for room in rooms}
# The admin tool's rooms lie over the core alone: no window of the program.
TOOL_ROOMS = {"toolcore", "server", "sheets", "accessimport", "backup", "admin"}
TOOLS_MAY_USE = {"errors", "schema", "pgsql", "data", "auth", "grades"} | TOOL_ROOMS
# Of the tool's rooms the windows use the backups (the main window's 备份数据库) and, from the
# roof alone, the sheets (从表格导入 runs import-sheet's own code).
GUI_MAY_USE_TOOLS = {"backup", "sheets"}
ROOF_ONLY_TOOLS = {"sheets"}
# Includes that still close a circle of calls inside their room, each until its fix: the
# history's check writes into check's report; the schema's create() runs the versions' steps,
# which are made from the declaration.
KNOWN_CIRCLE_INCLUDES = {
    ("schema/Schema.cpp", "schema/HistoryTable.h"),
    ("schema/Schema.cpp", "schema/Versions.h"),
    ("data/History.cpp", "data/Connection.h"),
    ("backup/HistoryCheck.h", "backup/Check.h"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# libpq is the server room's alone: whatever else needs the server's own interface asks pgsql.
LIBPQ_ROOM = "pgsql"
LIBPQ_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"](libpq-fe\.h|libpq/[^>"]*|pgsql/Libpq\.h)[>"]',
                           re.M)


def unit(path):
    """A header and its source are one unit: what the one declares the other defines."""
    return os.path.splitext(path)[0]


def call_circles(includes, sources):
    """Circles of units of one room that use each other: a unit uses another when one of its
    files includes the other's header; a header without a source (shared declarations) passes
    its uses on to whoever includes it. Answers each circle once, as a list of units."""
    uses = defaultdict(set)
    for path, targets in includes.items():
        for target in targets:
            if (path, target) in KNOWN_CIRCLE_INCLUDES:
                continue
            if target.split("/")[0] == path.split(os.sep)[0] and unit(target) != unit(path):
                uses[unit(path)].add(unit(target))

    def through_headers(start):
        seen, todo, found = set(), list(uses.get(start, ())), set()
        while todo:
            nxt = todo.pop()
            if nxt in seen:
                continue
            seen.add(nxt)
            if nxt in sources:
                found.add(nxt)
            else:
                todo.extend(uses.get(nxt, ()))
        return found - {start}

    graph = {u: through_headers(u) for u in sorted(sources)}
    circles, state = [], {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                circles.append(trail[trail.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return circles


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "src"))
    faults = []
    graph = defaultdict(set)
    sources = set()
    lines = defaultdict(int)
    for folder, _, names in os.walk(src):
        seen = {}
        for name in names:
            key = name.lower()
            if key in seen:
                faults.append(f"{os.path.relpath(folder, src)}: {seen[key]} and {name} differ "
                              "only in letter case")
            seen[key] = name
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(folder, name), src)
            room = path.split(os.sep)[0]
            if name.endswith(".cpp"):
                sources.add(unit(path))
            with open(os.path.join(src, path), encoding="utf-8") as f:
                text = f.read()
            if os.sep in path:
                lines[room] += text.count("\n")
            if room != LIBPQ_ROOM:
                for target in LIBPQ_INCLUDE.findall(text):
                    faults.append(f"{path} includes {target}: only {LIBPQ_ROOM} speaks libpq")
            for target in INCLUDE.findall(text):
                if "/" not in target:
                    continue
                to = target.split("/")[0]
                graph[path].add(target)
                if to == room or to not in FLOOR or room not in FLOOR:
                    continue
                if room in TOOL_ROOMS and to not in TOOLS_MAY_USE:
                    faults.append(f"{path} includes {target}: the admin tool uses the core only")
                elif room not in TOOL_ROOMS and to in TOOL_ROOMS and to not in GUI_MAY_USE_TOOLS:
                    faults.append(f"{path} includes {target}: a window uses only the backups "
                                  "and the sheets of the admin tool's rooms")
                elif to in ROOF_ONLY_TOOLS and room not in TOOL_ROOMS and room != "app":
                    faults.append(f"{path} includes {target}: only the roof (app) uses {to}")
                elif FLOOR[to] >= FLOOR[room]:
                    faults.append(f"{path} includes {target}: {to} is not below {room}")
    # Circles of files.
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                faults.append("include circle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    # Circles of calls inside a room: each file of one calls into the other's.
    for circle in call_circles(graph, sources):
        faults.append("call circle in " + circle[0].split(os.sep)[0] + ": " +
                      " -> ".join(circle) + ": each uses the next; move what they share into "
                      "a file of its own below them")
    # No room holds more than a sixth of the program.
    total = sum(lines.values())
    for room, count in sorted(lines.items()):
        if count * 6 > total:
            faults.append(f"{room} holds {count} of the program's {total} lines "
                          f"({100 * count / total:.1f}%), more than a sixth: move what is not "
                          "its job into a room of its own")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"includes of {src}: every one points down; no circle; no room above a sixth")
    return 0


if __name__ == "__main__":
    sys.exit(main())
