#include "window/glut_keys.h"

#include <GL/freeglut.h>

#include <cstdint>
#include <utility>

#include "input/input.h"
#include "runtime/key_codes.h"

namespace snarkwobble {

namespace {

struct glut_named_row {
    int glut_key;
    named_key key;
};
// clang-format off
constexpr glut_named_row glut_named_keys[] = {
    // GLUT number         named key
    {GLUT_KEY_F1,          named_key::f1},        {GLUT_KEY_F2,        named_key::f2},
    {GLUT_KEY_F3,          named_key::f3},        {GLUT_KEY_F4,        named_key::f4},
    {GLUT_KEY_F5,          named_key::f5},        {GLUT_KEY_F6,        named_key::f6},
    {GLUT_KEY_F7,          named_key::f7},        {GLUT_KEY_F8,        named_key::f8},
    {GLUT_KEY_F9,          named_key::f9},        {GLUT_KEY_F10,       named_key::f10},
    {GLUT_KEY_F11,         named_key::f11},       {GLUT_KEY_F12,       named_key::f12},
    {GLUT_KEY_LEFT,        named_key::left},      {GLUT_KEY_UP,        named_key::up},
    {GLUT_KEY_RIGHT,       named_key::right},     {GLUT_KEY_DOWN,      named_key::down},
    {GLUT_KEY_PAGE_UP,     named_key::page_up},   {GLUT_KEY_PAGE_DOWN, named_key::page_down},
    {GLUT_KEY_HOME,        named_key::home},      {GLUT_KEY_END,       named_key::end},
    {GLUT_KEY_INSERT,      named_key::insert},
    // Delete comes as the character 127.
};

// FreeGLUT reports the modifier keys themselves as special keys too.
struct glut_modifier_row {
    int glut_key;
    std::int32_t code;
};
constexpr glut_modifier_row glut_modifier_keys[] = {
    // GLUT number         key code
    {GLUT_KEY_SHIFT_L,     KEY_LEFT_SHIFT},       {GLUT_KEY_SHIFT_R,   KEY_RIGHT_SHIFT},
    {GLUT_KEY_CTRL_L,      KEY_LEFT_CTRL},        {GLUT_KEY_CTRL_R,    KEY_RIGHT_CTRL},
    {GLUT_KEY_ALT_L,       KEY_LEFT_ALT},         {GLUT_KEY_ALT_R,     KEY_RIGHT_ALT},
};

constexpr std::pair<int, int> glut_modifier_bits[] = {
    // glutGetModifiers   the program's
    {GLUT_ACTIVE_SHIFT,   MODIFIER_SHIFT},
    {GLUT_ACTIVE_CTRL,    MODIFIER_CTRL},
    {GLUT_ACTIVE_ALT,     MODIFIER_ALT},
};
// clang-format on

}  // namespace

int modifiers_of_glut(int glut_modifiers) {
    int modifiers = 0;
    for (const auto& [glut_bit, bit] : glut_modifier_bits)
        if ((glut_modifiers & glut_bit) != 0) modifiers |= bit;
    return modifiers;
}

void on_glut_special_key(int glut_key, bool pressed) {
    for (const auto& row : glut_named_keys) {
        if (row.glut_key != glut_key) continue;
        on_named_key(row.key, pressed);
        return;
    }
    for (const auto& row : glut_modifier_keys) {
        if (row.glut_key != glut_key) continue;
        if (pressed)
            key_down(row.code);
        else
            key_up(row.code);
        return;
    }
}

}  // namespace snarkwobble
