"""Checks the rooms' include arrows against the build's link lines.

Every textdump_room(NAME USES ... SOURCES ...) call in the top CMakeLists.txt
names a room (a folder) and the rooms it links. A file of a room may include
its own room's headers and those of the rooms it links, directly or through
them; no room may link itself back, directly or through others; and no file
may include a file that includes it back.

    python3 tests/check_rooms.py SOURCE_DIR
"""
import pathlib
import re
import sys


def rooms_of(cmake_text):
    rooms = {}
    for call in re.finditer(r"textdump_room\((\w+)([^)]*)\)", cmake_text):
        words = call.group(2).split()
        uses = []
        if "USES" in words:
            for word in words[words.index("USES") + 1:]:
                if word == "SOURCES":
                    break
                uses.append(word)
        rooms[call.group(1)] = uses
    return rooms


def reachable(rooms, room):
    seen, todo = set(), list(rooms[room])
    while todo:
        used = todo.pop()
        if used not in seen:
            seen.add(used)
            todo.extend(rooms.get(used, []))
    return seen


def find_cycle(graph):
    """A list of files that include each other in a ring, or None."""
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = pathlib.Path(sys.argv[1])
    rooms = rooms_of((root / "CMakeLists.txt").read_text())
    if not rooms:
        print("no textdump_room calls found")
        return 1
    faults = []
    for room in rooms:
        if room in reachable(rooms, room):
            faults.append(f"room {room} links itself back")
    graph = {}
    for room in rooms:
        allowed = {room} | reachable(rooms, room)
        for path in sorted((root / room).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            name = f"{room}/{path.name}"
            graph[name] = []
            for line_number, line in enumerate(path.read_text().splitlines(), 1):
                include = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not include:
                    continue
                target = include.group(1)
                graph[name].append(target)
                target_room = target.split("/")[0]
                if "/" not in target or target_room not in allowed:
                    faults.append(f"{name}:{line_number}: includes {target}, "
                                  f"which room {room} does not link")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("files include each other: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    print(f"{len(rooms)} rooms, {len(graph)} files checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
