// The native Wayland front-end beside the X11 window and the terminal: the
// chat window as an xdg-shell toplevel (app id "snarkwobble", decorated
// through libdecor where the compositor draws no frame) showing the display
// thread's frames through wl_shm buffers, the runtime's boxes as toplevels of
// its own, and the compositor's keymap as the key codes the X11 window gives.
//
// Threads: everything here runs on the window thread, except
// wake_window_thread and the window system's services (a box, the lock
// keys), which other threads call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace snarkwobble::wayland {

// Start-up, one thread: true when WAYLAND_DISPLAY is set and a compositor
// answers there; the connection is kept for open_window. `name` gets the
// variable's value (empty when unset or empty).
bool compositor_available(std::string& name);
// The one line when --wayland was given and no compositor answers.
std::string no_compositor_message(const std::string& name);

// Start-up, before other threads: the host (platform/os_host.h) shows its
// boxes as toplevels of this front-end and reads the lock keys from the
// keymap's state.
void attach_wayland_window_system();

// Window thread, after compositor_available: the chat window with its
// caption, mapped and waiting for its first frame; `scale_option` is
// --scale's block size in device pixels, else the outputs' scale decides.
// False (with one line on standard error) when the compositor lacks what it
// needs (wl_compositor, wl_shm, a shell).
bool open_window(std::optional<std::int32_t> scale_option);
// The window's event loop: sleeps on the compositor's connection and a wake
// descriptor, shows new frames, follows the full-screen cycle and the
// caption; a lost connection ends the process with one line and status 1.
[[noreturn]] void run_window_event_loop();

}  // namespace snarkwobble::wayland
