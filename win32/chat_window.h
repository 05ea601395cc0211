// Inside the Win32 part: the chat window, once the hooks have found it.
#pragma once

#include "platform/windows_api.h"

namespace snarkwobble::window_system {

// nullptr until the window thread has hooked the window (any thread).
HWND chat_window();
void set_chat_window(HWND window);  // window thread

}  // namespace snarkwobble::window_system
