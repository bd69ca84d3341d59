#!/usr/bin/env python3
"""Checks the rooms of src/: every include points down or stays in its room, no files include
each other in a circle, and no two files of a folder differ only in letter case.
Usage: check_includes.py [SRC-DIR]; exits 1 and lists each fault found."""
import os
import re
import sys
from collections import defaultdict

# From the floor up. Rooms on one floor never include each other.
FLOORS = [
    ["errors"],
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
TOOLS_MAY_USE = {"errors", "pgsql", "data", "auth", "grades"} | TOOL_ROOMS
# Of the tool's rooms the windows use the backups alone (the main window's 备份数据库).
GUI_MAY_USE_TOOLS = {"backup"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "src"))
    faults = []
    graph = defaultdict(set)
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
            with open(os.path.join(src, path), encoding="utf-8") as f:
                text = f.read()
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
                                  "of the admin tool's rooms")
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
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"includes of {src}: every one points down; no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
