#!/usr/bin/env python3
"""Checks that every folder of the program uses only the layers below it.

usage: scripts/check-layers.py [ROOT]

ROOT (the repository by default) carries its table, scripts/layers.txt. Fails,
naming file and line, when
  - a file includes a header of a folder its row does not name (a layer above
    or beside its own), or of tests/, fuzz/, bench/ or tools/;
  - a folder marked "standard" includes a system header other than the C++
    standard library's (or the compiler's intrinsics);
  - a CMake library or program of a folder links a target of such a folder,
    or a folder's CMake files set include directories of their own;
  - a folder holds C++ sources but has no row, or the table is not closed
    (a folder may not reach, through an allowed folder, one it may not use).
"""
import os
import pathlib
import re
import sys

# Folders outside the program: they may include and link any of its folders.
OPEN_FOLDERS = ("tests", "fuzz", "bench", "tools")
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The C++ standard headers have no suffix; <immintrin.h> and its kin are the
# compiler's, not the system's.
STANDARD_HEADER = re.compile(r"^[a-z_0-9]+$|^[a-z0-9]*intrin\.h$")
TARGET_DEFINITIONS = ("snarkwobble_library", "add_library", "add_executable", "snarkwobble_test",
                      "snarkwobble_fuzzer")


class Table:
    def __init__(self, rows):
        self.rows = rows  # folder -> (allowed folders, system headers), bottom up

    def allowed(self, folder):
        return self.rows[folder][0]

    def standard_only(self, folder):
        return self.rows[folder][1] == "standard"


def read_table(path, problems):
    rows = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{path.name}:{number}"
        fields = [f.strip() for f in line.split(":")]
        if len(fields) != 3 or not fields[0] or fields[2] not in ("standard", "any"):
            problems.append(f"{where}: expected 'folder : allowed folders : standard|any'")
            continue
        folder, allowed = fields[0], fields[1].split()
        for other in allowed:
            # Rows go bottom up, so naming only rows above keeps the layers acyclic.
            if other not in rows:
                problems.append(f"{where}: {folder} may include {other}, which is not a row above it")
        rows[folder] = (set(allowed), fields[2])
    for folder, (allowed, _) in rows.items():
        for other in sorted(allowed & rows.keys()):
            reached = rows[other][0] - allowed - {folder}
            if reached:
                problems.append(f"{path.name}: {folder} may include {other}, which may include "
                                f"{', '.join(sorted(reached))}; name those in {folder}'s row too")
    return Table(rows)


def tree_folders(root):
    """The top-level folders of the tree, without build trees and hidden ones."""
    return sorted(p.name for p in root.iterdir()
                  if p.is_dir() and not p.name.startswith((".", "build")) and not (p / "CMakeCache.txt").exists())


def files_under(folder, keep):
    for directory, subfolders, names in os.walk(folder):
        subfolders[:] = sorted(s for s in subfolders if not s.startswith((".", "build")))
        for name in sorted(names):
            if keep(name):
                yield pathlib.Path(directory, name)


def included_folder(root, source, kind, name, folders):
    """The tree folder an include names, or None for a system header."""
    candidates = [source.parent / name, root / name] if kind == '"' else [root / name]
    for candidate in candidates:
        if not candidate.exists():
            continue
        try:
            relative = pathlib.Path(os.path.normpath(candidate)).relative_to(root)
        except ValueError:
            continue  # outside the tree
        if len(relative.parts) > 1:
            return relative.parts[0]
    # Not there (yet): the folder it names, when it names one of the tree's.
    first = pathlib.PurePosixPath(name).parts[0]
    if "/" in name and first in folders:
        return first
    return None


def check_includes(root, table, folders, problems):
    count = 0
    for folder in table.rows:
        if not (root / folder).is_dir():
            continue
        allowed = table.allowed(folder)
        for source in files_under(root / folder, lambda n: pathlib.Path(n).suffix in SOURCE_SUFFIXES):
            shown = source.relative_to(root)
            for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                count += 1
                kind, name = match.groups()
                target = included_folder(root, source, kind, name, folders)
                if target is None:
                    if table.standard_only(folder) and not STANDARD_HEADER.match(name):
                        problems.append(f"{shown}:{number}: {folder}/ is headless (standard library only) "
                                        f"but includes {kind}{name}{'>' if kind == '<' else kind}")
                elif target == folder or target in allowed:
                    pass
                elif target in OPEN_FOLDERS:
                    problems.append(f"{shown}:{number}: {folder}/ includes {name} from {target}/, "
                                    f"which the program never includes")
                else:
                    problems.append(f"{shown}:{number}: {folder}/ includes {name}, but {target}/ is not "
                                    f"below it (it may include: {', '.join(sorted(allowed)) or 'nothing'})")
    return count


def cmake_commands(path):
    """(command, arguments, line) for each command of a CMake file."""
    text = []
    for line in path.read_text().splitlines():
        quoted, kept = False, []
        for i, c in enumerate(line):
            if c == '"' and (i == 0 or line[i - 1] != "\\"):
                quoted = not quoted
            elif c == "#" and not quoted:
                break
            kept.append(c)
        text.append("".join(kept))
    text = "\n".join(text)
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        arguments = re.findall(r'"[^"]*"|[^\s"]+', text[match.end():end - 1])
        yield match.group(1), arguments, text.count("\n", 0, match.start()) + 1


def check_links(root, table, folders, problems):
    """Each target's folder is the top folder of the CMake file that makes it."""
    owner, links = {}, []
    for folder in folders:
        for path in files_under(root / folder, lambda n: n == "CMakeLists.txt" or n.endswith(".cmake")):
            for command, arguments, number in cmake_commands(path):
                if command in TARGET_DEFINITIONS and arguments:
                    owner.setdefault(arguments[0], folder)
                elif command == "target_link_libraries" and arguments and folder in table.rows:
                    links.append((path.relative_to(root), number, folder, arguments[0], arguments[1:]))
                elif command in ("include_directories", "target_include_directories") and folder in table.rows:
                    # A path of its own would bypass the layer's.
                    problems.append(f"{path.relative_to(root)}:{number}: {folder}/ sets include directories; "
                                    f"its libraries take theirs from snarkwobble_library")
    for shown, number, folder, target, linked in links:
        for other in linked:
            used = owner.get(other)
            if used is None or used == folder or used in table.allowed(folder):
                continue
            problems.append(f"{shown}:{number}: {target} ({folder}/) links {other} ({used}/), "
                            f"which {folder}/ may not include")
    return len(links)


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent).resolve()
    table_path = root / "scripts" / "layers.txt"
    problems = []
    table = read_table(table_path, problems)
    folders = tree_folders(root)
    for folder in folders:
        if folder in table.rows or folder in OPEN_FOLDERS:
            continue
        if any(files_under(root / folder, lambda n: pathlib.Path(n).suffix in SOURCE_SUFFIXES)):
            problems.append(f"{folder}/ holds C++ sources but has no row in scripts/layers.txt")
    includes = check_includes(root, table, folders, problems)
    link_lines = check_links(root, table, folders, problems)
    if problems:
        print(f"check-layers: {len(problems)} problem(s) against scripts/layers.txt:")
        for problem in problems:
            print(f"  {problem}")
        return 1
    print(f"check-layers: {includes} includes and {link_lines} link lines in {len(table.rows)} folders "
          f"keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
