// The program frame: start-up in its fixed order, the program, event timer
// and display threads, the window's creation and the shutdown handshake by
// which the display thread ends the process.
//
// The four threads, what each waits on, and every place where they meet. The
// rules of each crossing are where it is declared (the header named).
//
// window   main: start-up, then the window's event loop (window/window.h), or the
//          terminal's with --terminal (terminal/terminal.h); key capture runs here.
//          Sleeps in platform::wait_for_window_events (x11/window_wait.h) on the X
//          connection, the lock-key connection and a wake descriptor, which
//          frame_ready and window_wake write through their listeners; 2 s bound.
//          Not at all when FreeGLUT holds work for its next turn (a size or
//          full-screen request): that turn follows at once. On Wayland
//          (wayland/wayland.h) it sleeps on the compositor's connection and a
//          wake descriptor of its own, bounded by the key repeat due; 2 s bound.
// program  program_thread_body: the chat. Waits for a key on program_wake (line
//          editor, closing prompt; 2 s bound); at each checkpoint (check_events,
//          runtime/errors.h) polls pause_state and stop_requested every 10 ms.
// timer    event_timer_thread_body: waits on timer_wake (2 s bound) until
//          stop_requested.
// display  run_display_loop (display/display.h): waits on display_wake until its
//          schedule's next compose; ends the process in finish_program.
//
// Crossing            Written by -> read by                     Wakes / owner
// key ring            window stores -> program takes (lock-free) program_wake; full:
//                                                                 window waits on
//                                                                 pair_taken, 50 ms,
//                                                                 without the held-key
//                                                                 lock (input/input.h); the
//                                                                 terminal's loop is woken
//                                                                 by pair_taken's listener
// held keys           window (key capture), display              short lock of its own
//                     (sync_lock_keys) -> both                    (input/input_internal.h)
// lock-key states     window reads the server's notices ->       display_wake
//                     display (sync_lock_keys)                    (x11/key_state.h)
// pages               program writes -> display snapshots        the page store's lock
//                                                                 (screen/screen_internal.h)
// display_pause       program asks, spins -> display answers     display_wake (screen/screen.h)
// frame pool          display composes -> window shows           frame_pool::lock; frame_ready
//                                                                 (display/display.h)
// a box on Wayland    program (or any thread) asks -> window      the box queue's lock;
//                     shows it and answers; the asker polls       the window's wake
//                     every 16 ms, stop_requested gives it up     descriptor (wayland/window.cpp)
// window title        program -> window, under one lock with     window_wake
//                     window_exists                               (runtime/window_title.h)
// full-screen cycle   window: key capture (Alt+Enter) -> its     window_wake, as the key
//                     loop (keyboard.display_mode)                may be read inside the
//                                                                 loop's own X calls
// run_state flags (runtime/run_state.h):
// program_waiting     program -> display                         display_wake
// auto_display        program (line editor, console) -> display; display turns -1 into 0,
//                     composing on the display_wake that -1 comes with
// pause_state         window (Pause sets, next key clears) -> program checkpoints; and
//                     -> window, which holds its picture: the clearing key wakes it (window_wake)
// event_pending       window (Pause), program (raise_error), display (stop) -> program,
//                     which clears it at the checkpoint it causes
// pending_error       program (raise_error) -> program: reported at the next checkpoint;
//                     runtime calls do nothing while it is set
// close_request       window (close box), terminal loop -> display (display_wake): finish_program
// shutdown_requested  program (chat over, an error answered No), window (Break) -> the same
// stop_requested      display (finish_program) -> program, timer, key ring, dialog waits;
//                     program_wake, timer_wake and the key ring's pair_taken
// exit_acknowledged   program (parked: bit 0), timer (ended: bit 1) -> display, polled every
//                     16 ms until 3; then exit_status ends the process
// display_thread_started  window (start-up) -> program (display_pause asks only once set)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/strings.h"

namespace snarkwobble {

// A device record of the runtime's device table; the chat queries none.
struct input_device {
    std::string description;
    std::string name;
    std::int32_t buttons = 0, axes = 0, wheels = 0;
};

// What start-up recorded (window thread, before the other threads start).
struct program_frame {
    runtime_string* command_line = nullptr;     // the arguments after the program name, joined by spaces
    runtime_string* start_directory = nullptr;  // the current directory before start-up changed it
    std::int32_t start_ticks = 0;
    std::int32_t day_offset_ms = 0;
    std::int32_t framebuffer_objects_supported = 0;
    std::array<input_device, 2> input_devices;  // keyboard, mouse
};
extern program_frame startup_record;

// The arguments after the program name, byte for byte, one space between
// each; an empty permanent string when there are none.
runtime_string* build_command_line(int argc, char** argv);
// The folder to make current, from the executable's path: cut before the last
// "\\" or "/", or just after a last ":"; a path with none of them is kept whole.
std::string executable_folder(std::string_view executable_path);
// True when the arguments carry FreeGLUT's -display option, which names the
// display the window opens on in place of the environment's.
bool names_a_display(int argc, char** argv);
// The display that option names, read as FreeGLUT reads its options (-display
// and -geometry each take the next argument; the last -display wins);
// nullopt when none is named and the window opens on DISPLAY.
std::optional<std::string> display_option(int argc, char** argv);

// The wall clock as start-up reads it: whole seconds, and the local time of
// day of such a second in milliseconds; nullopt when either cannot be had.
struct wall_clock {
    std::function<std::optional<std::int64_t>()> read_seconds;
    std::function<std::optional<std::int64_t>(std::int64_t second)> day_offset_ms;
    // Milliseconds to sleep before the second may have turned; unset: read
    // again at once.
    std::function<int()> ms_to_next_second;
};
wall_clock system_wall_clock();
// Waits, when the clock can be read, for its second to turn (up to a second,
// asleep), then records start_ticks and the time of day of the second
// reached; the offset is 0 when the clock or the conversion fails.
void take_time_base(const wall_clock& clock);

// Thread bodies. The program thread runs the chat and never returns; the
// event timer thread waits on timer_wake until stop_requested, then ORs 2
// into exit_acknowledged and returns.
[[noreturn]] void program_thread_body();
void event_timer_thread_body();

// Display thread: the stop handshake, then the process ends with exit_status.
[[noreturn]] void finish_program();

// The process entry: start-up, then the window's event loop, or with
// --terminal the terminal's. `console` stands in for the chat's console when
// given (a test's, to raise errors through the real program).
class console_chat_operations;
int program_main(int argc, char** argv, console_chat_operations* console = nullptr);

}  // namespace snarkwobble
