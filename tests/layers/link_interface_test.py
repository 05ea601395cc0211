#!/usr/bin/env python3
"""What each layer's link interface brings: the shared libraries a program
linked against that library alone needs (its probe is linked without
--as-needed, so every library the interface names is listed).

usage: link_interface_test.py LIBRARY=PROBE ... [-- unittest arguments]
"""
import re
import subprocess
import sys
import unittest

# The window system's libraries: X11 and its protocol, GL, GLX, FreeGLUT,
# GLEW, the XKB keymap.
WINDOW_SYSTEM = re.compile(r"^lib(X[A-Za-z0-9]*|xcb[-a-z0-9]*|xkbcommon[-a-z0-9]*|GL[A-Za-z0-9]*|OpenGL|glut|GLEW)\.so")
PROBES = {}


def needed(program):
    output = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output)


class LinkInterface(unittest.TestCase):
    def window_system_libraries(self, library):
        return [name for name in needed(PROBES[library]) if WINDOW_SYSTEM.match(name)]

    def test_the_headless_of_x_layers_need_no_window_system(self):
        for library in ("platform", "terminal"):
            with self.subTest(library=library):
                self.assertEqual(self.window_system_libraries(library), [])

    def test_the_wayland_front_end_needs_wayland_and_no_x11_or_gl(self):
        libraries = needed(PROBES["wayland"])
        self.assertIn("libwayland-client.so.0", libraries)
        # The compositor's keymap comes through xkbcommon; nothing of X or GL.
        self.assertEqual([name for name in self.window_system_libraries("wayland")
                          if not name.startswith("libxkbcommon.")], [])

    def test_the_x11_part_needs_x11(self):
        # The same probe on the X11 part lists libX11: the check sees it.
        self.assertIn("libX11.so.6", self.window_system_libraries("x11"))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    while arguments and "=" in arguments[0]:
        library, probe = arguments.pop(0).split("=", 1)
        PROBES[library] = probe
    unittest.main(argv=[sys.argv[0], *arguments])
