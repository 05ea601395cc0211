// Start-up in its fixed order on the window thread, the bodies of the program
// and event timer threads, and the stop handshake by which the display thread
// ends the process.
#include "app/program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/console.h"
#include "app/options.h"
#include "chat/chat.h"
#include "display/display.h"
#include "input/input.h"
#include "platform/clock.h"
#include "platform/os_host.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"
#include "wayland/wayland.h"
#include "window/renderer.h"
#include "window/window.h"
#include "window/window_identity.h"
#include "x11/display.h"
#include "x11/full_screen.h"
#include "x11/identity.h"
#include "x11/lock_keys.h"
#include "x11/window_system.h"

namespace snarkwobble {

program_frame startup_record;

namespace {
console_chat_operations* program_console = nullptr;  // set before the program thread starts
frame_step display_step = compose_frame;             // set before the display thread starts
// Bounds the event timer thread's wait, should a wake ever be missed: only
// the stop ends it, and the stop wakes it.
constexpr int TIMER_WAIT_BOUND_MS = 2000;
}  // namespace

runtime_string* build_command_line(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    runtime_string* line = new_string(static_cast<std::int32_t>(joined.size()));
    if (!joined.empty()) std::memcpy(line->bytes, joined.data(), joined.size());
    return line;
}

std::string executable_folder(std::string_view path) {
    const auto last = path.find_last_of("\\/:");
    if (last == std::string_view::npos) return std::string(path);
    // A path directly on a drive keeps the drive's colon.
    return std::string(path.substr(0, path[last] == ':' ? last + 1 : last));
}

void program_thread_body() {
    platform::set_normal_priority();
    platform::set_extended_precision();
    platform::install_float_exception_handler(float_exception_handler);
    console_chat_operations console;
    run_chat_session(program_console != nullptr ? *program_console : console);
}

void event_timer_thread_body() {
    platform::set_normal_priority();
    for (;;) {
        const std::uint64_t seen = shared_run_state.timer_wake.value();
        if (shared_run_state.stop_requested.load() != 0) break;
        dispatch_traps();  // no event timer is ever armed
        // Nothing to time: sleep until a timer is armed or the stop comes.
        host().wait_for(shared_run_state.timer_wake, seen, TIMER_WAIT_BOUND_MS);
    }
    shared_run_state.exit_acknowledged.fetch_or(EXIT_TIMER_ENDED);
}

void finish_program() {
    // stop_requested first: a checkpoint woken by event_pending must already
    // see the stop.
    shared_run_state.stop_requested.store(1);
    shared_run_state.event_pending.store(1);
    shared_run_state.program_wake.notify();
    shared_run_state.timer_wake.notify();
    keyboard.key_buffer.pair_taken.notify();  // a full ring's wait sees the stop too
    while (shared_run_state.exit_acknowledged.load() != EXIT_ALL_ACKNOWLEDGED) host().sleep_ms(16);
    // No file or device is ever open. The process ends here, from the display
    // thread, without static destructors or window teardown racing the others.
    host().exit_process(shared_run_state.exit_status.load());
    std::abort();  // exit_process does not return; this keeps the promise if a host breaks it
}

namespace {

runtime_string* string_of(const std::string& text) {
    runtime_string* s = new_string(static_cast<std::int32_t>(text.size()));
    if (!text.empty()) std::memcpy(s->bytes, text.data(), text.size());
    return s;
}

void record_directories() {
    const auto current = platform::current_directory();
    if (current) {
        startup_record.start_directory = string_of(*current);
    } else {
        startup_record.start_directory = new_string(0);
        raise_error(ERROR_INTERNAL);
    }
    if (const auto executable = platform::executable_path())
        platform::change_directory(executable_folder(*executable));  // a failed change is ignored
}

void seed_keyboard(bool in_terminal) {
    // A terminal reports no key states; nothing is held at start.
    const platform::startup_key_state state =
        in_terminal ? platform::startup_key_state{} : platform::read_startup_key_state();
    seed_held_keys(state.locks, state);  // which also empties the key buffer
}

void create_input_devices() {
    startup_record.input_devices[0] = {"[KEYBOARD][BUTTON]", "Keyboard", 512, 0, 0};
    startup_record.input_devices[1] = {"[MOUSE][BUTTON][AXIS][WHEEL]", "Mouse", 3, 2, 3};
}

void display_thread_body() {
    platform::set_normal_priority();
    run_display_loop(finish_program, display_step, sync_lock_keys);
}

void start_threads() {
    std::thread(program_thread_body).detach();
    std::thread(event_timer_thread_body).detach();
    shared_run_state.display_thread_started.store(1);
    std::thread(display_thread_body).detach();
}

}  // namespace

wall_clock system_wall_clock() {
    return {platform::wall_clock_seconds, platform::local_day_offset_ms, platform::ms_to_next_wall_second};
}

void take_time_base(const wall_clock& clock) {
    auto second = clock.read_seconds();
    if (second) {
        const std::int64_t first = *second;
        while (second && *second == first) {
            if (clock.ms_to_next_second) host().sleep_ms(std::max(1, clock.ms_to_next_second()));
            second = clock.read_seconds();
        }
    }
    startup_record.start_ticks = static_cast<std::int32_t>(get_ticks());
    startup_record.day_offset_ms = 0;
    if (second) startup_record.day_offset_ms = static_cast<std::int32_t>(clock.day_offset_ms(*second).value_or(0));
}

bool names_a_display(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0) return true;
    return false;
}

std::optional<std::string> display_option(int argc, char** argv) {
    std::optional<std::string> named;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0)
            named = argv[++i];
        else if (std::strcmp(argv[i], "-geometry") == 0)
            ++i;
    }
    return named;
}

namespace {

// Which front-end starts, asked before anything else starts: false (with its
// one line on standard error) when no window can be had.
bool choose_window(int argc, char** argv, bool& on_wayland) {
    std::string wayland_name, x11_name;
    bool x11_asked = false;
    const window_choice choice = choose_window_front_end(
        front_end_option(argc, argv), names_a_display(argc, argv),
        [&] { return wayland::compositor_available(wayland_name); },
        [&] {
            x11_asked = true;
            return platform::display_available(x11_name);
        });
    on_wayland = choice == window_choice::wayland;
    std::string line;
    switch (choice) {
        case window_choice::x11:
        case window_choice::wayland: return true;
        case window_choice::no_compositor: line = wayland::no_compositor_message(wayland_name); break;
        case window_choice::no_x11_display:
            line = platform::no_display_message(x11_name, terminal::stdio_is_a_terminal());
            break;
        case window_choice::neither:
            if (!x11_asked) platform::display_available(x11_name);
            line = no_display_message(wayland_name, x11_name, terminal::stdio_is_a_terminal());
            break;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return false;
}

}  // namespace

int program_main(int argc, char** argv, console_chat_operations* console) {
    program_console = console;
    const bool in_terminal = terminal_option_given(argc, argv);
    // FreeGLUT opens the display -display names; every other connection (the
    // lock keys', a dialog's) opens DISPLAY's: make that the window's too.
    if (const auto named = display_option(argc, argv)) platform::use_display(*named);
    // The window's front-end, chosen before anything starts: the Wayland
    // compositor or the X display (or neither: one line, status 1).
    bool on_wayland = false;
    if (!in_terminal && !choose_window(argc, argv, on_wayland)) return 1;
    if (in_terminal) {
        std::string error;
        if (!terminal::open_terminal(error)) {
            std::fprintf(stderr, "snarkwobble simulator: %s\n", error.c_str());
            return 1;
        }
        install_host(terminal::terminal_host());
        display_step = terminal::terminal_frame_step;
    } else if (on_wayland) {
        wayland::attach_wayland_window_system();
        install_host(platform::os_host());
    } else {
        // Before any thread runs, since it sets the environment.
        platform::prefer_few_software_rendering_threads();
        platform::attach_x11_window_system();
        install_host(platform::os_host());
    }
    set_seed_prompt(ask_random_seed);

    frames.reset();
    composition.reset();
    keyboard.reset();  // the key tables are constant; this empties the held set
    record_directories();
    startup_record.command_line = build_command_line(argc, argv);
    // Asked before the threads start: the resource read opens an X
    // connection of its own, and the window is created at its scaled size.
    // In a terminal there is no window to scale and no X connection to open;
    // on Wayland the outputs the window is on give the scale, the option
    // still winning.
    std::int32_t window_scale = 1;
    if (!in_terminal && !on_wayland) {
        const auto named = display_option(argc, argv);
        const char* display_name = named ? named->c_str() : nullptr;
        const window_scale_choice choice = choose_window_scale(
            scale_option(argc, argv), std::getenv("GDK_SCALE"), [&] { return platform::read_xft_dpi(display_name); },
            [&]() -> std::optional<window_room> {
                const auto room = platform::read_screen_room(display_name);
                if (!room) return std::nullopt;
                return window_room{room->width, room->height};
            });
        window_scale = choice.scale;
        if (!choice.warning.empty()) std::fputs(choice.warning.c_str(), stderr);
    }
    take_time_base(system_wall_clock());
    // A terminal reports no key states, and the compositor tells them only
    // once the window has the keyboard: nothing is held at start.
    seed_keyboard(in_terminal || on_wayland);
    // The palettes (alpha FF) and the glyph tables are built in, read-only.
    set_text_mode();
    create_input_devices();
    if (!on_wayland) platform::announce_program_window(program_window_identity());
    start_threads();

    if (in_terminal) terminal::run_terminal_event_loop();
    if (on_wayland) {
        if (!wayland::open_window(scale_option(argc, argv))) host().exit_process(1);
        wayland::run_window_event_loop();
    }
    if (!open_window(argc, argv, window_scale)) host().exit_process(1);
    startup_record.framebuffer_objects_supported = renderer.framebuffer_objects_supported;
    run_window_event_loop();
    // The loop never returns in this system; should it, end the same way the
    // display thread does rather than run static destructors under the
    // other threads.
    host().exit_process(0);
    std::abort();
}

}  // namespace snarkwobble
