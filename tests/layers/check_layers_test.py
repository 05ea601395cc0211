#!/usr/bin/env python3
"""The layer check and the build's include paths, on planted violations.

usage: check_layers_test.py [TestCase ...]
with SNARKWOBBLE_SOURCE_DIR (the tree) and SNARKWOBBLE_BUILD_DIR (a configured
build of it) in the environment. Each violation is planted in a scratch tree
or a scratch copy of the real one; the real tree is only read.
"""
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("SNARKWOBBLE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CHECKER = SOURCE_DIR / "scripts" / "check-layers.py"

# A small tree of the same shape: two headless layers beside each other above
# the bottom one, a window layer that may use system headers, the top, and a
# test folder that may use everything.
TABLE = """\
runtime : : standard
chat : runtime : standard
screen : runtime : standard
window : runtime screen : any
app : runtime chat screen window : standard
"""
FILES = {
    "runtime/core.h": "#pragma once\n#include <vector>\n",
    "runtime/core.cpp": '#include "runtime/core.h"\n#include <immintrin.h>\n',
    "chat/chat.h": '#pragma once\n#include "runtime/core.h"\n',
    "screen/screen.h": '#pragma once\n#include "runtime/core.h"\n',
    "screen/screen_internal.h": '#pragma once\n#include "screen.h"\n',
    "screen/page.cpp": '#include "screen/screen_internal.h"\n#include <atomic>\n',
    "window/window.h": '#pragma once\n#include "screen/screen.h"\n#include <GL/gl.h>\n',
    "window/window.cpp": '#include "window/window.h"\n#include <X11/Xlib.h>\n',
    "app/main.cpp": '#include "window/window.h"\n#include "chat/chat.h"\n',
    "tests/support/host.h": '#pragma once\n#include "app/app.h"\n',
    "tests/window_test.cpp": '#include "window/window.h"\n#include "tests/support/host.h"\n#include <X11/Xlib.h>\n',
    "runtime/CMakeLists.txt": "snarkwobble_library(runtime core.cpp)\ntarget_link_libraries(runtime PUBLIC Threads::Threads)\n",
    "chat/CMakeLists.txt": "snarkwobble_library(chat chat.cpp)\ntarget_link_libraries(chat PUBLIC runtime)\n",
    # A comment naming a target is not a link.
    "screen/CMakeLists.txt": "snarkwobble_library(screen page.cpp)\n"
                             "target_link_libraries(screen PUBLIC runtime) # not window\n",
    "window/CMakeLists.txt": "snarkwobble_library(window window.cpp)\n"
                             "target_link_libraries(window PUBLIC screen runtime PRIVATE GLUT::GLUT ${CMAKE_DL_LIBS})\n",
    "app/CMakeLists.txt": "snarkwobble_library(program main.cpp)\n"
                          "target_link_libraries(program PUBLIC window chat)\n"
                          "add_executable(snarkwobble main.cpp)\ntarget_link_libraries(snarkwobble PRIVATE program)\n",
    "tests/CMakeLists.txt": "add_library(host_stand_in STATIC host.cpp)\n"
                            "add_executable(window_test window_test.cpp)\n"
                            "target_link_libraries(window_test PRIVATE program host_stand_in)\n",
    "docs/notes.txt": '#include "app/main.cpp"\n',
}


def run_checker(root):
    result = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class ScratchTree(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="layers-"))
        self.addCleanup(shutil.rmtree, self.root)
        self.write("scripts/layers.txt", TABLE)
        for name, text in FILES.items():
            self.write(name, text)

    def write(self, name, text):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def add(self, name, text):
        path = self.root / name
        self.write(name, (path.read_text() if path.exists() else "") + text)

    def assert_fails(self, *expected):
        status, output = run_checker(self.root)
        self.assertEqual(status, 1, output)
        for text in expected:
            self.assertIn(text, output)

    def test_the_tree_as_planted_passes(self):
        status, output = run_checker(self.root)
        self.assertEqual(status, 0, output)
        self.assertIn("keep to their layers", output)


class PlantedViolations(ScratchTree):
    def test_an_include_of_each_folder_not_below_fails(self):
        # (file, include, the folder it wrongly reaches)
        cases = [
            ("runtime/core.cpp", '#include "screen/screen.h"', "screen/ is not below it"),  # up one
            ("runtime/core.h", '#include "app/app.h"', "app/ is not below it"),  # up to the top
            ("screen/page.cpp", '#include "chat/chat.h"', "chat/ is not below it"),  # beside
            ("chat/chat.h", '#include "screen/screen.h"', "screen/ is not below it"),  # beside, other way
            ("screen/screen.h", '#include "window/window.h"', "window/ is not below it"),  # a header
            ("screen/page.cpp", '#include "../window/window.h"', "window/ is not below it"),  # by a relative path
            ("screen/page.cpp", "#include <window/window.h>", "window/ is not below it"),  # in angle brackets
            ("screen/page.cpp", '  #  include "window/window.h"', "window/ is not below it"),  # spaced
            ("window/window.cpp", '#include "app/later.h"', "app/ is not below it"),  # a header not there yet
        ]
        for name, line, message in cases:
            with self.subTest(file=name, include=line):
                self.setUp()
                self.add(name, line + "\n")
                number = len((self.root / name).read_text().splitlines())
                self.assert_fails(f"{name}:{number}:", message)

    def test_the_program_including_tests_fails(self):
        for name in ("app/main.cpp", "runtime/core.cpp"):
            with self.subTest(file=name):
                self.setUp()
                self.add(name, '#include "tests/support/host.h"\n')
                self.assert_fails(f"{name}:", "from tests/, which the program never includes")

    def test_a_headless_folder_including_a_system_header_fails(self):
        cases = [("screen/page.cpp", "<X11/Xlib.h>"), ("chat/chat.h", "<GL/gl.h>"), ("app/main.cpp", "<unistd.h>"),
                 ("runtime/core.cpp", '"gtest/gtest.h"'), ("runtime/core.cpp", "<sys/socket.h>")]
        for name, header in cases:
            with self.subTest(file=name, header=header):
                self.setUp()
                self.add(name, f"#include {header}\n")
                self.assert_fails(f"{name}:", "is headless (standard library only)", header)

    def test_a_library_linking_a_folder_not_below_fails(self):
        cases = [
            ("screen/CMakeLists.txt", "target_link_libraries(screen PUBLIC window)\n", "screen (screen/) links window"),
            ("chat/CMakeLists.txt", "target_link_libraries(chat PRIVATE screen)\n", "chat (chat/) links screen"),
            ("runtime/CMakeLists.txt", "target_link_libraries(runtime\n  PUBLIC\n    program)\n",
             "runtime (runtime/) links program (app/)"),
            ("window/CMakeLists.txt", "add_executable(window_tool tool.cpp)\n"
             "target_link_libraries(window_tool PRIVATE host_stand_in)\n", "window_tool (window/) links host_stand_in"),
        ]
        for name, text, message in cases:
            with self.subTest(file=name):
                self.setUp()
                self.add(name, text)
                self.assert_fails(f"{name}:", message)

    def test_a_folder_setting_its_own_include_path_fails(self):
        for text in ("target_include_directories(screen PUBLIC ${PROJECT_SOURCE_DIR})\n",
                     "include_directories(${CMAKE_SOURCE_DIR})\n"):
            with self.subTest(text=text):
                self.setUp()
                self.add("screen/CMakeLists.txt", text)
                self.assert_fails("screen/CMakeLists.txt:3: screen/ sets include directories")

    def test_a_folder_without_a_row_fails(self):
        self.write("extra/extra.cpp", '#include "runtime/core.h"\n')
        self.assert_fails("extra/ holds C++ sources but has no row")

    def test_a_table_that_is_not_closed_fails(self):
        # app may use window, and window screen, but app does not name screen.
        self.write("scripts/layers.txt", TABLE.replace("app : runtime chat screen window", "app : runtime chat window"))
        self.assert_fails("app may include window, which may include screen")

    def test_a_table_naming_a_folder_above_fails(self):
        self.write("scripts/layers.txt", "screen : runtime : standard\n" + TABLE.replace("screen : runtime : standard\n", ""))
        self.assert_fails("screen may include runtime, which is not a row above it")

    def test_a_malformed_row_fails(self):
        self.add("scripts/layers.txt", "terminal : runtime\n")
        self.assert_fails("expected 'folder : allowed folders : standard|any'")


class RealTree(unittest.TestCase):
    def test_the_tree_keeps_to_its_layers(self):
        status, output = run_checker(SOURCE_DIR)
        self.assertEqual(status, 0, output)

    def test_a_violation_planted_in_a_copy_of_the_tree_fails(self):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="layers-tree-"))
        self.addCleanup(shutil.rmtree, scratch)
        copy = scratch / "tree"
        shutil.copytree(SOURCE_DIR, copy, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n.startswith((".", "build"))])
        self.assertEqual(run_checker(copy)[0], 0)
        header = copy / "screen" / "screen.h"
        lines = header.read_text().splitlines()
        at = next(i for i, line in enumerate(lines) if line.startswith("#include"))
        lines.insert(at, '#include "app/program.h"')
        header.write_text("\n".join(lines) + "\n")
        status, output = run_checker(copy)
        self.assertEqual(status, 1, output)
        self.assertIn(f"screen/screen.h:{at + 1}: screen/ includes app/program.h", output)


class BuildIncludePath(unittest.TestCase):
    """A library's compile flags find the folders below it and no others."""

    def compile_with_flags_of(self, source, text):
        build = pathlib.Path(os.environ["SNARKWOBBLE_BUILD_DIR"])
        commands = json.loads((build / "compile_commands.json").read_text())
        entry = next(e for e in commands if pathlib.Path(e["file"]).as_posix().endswith(source))
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        flags = []
        for i, word in enumerate(words):
            if word in ("-I", "-isystem", "-D"):
                flags += words[i:i + 2]
            elif word.startswith(("-I", "-isystem", "-std=", "-D")):
                flags.append(word)
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="layers-build-"))
        self.addCleanup(shutil.rmtree, scratch)
        planted = scratch / "planted.cpp"
        planted.write_text(text)
        return subprocess.run([words[0], "-fsyntax-only", *flags, str(planted)], cwd=entry["directory"],
                              capture_output=True, text=True)

    def test_input_compiles_with_screen_but_not_with_the_window_or_tests(self):
        allowed = self.compile_with_flags_of("/input/keys.cpp", '#include "screen/screen.h"\n#include "input/input.h"\n')
        self.assertEqual(allowed.returncode, 0, allowed.stderr)
        test_header = min(p.relative_to(SOURCE_DIR).as_posix() for p in (SOURCE_DIR / "tests").rglob("*.h"))
        for header in ("window/renderer.h", "display/display.h", "app/program.h", test_header):
            with self.subTest(header=header):
                self.assertTrue((SOURCE_DIR / header).exists(), header)
                refused = self.compile_with_flags_of("/input/keys.cpp", f'#include "{header}"\n')
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn(header, refused.stderr)

    def test_runtime_compiles_with_nothing_above_it(self):
        refused = self.compile_with_flags_of("/runtime/strings.cpp", '#include "screen/screen.h"\n')
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("screen/screen.h", refused.stderr)


if __name__ == "__main__":
    unittest.main()
