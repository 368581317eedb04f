#!/usr/bin/env python3
"""Checks the layer order of the source folders from their #include lines.

Each stack lists folders from the bottom up; a file in one of them may include
headers of its own folder and of folders below it, never of a folder above.
Folders grouped in a tuple share one level and include none of each other.
Every folder of the core must have its place in the core stack, so a new
folder is placed before it is used. The core's top-level headers (format.hpp,
enum_names.hpp, ...) sit beneath every folder. In the extension only the
listed folders are held to an order."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, folders that hold the sources, the include prefix that names a folder
# of the stack, the stack from the bottom up (a tuple: folders side by side),
# whether every folder must be listed
STACKS = (
    (
        "core",
        ("core/include/libzel", "core/src"),
        "libzel/",
        ("process", "doc", "json", "graph", "poly", "array", "numeric", "constraint", "embedding", "matrix", "model",
         "conversion", "result", "solve", ("client", "loader")),
        True,
    ),
    (
        "module",
        ("module/src",),
        "",
        ("operators", "array"),
        False,
    ),
)

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")


def folder_of(relative):
    """The first folder of a path, or None for a file at the top."""
    parts = relative.replace(os.sep, "/").split("/")
    return parts[0] if len(parts) > 1 else None


def check_stack(name, bases, prefix, order, complete):
    rank = {}
    for k, level in enumerate(order):
        for folder in level if isinstance(level, tuple) else (level,):
            rank[folder] = k
    faults = []
    for base in bases:
        base_path = os.path.join(ROOT, base)
        for directory, _, files in os.walk(base_path):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file)
                shown = os.path.relpath(path, ROOT)
                folder = folder_of(os.path.relpath(path, base_path))
                if folder is None:
                    continue
                if folder not in rank:
                    if complete:
                        faults.append(f"{shown}: folder '{folder}' has no place in the {name} stack")
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match or not match.group(1).startswith(prefix):
                            continue
                        target = folder_of(match.group(1)[len(prefix):])
                        if target not in rank or target == folder:
                            continue
                        if rank[target] > rank[folder]:
                            faults.append(f"{shown}:{number}: {folder}/ includes {match.group(1)}, "
                                          f"but {target}/ sits above {folder}/")
                        elif rank[target] == rank[folder]:
                            faults.append(f"{shown}:{number}: {folder}/ includes {match.group(1)}, "
                                          f"but {target}/ sits beside {folder}/")
    return faults


def main():
    faults = []
    for stack in STACKS:
        faults += check_stack(*stack)
    for fault in faults:
        print(f"check_layers: {fault}", file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) break the layer order", file=sys.stderr)
        return 1
    print("check_layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
