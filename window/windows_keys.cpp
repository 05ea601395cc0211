// The keys of the Windows window procedure in key capture's own terms.
#include "window/windows_keys.h"

#include <array>
#include <cstdint>
#include <utility>

#include "input/input.h"
#include "platform/windows_api.h"
#include "runtime/run_state.h"
#include "win32/window_hooks.h"

namespace snarkwobble {

namespace {

// Windows virtual-key code -> the key it is.
constexpr std::array<std::pair<unsigned, named_key>, 22> virtual_key_names = {{
    {VK_F1, named_key::f1},         {VK_F2, named_key::f2},
    {VK_F3, named_key::f3},         {VK_F4, named_key::f4},
    {VK_F5, named_key::f5},         {VK_F6, named_key::f6},
    {VK_F7, named_key::f7},         {VK_F8, named_key::f8},
    {VK_F9, named_key::f9},         {VK_F10, named_key::f10},
    {VK_F11, named_key::f11},       {VK_F12, named_key::f12},
    {VK_LEFT, named_key::left},     {VK_UP, named_key::up},
    {VK_RIGHT, named_key::right},   {VK_DOWN, named_key::down},
    {VK_PRIOR, named_key::page_up}, {VK_NEXT, named_key::page_down},
    {VK_HOME, named_key::home},     {VK_END, named_key::end},
    {VK_INSERT, named_key::insert}, {VK_DELETE, named_key::delete_key},
}};

// Inside the window procedure, on the window thread.
void close_requested() { request_close(); }
void key_code(std::int32_t code, bool pressed) {
    if (pressed)
        key_down(code);
    else
        key_up(code);
}
void character(std::uint8_t western_byte, bool pressed, int modifiers) {
    on_char_key(western_byte, pressed, modifiers);
}
void virtual_key(unsigned key, bool pressed) {
    for (const auto& [code, name] : virtual_key_names)
        if (code == key) on_named_key(name, pressed);
}

}  // namespace

bool install_windows_window_hooks() {
    return window_system::install_window_hooks({close_requested, key_code, character, virtual_key});
}

}  // namespace snarkwobble
