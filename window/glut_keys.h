// FreeGLUT's key numbers and modifier bits in the program's own terms. They
// reach key capture only through these, from the window's FreeGLUT key
// callbacks, which FreeGLUT calls when the X key hooks could not be
// installed. Window thread.
#pragma once

namespace snarkwobble {

// glutGetModifiers() bits as MODIFIER_* bits (input/input.h).
int modifiers_of_glut(int glut_modifiers);
// A FreeGLUT special key (GLUT_KEY_*) pressed or released: a named key, or
// a Shift, Ctrl or Alt key by its key code. Other numbers are ignored.
void on_glut_special_key(int glut_key, bool pressed);

}  // namespace snarkwobble
