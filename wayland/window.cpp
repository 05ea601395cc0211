// The chat window on a Wayland compositor: the connection and its globals,
// the toplevel through libdecor, the frames shown through wl_shm buffers at
// the outputs' scale, the full-screen cycle, the caption, the boxes as
// toplevels of their own, and the window thread's wait.
#include <libdecor.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "fractional-scale-v1-client-protocol.h"
#include "input/input.h"
#include "platform/os_host.h"
#include "platform/text.h"
#include "runtime/debug_log.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/window_title.h"
#include "viewporter-client-protocol.h"
#include "wayland/dialog_box.h"
#include "wayland/keyboard.h"
#include "wayland/presentation.h"
#include "wayland/wayland.h"

namespace snarkwobble::wayland {

namespace {

constexpr const char* APP_ID = "snarkwobble";
// Bounds the window thread's sleep, should a wake ever be missed.
constexpr int WINDOW_WAIT_BOUND_MS = 2000;
// How long a full-screen state asked of the compositor may go unanswered
// before the state it reports is followed again.
constexpr std::int64_t STATE_REQUEST_BOUND_MS = 500;
// An answer given to a box reaches its caller up to about this much later, since show_box looks
// for it at this interval instead of being told.
constexpr int DIALOG_POLL_MS = 16;
// The pointer's first button, as the kernel numbers it (its header's key
// names clash with the key codes').
constexpr std::uint32_t LEFT_BUTTON = 0x110;

// ---------------------------------------------------------------------------
// wl_shm buffers: one set of buffer_book::COUNT at one size in one shared
// memory file.
struct buffer_set {
    // Both are zero while there are no buffers, so the size tests in apply_plan and present_box
    // fail against a real plan and buffers get made.
    std::int32_t width = 0, height = 0;
    std::uint32_t* memory = nullptr;
    std::size_t bytes = 0;
    std::array<wl_buffer*, buffer_book::COUNT> buffers{};
    buffer_book book;

    // The buffers lie one after another without padding, so a row is exactly `width` pixels long.
    // At 640 x 400 buffer 2 starts 512000 pixels in, at byte 2048000, which is the offset
    // make_buffers gives the compositor for it; the two sums must stay in step.
    std::uint32_t* pixels(std::int32_t index) const {
        return memory +
               static_cast<std::size_t>(index) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    // Destroys the buffers even while the compositor holds some: libwayland delivers no release
    // for a destroyed buffer, so the book has to start afresh as well. It works on an empty set
    // too, and make_buffers begins with it, so a later failure there leaves an empty set.
    void clear() {
        for (wl_buffer*& b : buffers)
            if (b != nullptr) wl_buffer_destroy(b), b = nullptr;
        if (memory != nullptr) munmap(memory, bytes);
        memory = nullptr;
        bytes = 0;
        width = height = 0;
        book.renew();
    }
};

// A toplevel of ours: the chat window or a box.
struct toplevel {
    wl_surface* surface = nullptr;
    libdecor_frame* frame = nullptr;
    // Null without wp_viewporter. chat_plan hands that on as having no viewporter, and
    // make_toplevel then asks for no fractional scale.
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fractional = nullptr;
    std::vector<wl_output*> entered;  // the outputs the surface is on
    std::int32_t fractional_120 = 0;
    bool configured = false;
    buffer_set set;
    wl_callback* frame_callback = nullptr;  // a frame of ours the compositor has not shown yet
    frame_pacing pacing;                    // which commits ask for frame_callback
    row_span surface_damage;                // buffer rows changed since the last commit
};

struct output_record {
    wl_output* output = nullptr;
    std::uint32_t name = 0;
    std::int32_t scale = 1;
    std::int32_t refresh_mhz = 0;  // the current mode's; 0: not told
};

// A box asked for by some thread and shown by the window thread.
struct box_request {
    platform::message_box_layout layout;
    int answer = BOX_FAILED;
    bool done = false;       // answered (or failed), under the lock
    bool abandoned = false;  // its caller stopped waiting, under the lock
};

// Lives in window.boxes from open_box until serve_boxes erases it. The listeners of its surface,
// its frame and its buffers hold addresses inside it, so it must not move; a list keeps its
// elements in place while others come and go.
struct shown_box {
    std::shared_ptr<box_request> request;
    std::unique_ptr<dialog_box> box;
    toplevel surface;
    bool drawn_once = false;
    bool redraw = true;
};

// Used by the window thread without a lock. show_box also reads `display` and `thread` on the
// thread that asks for a box, so neither may change once other threads run.
struct window_state {
    wl_display* display = nullptr;
    std::string name;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_pointer* pointer = nullptr;
    wp_viewporter* viewporter = nullptr;
    wp_fractional_scale_manager_v1* fractional_manager = nullptr;
    std::vector<output_record> outputs;
    libdecor* decor = nullptr;

    toplevel chat;
    std::optional<std::int32_t> scale_option;
    surface_plan plan;
    bool plan_valid = false;
    bool redraw_asked = true;  // a configure, a scale or a plan changed: the next present draws whole
    std::int32_t configured_width = 0, configured_height = 0;  // the compositor's size for full screen
    bool full_screen_reported = false;
    // Full screen asked (added or removed) and not yet reported.
    bool state_request_pending = false;
    // True when full screen was asked for, false when the window was. It has a meaning while
    // state_request_pending is set, when chat_configure compares the reported state with it.
    bool state_asked = false;
    std::int64_t state_request_ms = 0;
    std::vector<std::int32_t> columns;  // draw_rows' scratch

    wl_surface* keyboard_focus = nullptr;
    wl_surface* pointer_focus = nullptr;
    std::int32_t pointer_x = 0, pointer_y = 0;  // logical pixels on pointer_focus

    std::list<shown_box> boxes;
    std::thread::id thread;
};
window_state window;

// The boxes other threads ask for.
std::mutex box_lock;
// Shared ownership lets show_box return while the window thread still has the request, and the
// other way round.
std::vector<std::shared_ptr<box_request>> box_queue;  // under box_lock

// Made at the first call, by whichever thread comes first: a function-local static is initialised
// once even when several threads race for it. It is -1 when eventfd failed; wakes then do nothing
// and the loop lives on the compositor's events and the bound on its sleep.
int wake_descriptor() {
    static const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

// Adds one to the eventfd's counter, which stays readable until drain empties it. A wake sent
// while the window thread is busy therefore ends its next sleep at once, and several wakes merge
// into one. An interrupted write is repeated; one refused because the counter is full needs
// nothing, as the descriptor is readable already.
void wake_window_thread() {
    const int descriptor = wake_descriptor();
    if (descriptor < 0) return;
    const std::uint64_t one = 1;
    while (write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The compositor has gone or closed the connection: one line, status 1.
[[noreturn]] void end_for_lost_compositor() {
    const int error = window.display != nullptr ? wl_display_get_error(window.display) : 0;
    if (error == EPROTO) {
        // A request the compositor refused: which one is for the debug channel.
        const wl_interface* interface = nullptr;
        std::uint32_t object = 0;
        const std::uint32_t code = wl_display_get_protocol_error(window.display, &interface, &object);
        debug_log("wayland", "the compositor ended the connection for protocol error %u on %s@%u", code,
                  interface != nullptr ? interface->name : "an unknown object", object);
    }
    // EPIPE and ECONNRESET say no more than that the connection closed, so their text is left out;
    // any other error's text follows after a colon.
    std::fprintf(stderr,
                 "snarkwobble simulator: lost the Wayland compositor \"%s\"; the compositor has gone or closed the "
                 "connection%s%s\n",
                 window.name.c_str(), error != 0 && error != EPIPE && error != ECONNRESET ? ": " : "",
                 error != 0 && error != EPIPE && error != ECONNRESET ? std::strerror(error) : "");
    host().exit_process(1);
    std::abort();  // exit_process does not return
}

// ---------------------------------------------------------------------------
// Outputs and scale.

std::int32_t entered_scale(const toplevel& t) {
    // Zero means that no entered output was found and starts the second search. On outputs of
    // scale 1 and 2 the result is 2: sharp on the denser one, scaled down by the compositor on the
    // other. With no output known the result is 1.
    std::int32_t scale = 0;
    for (wl_output* o : t.entered)
        for (const output_record& r : window.outputs)
            if (r.output == o) scale = std::max(scale, r.scale);
    if (scale == 0)  // on no output yet: the largest there is, so the first frame is not blurred
        for (const output_record& r : window.outputs) scale = std::max(scale, r.scale);
    return std::max(1, scale);
}

// The planning functions get both scales and choose. A fractional_120 of 180 means 1.5; 0 leaves
// the integer scale to decide.
output_scale scale_of(const toplevel& t) { return {entered_scale(t), t.fractional_120}; }

// The repaint period of the outputs the surface is on (all of them while on none).
std::int64_t repaint_period_us(const toplevel& t) {
    // A rate not told goes in as 0, which the function called below takes as such. The list is
    // built anew at each commit, so an output entered or a changed mode counts from the next
    // picture on.
    std::vector<std::int32_t> refresh;
    for (const output_record& r : window.outputs)
        if (t.entered.empty() || std::find(t.entered.begin(), t.entered.end(), r.output) != t.entered.end())
            refresh.push_back(r.refresh_mhz);
    return frame_pacing::repaint_period_us(refresh);
}

std::int64_t steady_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only sets marks, because its callers run inside the dispatch of events. The loop's next turn
// plans and draws, so several changes in one dispatch cost one redraw.
void scale_changed() {
    window.redraw_asked = true;
    for (shown_box& b : window.boxes) b.redraw = true;
}

// Empty, but the entry must be filled: libwayland aborts the process when an event arrives for a
// null listener entry. The same holds for the other empty handlers below.
void output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     const char*, const char*, std::int32_t) {}
// An output may also list modes it is not using; those are skipped. The rate matters to the pacing
// of commits and not to the picture, so nothing is redrawn.
void output_mode(void*, wl_output* output, std::uint32_t flags, std::int32_t, std::int32_t, std::int32_t refresh) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    for (output_record& r : window.outputs)
        if (r.output == output) r.refresh_mhz = refresh;
}
// The compositor sends this after a batch of changes to an output, so a new scale is acted on
// here, when the batch is complete, and not in output_scale_event.
void output_done(void*, wl_output*) { scale_changed(); }
void output_scale_event(void*, wl_output* output, std::int32_t factor) {
    for (output_record& r : window.outputs)
        if (r.output == output) r.scale = std::max(1, factor);
}
void output_name(void*, wl_output*, const char*) {}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {output_geometry,    output_mode, output_done,
                                            output_scale_event, output_name, output_description};

void surface_enter(void* data, wl_surface*, wl_output* output) {
    auto* t = static_cast<toplevel*>(data);
    t->entered.push_back(output);
    scale_changed();
}
void surface_leave(void* data, wl_surface*, wl_output* output) {
    auto* t = static_cast<toplevel*>(data);
    t->entered.erase(std::remove(t->entered.begin(), t->entered.end(), output), t->entered.end());
    scale_changed();
}
const wl_surface_listener surface_listener = {surface_enter, surface_leave};

// Told for each surface on its own, so it is kept in the toplevel and not with the outputs. `data`
// is the address make_toplevel registered.
void preferred_scale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
    static_cast<toplevel*>(data)->fractional_120 = static_cast<std::int32_t>(scale);
    scale_changed();
}
const wp_fractional_scale_v1_listener fractional_listener = {preferred_scale};

// ---------------------------------------------------------------------------
// The seat: keyboard and pointer.

bool is_chat(wl_surface* surface) { return surface != nullptr && surface == window.chat.surface; }

// The null test matters: a box whose surface could not be made keeps a null surface until
// serve_boxes drops it, and an absent focus is null as well, so the two would otherwise match.
shown_box* box_of(wl_surface* surface) {
    for (shown_box& b : window.boxes)
        if (b.surface.surface == surface && surface != nullptr) return &b;
    return nullptr;
}

void answer_box(shown_box& b, int answer);

// The descriptor is ours once the event arrives and is closed whatever the format, or each new
// keymap would leak one. The text is unmapped as soon as take_keymap returns, so that function
// must keep no pointer into it.
void keyboard_keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            take_keymap(static_cast<const char*>(text));
            munmap(text, size);
        }
    }
    close(fd);
}

// A wl_array gives its size in bytes: 12 bytes are three keys. The copy is needed because the
// array lasts no longer than the event.
std::vector<std::uint32_t> keys_of(const wl_array* keys) {
    std::vector<std::uint32_t> result;
    const auto* at = static_cast<const std::uint32_t*>(keys->data);
    for (std::size_t i = 0; i < keys->size / sizeof(std::uint32_t); ++i) result.push_back(at[i]);
    return result;
}

// The array names the keys already held when the focus arrives; they are passed on for the chat
// window, while a box is not told of them.
void keyboard_enter(void*, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
    window.keyboard_focus = surface;
    if (is_chat(surface)) chat_focus_gained(keys_of(keys));
}
// `surface` can be null when it was destroyed while the event was on its way; is_chat and box_of
// both take that as no match.
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface* surface) {
    if (is_chat(surface)) chat_focus_lost();
    if (shown_box* b = box_of(surface)) b->box->focus_lost();
    window.keyboard_focus = nullptr;
}
void keyboard_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
    const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    if (is_chat(window.keyboard_focus)) {
        chat_key(key, pressed);
        return;
    }
    shown_box* b = box_of(window.keyboard_focus);
    if (b == nullptr) return;
    // A press changes how the box looks, and a release may answer it: 0 or above is an answer,
    // below 0 is none. An answered box needs no redraw, since the next serve_boxes takes it away.
    const box_key k = box_key_of(key);
    if (pressed) {
        b->box->key_pressed(k.key, k.letter, k.shift);
        b->redraw = true;
    } else if (const int answer = b->box->key_released(k.key, k.letter); answer >= 0) {
        answer_box(*b, answer);
    }
}
void keyboard_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                        std::uint32_t locked, std::uint32_t group) {
    take_modifiers(depressed, latched, locked, group);
}
void keyboard_repeat_info(void*, wl_keyboard*, std::int32_t rate, std::int32_t delay) { take_repeat_info(rate, delay); }
const wl_keyboard_listener keyboard_listener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                keyboard_key,    keyboard_modifiers, keyboard_repeat_info};

// Positions come in 24.8 fixed point, in the surface's logical pixels, and lose their fraction:
// 2688 is 10.5 and becomes 10. A button event carries no position, so pointer_button uses the one
// last stored here or by pointer_motion.
void pointer_enter(void*, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    window.pointer_focus = surface;
    window.pointer_x = wl_fixed_to_int(x);
    window.pointer_y = wl_fixed_to_int(y);
}
void pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) { window.pointer_focus = nullptr; }
void pointer_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    window.pointer_x = wl_fixed_to_int(x);
    window.pointer_y = wl_fixed_to_int(y);
}
void pointer_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
    shown_box* b = box_of(window.pointer_focus);
    if (b == nullptr || button != LEFT_BUTTON) return;
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
        b->box->pointer_pressed(window.pointer_x, window.pointer_y);
        b->redraw = true;
    } else if (const int answer = b->box->pointer_released(window.pointer_x, window.pointer_y); answer >= 0) {
        answer_box(*b, answer);
    } else {
        // Let go without giving an answer: the box is drawn again, as the press may have changed
        // its look.
        b->redraw = true;
    }
}
void pointer_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, std::uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
// The seat is bound at version 5, so the compositor sends no pointer event newer than that. The
// entries up to axis_discrete cover that version, and the null after them is not called.
const wl_pointer_listener pointer_listener = {
    pointer_enter, pointer_leave,       pointer_motion,    pointer_button,        pointer_axis,
    pointer_frame, pointer_axis_source, pointer_axis_stop, pointer_axis_discrete, nullptr};

// Comes again when a device type appears or goes, so each branch first looks whether the object
// exists already. When the keyboard goes, no key releases can follow; the chat is therefore told
// that it lost the focus.
void seat_capabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (keyboard && window.keyboard == nullptr) {
        window.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(window.keyboard, &keyboard_listener, nullptr);
    } else if (!keyboard && window.keyboard != nullptr) {
        wl_keyboard_release(window.keyboard);
        window.keyboard = nullptr;
        chat_focus_lost();
    }
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (pointer && window.pointer == nullptr) {
        window.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(window.pointer, &pointer_listener, nullptr);
    } else if (!pointer && window.pointer != nullptr) {
        wl_pointer_release(window.pointer);
        window.pointer = nullptr;
    }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// ---------------------------------------------------------------------------
// The registry.

void global_added(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    const std::string_view which = interface;
    // Version 4 brought wl_surface.damage_buffer, which commit_picture needs. An older
    // wl_compositor is passed over, and open_window then reports it as not offered.
    if (which == wl_compositor_interface.name && version >= 4) {
        window.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (which == wl_shm_interface.name) {
        window.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == wl_seat_interface.name && window.seat == nullptr && version >= 5) {
        // Further seats are passed over, since the window keeps one keyboard and one pointer.
        // Version 5 brought the pointer's frame and axis source, stop and discrete events.
        window.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(window.seat, &seat_listener, nullptr);
    } else if (which == wl_output_interface.name && version >= 2) {
        // Version 2 brought the scale and done events the front-end relies on. Binding above the
        // offered version is a protocol error, and above 4 output_listener might lack a handler,
        // so the smaller of the two is taken.
        auto* output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
        // The output handlers look the record up by its wl_output and get no pointer to it,
        // because the vector may move its records as it grows.
        window.outputs.push_back({output, name, 1});
        wl_output_add_listener(output, &output_listener, nullptr);
    } else if (which == wp_viewporter_interface.name) {
        window.viewporter = static_cast<wp_viewporter*>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    } else if (which == wp_fractional_scale_manager_v1_interface.name) {
        window.fractional_manager = static_cast<wp_fractional_scale_manager_v1*>(
            wl_registry_bind(registry, name, &wp_fractional_scale_manager_v1_interface, 1));
    }
}
void global_removed(void*, wl_registry*, std::uint32_t name) {
    // The output leaves the entered lists of the chat window and the boxes before it is destroyed:
    // entered_scale and repaint_period_us compare these pointers, and a later output might get the
    // same address. The erase invalidates the iterator, so the function returns without another
    // step of the loop.
    for (auto it = window.outputs.begin(); it != window.outputs.end(); ++it) {
        if (it->name != name) continue;
        for (toplevel* t : {&window.chat})
            t->entered.erase(std::remove(t->entered.begin(), t->entered.end(), it->output), t->entered.end());
        for (shown_box& b : window.boxes)
            b.surface.entered.erase(std::remove(b.surface.entered.begin(), b.surface.entered.end(), it->output),
                                    b.surface.entered.end());
        wl_output_destroy(it->output);
        window.outputs.erase(it);
        scale_changed();
        return;
    }
}
const wl_registry_listener registry_listener = {global_added, global_removed};

// ---------------------------------------------------------------------------
// Presenting.

// Without buffers the window keeps the picture it has: the reason goes to
// the debug channel.
bool buffers_refused(const char* step, int fd, std::int32_t width, std::int32_t height) {
    // Read before anything else, since close may overwrite errno. The result is false in each
    // case, so make_buffers can return the call itself.
    const int error = errno;
    if (fd >= 0) close(fd);
    debug_log("wayland", "no frame buffers of %d x %d (%s: %s)", width, height, step, std::strerror(error));
    return false;
}

bool make_buffers(buffer_set& set, std::int32_t width, std::int32_t height) {
    set.clear();
    const std::size_t one = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const std::size_t bytes = one * buffer_book::COUNT;
    const int fd = memfd_create("snarkwobble-frames", MFD_CLOEXEC);
    if (fd < 0) return buffers_refused("memfd_create", fd, width, height);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return buffers_refused("ftruncate", fd, width, height);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return buffers_refused("mmap", fd, width, height);
    wl_shm_pool* pool = wl_shm_create_pool(window.shm, fd, static_cast<std::int32_t>(bytes));
    for (std::int32_t i = 0; i < buffer_book::COUNT; ++i) {
        set.buffers[static_cast<std::size_t>(i)] = wl_shm_pool_create_buffer(
            pool, static_cast<std::int32_t>(one) * i, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
        // Finds the released buffer by its pointer and frees its slot in the book. The listener's
        // data is the set's own address, so the set must stay where it is as long as its buffers
        // exist.
        static const wl_buffer_listener listener = {[](void* data, wl_buffer* buffer) {
            auto* owner = static_cast<buffer_set*>(data);
            for (std::int32_t j = 0; j < buffer_book::COUNT; ++j)
                if (owner->buffers[static_cast<std::size_t>(j)] == buffer) owner->book.released(j);
        }};
        wl_buffer_add_listener(set.buffers[static_cast<std::size_t>(i)], &listener, &set);
    }
    // Pool and descriptor can go at once: the compositor keeps the memory while a buffer made from
    // the pool exists, and libwayland sends a duplicate of the descriptor. Our own mapping stays
    // until clear.
    wl_shm_pool_destroy(pool);
    close(fd);
    set.memory = static_cast<std::uint32_t*>(memory);
    set.bytes = bytes;
    set.width = width;
    set.height = height;
    set.book.renew();
    return true;
}

// A callback fires once and is then ours to destroy. Clearing frame_callback is what lets
// present_chat go on to the next picture.
void frame_done(void* data, wl_callback* callback, std::uint32_t) {
    auto* t = static_cast<toplevel*>(data);
    t->pacing.word_came(steady_now_us());
    if (t->frame_callback == callback) t->frame_callback = nullptr;
    wl_callback_destroy(callback);
}
const wl_callback_listener frame_listener = {frame_done};

// Sizes the surface for `plan`: buffer scale, viewport, new buffers.
bool apply_plan(toplevel& t, const surface_plan& plan) {
    if (t.set.width != plan.buffer_width || t.set.height != plan.buffer_height || t.set.memory == nullptr)
        if (!make_buffers(t.set, plan.buffer_width, plan.buffer_height)) return false;
    // A viewport sets the surface's size by itself, so the buffer scale goes back to 1; a
    // destination of -1 by -1 takes an earlier viewport size off again. All of this is pending
    // state that takes effect with the next wl_surface_commit, so the new size and the new picture
    // appear together.
    wl_surface_set_buffer_scale(t.surface, plan.viewport ? 1 : plan.buffer_scale);
    if (t.viewport != nullptr) {
        if (plan.viewport)
            wp_viewport_set_destination(t.viewport, plan.logical_width, plan.logical_height);
        else
            wp_viewport_set_destination(t.viewport, -1, -1);
    }
    // A new size or scale makes all that the surface showed before out of date, whichever rows of
    // the frame changed.
    t.surface_damage = {0, plan.buffer_height};
    return true;
}

// Draws the rows the free buffer lacks from `frame` and commits it.
bool commit_picture(toplevel& t, const std::uint32_t* frame, std::int32_t frame_width, std::int32_t frame_height,
                    const frame_placement& placement) {
    const std::int32_t index = t.set.book.free_buffer();
    if (index < 0) return false;  // the compositor holds them all; a release brings the next turn
    // Two different spans are at work. This one is what the chosen buffer missed since it was last
    // drawn, perhaps several pictures ago; surface_damage is what changed on screen since the last
    // commit. Damaging only the second spares the compositor rows it already has.
    const row_span rows = t.set.book.rows_to_draw(index, t.set.height);
    draw_rows(frame, frame_width, frame_height, t.set.pixels(index), t.set.width, t.set.height, t.set.width, placement,
              rows, window.columns);
    wl_surface_attach(t.surface, t.set.buffers[static_cast<std::size_t>(index)], 0, 0);
    if (!t.surface_damage.empty())
        wl_surface_damage_buffer(t.surface, 0, t.surface_damage.first, t.set.width,
                                 t.surface_damage.end - t.surface_damage.first);
    t.surface_damage = {};
    // The callback has to be requested before the commit it reports on. An earlier one can still
    // be waiting here, because a redraw does not wait for it; it is destroyed, so that a toplevel
    // has at most one outstanding.
    if (t.pacing.ask_on_commit(steady_now_us(), repaint_period_us(t), t.frame_callback != nullptr)) {
        if (t.frame_callback != nullptr) wl_callback_destroy(t.frame_callback);
        t.frame_callback = wl_surface_frame(t.surface);
        wl_callback_add_listener(t.frame_callback, &frame_listener, &t);
    }
    wl_surface_commit(t.surface);
    // From here until its release the buffer must not be drawn in, as the compositor may be
    // reading it.
    t.set.book.attached(index);
    return true;
}

surface_plan chat_plan(std::int32_t frame_width, std::int32_t frame_height) {
    const display_mode_request& mode = keyboard.display_mode;
    const bool viewporter = window.chat.viewport != nullptr;
    // carry_out_fullscreen_request sets the mode before the compositor has answered with a size.
    // Until that configure comes the configured size is 0, and the picture goes on being planned
    // as a window.
    if (mode.fullscreen_mode != 0 && window.configured_width > 0 && window.configured_height > 0)
        return plan_full_screen(frame_width, frame_height, window.configured_width, window.configured_height,
                                scale_of(window.chat), viewporter, mode.fullscreen_mode, mode.smooth_scaling != 0);
    return plan_window(frame_width, frame_height, window.scale_option, scale_of(window.chat), viewporter);
}

// Equal limits hold the window at one size. They have to be lifted before full screen, which
// carry_out_fullscreen_request does.
void fix_content_size(std::int32_t width, std::int32_t height) {
    libdecor_frame_set_min_content_size(window.chat.frame, width, height);
    libdecor_frame_set_max_content_size(window.chat.frame, width, height);
}

// The newest frame, when there is one to show and the compositor has shown
// the last (when the last asked to be told, frame_pacing); only the rows
// that changed are drawn and damaged.
void present_chat() {
    toplevel& t = window.chat;
    if (!t.configured) return;
    // Kept in a local because the mark is cleared below while it still decides which rows are
    // drawn. A redraw skips the wait for the compositor's word, which may not come at all while
    // the window is hidden.
    const bool redraw = window.redraw_asked;
    if (!redraw && t.frame_callback != nullptr) return;  // frames.damage keeps growing meanwhile
    if (!redraw && t.set.book.free_buffer() < 0) return;
    const bool paused = shared_run_state.pause_state.load() != 0;
    const frame_choice choice = choose_frame(frames, paused, redraw);
    if (choice.chosen < 0 || !choice.draw) return;
    const surface_plan plan = chat_plan(choice.width, choice.height);
    const bool new_plan = !window.plan_valid || !(plan == window.plan);
    if (new_plan) {
        const bool new_size = !window.plan_valid || plan.logical_width != window.plan.logical_width ||
                              plan.logical_height != window.plan.logical_height;
        if (!apply_plan(t, plan)) return;
        // In a window the plan decides the size, so libdecor is told it, for its decorations and
        // limits to fit. The null configuration says that this commit answers no configure. In
        // full screen the size is the compositor's and stays as it is.
        if (new_size && keyboard.display_mode.fullscreen_mode == 0) {
            fix_content_size(plan.logical_width, plan.logical_height);
            libdecor_state* state = libdecor_state_new(plan.logical_width, plan.logical_height);
            libdecor_frame_commit(t.frame, state, nullptr);
            libdecor_state_free(state);
        }
        window.plan = plan;
        window.plan_valid = true;
    }
    window.redraw_asked = false;
    // With a new plan the rows of the old picture mean nothing, so all are taken. Otherwise, at a
    // block size of 2 with the frame at the buffer's top, changed frame rows 10 up to but not
    // including 12 become buffer rows 20 up to 24.
    const row_span rows = redraw || new_plan
                              ? row_span{0, plan.buffer_height}
                              : buffer_rows_of(choice.damage, plan.placement, choice.height, plan.buffer_height);
    if (rows.empty() && !redraw) return;  // nothing shown differs
    // Noted in the book before commit_picture picks a buffer: the picked one then draws these
    // rows, and the others still owe them for their own next turn.
    t.set.book.changed(rows);
    t.surface_damage.add(rows);
    // No buffer was free. The rows are already noted, but the next turn might find no new change
    // in the frame, so a whole redraw is asked for to make it try again.
    if (!commit_picture(t, choice.pixels, choice.width, choice.height, plan.placement)) window.redraw_asked = true;
}

// ---------------------------------------------------------------------------
// The toplevel: configure, close, full screen.

void chat_configure(libdecor_frame* frame, libdecor_configuration* configuration, void*) {
    int width = 0, height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height)) width = height = 0;
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    if (!libdecor_configuration_get_window_state(configuration, &state)) state = LIBDECOR_WINDOW_STATE_NONE;
    const bool full_screen = (state & LIBDECOR_WINDOW_STATE_FULLSCREEN) != 0;
    window.full_screen_reported = full_screen;
    window.configured_width = full_screen ? width : 0;
    window.configured_height = full_screen ? height : 0;

    // The compositor's state is the one the cycle goes on from: a full screen
    // of its own is the stretched mode, one it ends gives the window back.
    display_mode_request& mode = keyboard.display_mode;
    // After full screen was asked for, a configure sent earlier may still report a window. It does
    // not match state_asked, so the request stays pending and the block below leaves the mode
    // alone; otherwise that late report would undo the request.
    if (window.state_request_pending && full_screen == window.state_asked) window.state_request_pending = false;
    if (!window.state_request_pending && mode.fullscreen_request == -1) {
        if (full_screen && mode.fullscreen_mode == 0) {
            mode.fullscreen_mode = 1;
            mode.smooth_scaling = 0;
        } else if (!full_screen && mode.fullscreen_mode != 0) {
            mode.fullscreen_mode = 0;
            mode.smooth_scaling = 0;
        }
    }
    // The content size is ours in a window; in full screen the compositor's.
    const surface_plan plan = window.plan_valid ? window.plan : chat_plan(640, 400);
    std::int32_t content_width = plan.logical_width, content_height = plan.logical_height;
    if (full_screen && width > 0 && height > 0) content_width = width, content_height = height;
    if (!full_screen) {
        const surface_plan windowed =
            plan_window(640, 400, window.scale_option, scale_of(window.chat), window.chat.viewport != nullptr);
        content_width = window.plan_valid && mode.fullscreen_mode == 0 ? plan.logical_width : windowed.logical_width;
        content_height = window.plan_valid && mode.fullscreen_mode == 0 ? plan.logical_height : windowed.logical_height;
        fix_content_size(content_width, content_height);
    }
    libdecor_state* committed = libdecor_state_new(content_width, content_height);
    // Committing with the configuration also acknowledges the configure to the compositor.
    libdecor_frame_commit(frame, committed, configuration);
    libdecor_state_free(committed);
    // xdg-shell allows no buffer on a surface before its first configure is acknowledged, so
    // present_chat does nothing until this is set.
    window.chat.configured = true;
    window.redraw_asked = true;
}

void chat_close(libdecor_frame*, void*) { request_close(); }
void chat_commit(libdecor_frame*, void*) {
    // The decorations changed: the surface takes them with a commit of its own.
    wl_surface_commit(window.chat.surface);
}
void chat_dismiss_popup(libdecor_frame*, const char*, void*) {}
// libdecor's interfaces carry reserved entries, left empty.
libdecor_frame_interface frame_interface(decltype(libdecor_frame_interface::configure) configure,
                                         decltype(libdecor_frame_interface::close) close,
                                         decltype(libdecor_frame_interface::commit) commit) {
    libdecor_frame_interface interface {};
    interface.configure = configure;
    interface.close = close;
    interface.commit = commit;
    interface.dismiss_popup = chat_dismiss_popup;
    return interface;
}
libdecor_frame_interface chat_frame_interface = frame_interface(chat_configure, chat_close, chat_commit);

void decor_error(libdecor*, libdecor_error, const char* message) {
    std::fprintf(stderr, "snarkwobble simulator: the Wayland compositor's decorations failed: %s\n", message);
    host().exit_process(1);
}
libdecor_interface decor_interface = [] {
    libdecor_interface interface {};
    interface.error = decor_error;
    return interface;
}();

void carry_out_fullscreen_request() {
    display_mode_request& mode = keyboard.display_mode;
    // Before the first configure a request is not lost: it stays in fullscreen_request and is
    // carried out on a later turn.
    if (mode.fullscreen_request == -1 || !window.chat.configured) return;
    const std::int32_t from = mode.fullscreen_mode;
    const std::int32_t to = mode.fullscreen_request;
    mode.fullscreen_mode = to;
    mode.fullscreen_request = -1;
    // Added and removed explicitly, never toggled: the compositor may have
    // changed the state meanwhile.
    if (to == 0 && from != 0) {
        libdecor_frame_unset_fullscreen(window.chat.frame);
        window.state_asked = false;
    } else if (to != 0 && from == 0) {
        // Zero means no limit. The equal limits set for the window would contradict the size full
        // screen needs.
        libdecor_frame_set_min_content_size(window.chat.frame, 0, 0);
        libdecor_frame_set_max_content_size(window.chat.frame, 0, 0);
        libdecor_frame_set_fullscreen(window.chat.frame, nullptr);
        window.state_asked = true;
    } else {
        // From mode 1 to mode 2, for example, the compositor's state does not change. No answer is
        // to be expected, so no request is marked pending.
        window.redraw_asked = true;  // another way to draw the same full screen
        return;
    }
    window.state_request_pending = true;
    window.state_request_ms = get_ticks();
    window.redraw_asked = true;
}

// Without an answer the pending mark would keep chat_configure from ever following the
// compositor's state. Once more than 500 ms have passed the mark is dropped, and the next
// configure again sets the mode from what it reports.
void follow_state_request_bound() {
    if (window.state_request_pending && get_ticks() - window.state_request_ms > STATE_REQUEST_BOUND_MS)
        window.state_request_pending = false;
}

// Runs on each turn of the loop and does nothing unless take_window_title hands over a caption.
// Wayland titles are UTF-8, hence the conversion.
void apply_window_title() {
    std::string caption;
    if (take_window_title(caption))
        libdecor_frame_set_title(window.chat.frame, platform::latin1_to_utf8(caption).c_str());
}

// ---------------------------------------------------------------------------
// Boxes.

void box_configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
    // The box keeps its own size whatever the compositor proposes. Once this has run, present_box
    // may attach a buffer.
    auto* b = static_cast<shown_box*>(data);
    libdecor_state* state = libdecor_state_new(b->box->width(), b->box->height());
    libdecor_frame_commit(frame, state, configuration);
    libdecor_state_free(state);
    b->surface.configured = true;
    b->redraw = true;
}
void box_close(libdecor_frame*, void* data) {
    auto* b = static_cast<shown_box*>(data);
    // Below 0 the box gives no answer to being closed and stays open.
    if (const int answer = b->box->close_asked(); answer >= 0) answer_box(*b, answer);
}
void box_commit(libdecor_frame*, void* data) { wl_surface_commit(static_cast<shown_box*>(data)->surface.surface); }
libdecor_frame_interface box_frame_interface = frame_interface(box_configure, box_close, box_commit);

// On failure `t` may be left partly made; destroy_toplevel copes with that, as it tests each
// pointer. `t` is registered with the listeners, so it must keep its address until it is
// destroyed.
bool make_toplevel(toplevel& t, libdecor_frame_interface* interface, void* data) {
    t.surface = wl_compositor_create_surface(window.compositor);
    if (t.surface == nullptr) return false;
    wl_surface_add_listener(t.surface, &surface_listener, &t);
    if (window.viewporter != nullptr) t.viewport = wp_viewporter_get_viewport(window.viewporter, t.surface);
    // A buffer at a fractional scale needs a viewport to be mapped onto the logical size, so
    // without one the fractional scale is not even asked for.
    if (window.fractional_manager != nullptr && t.viewport != nullptr) {
        t.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(window.fractional_manager, t.surface);
        wp_fractional_scale_v1_add_listener(t.fractional, &fractional_listener, &t);
    }
    t.frame = libdecor_decorate(window.decor, t.surface, interface, data);
    return t.frame != nullptr;
}

// The order matters: the frame holds the surface's xdg-shell role and has to go before the
// surface, as do the viewport and the fractional scale. The final assignment nulls the pointers,
// so a second call would do nothing.
void destroy_toplevel(toplevel& t) {
    if (t.frame_callback != nullptr) wl_callback_destroy(t.frame_callback);
    if (t.frame != nullptr) libdecor_frame_unref(t.frame);
    t.set.clear();
    if (t.fractional != nullptr) wp_fractional_scale_v1_destroy(t.fractional);
    if (t.viewport != nullptr) wp_viewport_destroy(t.viewport);
    if (t.surface != nullptr) wl_surface_destroy(t.surface);
    t = {};
}

// Only records the answer. Event handlers call this while still using the box, so destroying it is
// left to serve_boxes, and the waiting show_box reads the answer under the same lock.
void answer_box(shown_box& b, int answer) {
    const std::scoped_lock hold(box_lock);
    b.request->answer = answer;
    b.request->done = true;
}

void open_box(const std::shared_ptr<box_request>& request) {
    // Put in the list before its toplevel is made, because the listeners registered below keep its
    // final address. If that fails, the box is answered as failed and serve_boxes removes it like
    // any other.
    shown_box& b = window.boxes.emplace_back();
    b.request = request;
    b.box = std::make_unique<dialog_box>(request->layout);
    if (!make_toplevel(b.surface, &box_frame_interface, &b)) {
        std::fprintf(stderr, "snarkwobble simulator: no box could be shown: %s\n", request->layout.caption.c_str());
        answer_box(b, BOX_FAILED);
        return;
    }
    libdecor_frame_set_title(b.surface.frame, platform::latin1_to_utf8(request->layout.caption).c_str());
    libdecor_frame_set_app_id(b.surface.frame, APP_ID);
    if (window.chat.frame != nullptr) libdecor_frame_set_parent(b.surface.frame, window.chat.frame);
    libdecor_frame_unset_capabilities(
        b.surface.frame, static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_FULLSCREEN |
                                                            LIBDECOR_ACTION_MINIMIZE));
    libdecor_frame_set_min_content_size(b.surface.frame, b.box->width(), b.box->height());
    libdecor_frame_set_max_content_size(b.surface.frame, b.box->width(), b.box->height());
    libdecor_frame_map(b.surface.frame);
}

void present_box(shown_box& b) {
    toplevel& t = b.surface;
    if (!t.configured || !b.redraw) return;
    // Boxes go by the integer scale alone and use no viewport. A box of 300 x 150 at scale 2 gets
    // a buffer of 600 x 300 and stays 300 x 150 in logical pixels, the units pointer_button passes
    // to it.
    const std::int32_t scale = entered_scale(t);
    const surface_plan plan = plan_window(b.box->width(), b.box->height(), std::nullopt, {scale, 0}, false);
    // No plan is stored for a box: its own size is fixed, so a different buffer size is the sign
    // that the scale changed.
    if (t.set.width != plan.buffer_width || t.set.height != plan.buffer_height) {
        if (!apply_plan(t, plan)) return;
    }
    const std::vector<std::uint32_t> pixels = b.box->draw();
    t.set.book.changed({0, plan.buffer_height});
    t.surface_damage.add({0, plan.buffer_height});
    // With no buffer free the mark stays set, and the box is tried again on the next turn.
    if (commit_picture(t, pixels.data(), b.box->width(), b.box->height(), plan.placement)) b.redraw = false;
}

// Takes the boxes asked for, shows and draws them, and lets go of those
// answered or given up.
void serve_boxes() {
    std::vector<std::shared_ptr<box_request>> taken;
    // A box asked for before the chat window is up waits for it, so that it
    // is mapped after its parent and above it.
    if (window.plan_valid || window.chat.frame == nullptr) {
        const std::scoped_lock hold(box_lock);
        // The queue is emptied under the lock but the boxes are opened after it is let go:
        // open_box may call answer_box, which takes box_lock itself, and the mutex is not
        // recursive.
        taken.swap(box_queue);
    }
    for (const auto& request : taken) open_box(request);
    for (auto it = window.boxes.begin(); it != window.boxes.end();) {
        bool finished = false;
        {
            const std::scoped_lock hold(box_lock);
            finished = it->request->done || it->request->abandoned;
        }
        if (finished) {
            // A focus left pointing at the destroyed surface could match a later surface made at
            // the same address, and keys or clicks would reach the wrong window.
            if (window.keyboard_focus == it->surface.surface) window.keyboard_focus = nullptr;
            if (window.pointer_focus == it->surface.surface) window.pointer_focus = nullptr;
            destroy_toplevel(it->surface);
            it = window.boxes.erase(it);
            continue;
        }
        present_box(*it);
        ++it;
    }
}

// ---------------------------------------------------------------------------
// The wait.

void drain(int descriptor) {
    // One read returns the eventfd's counter and sets it to zero. The next one fails at once
    // because the descriptor does not block, which ends the loop.
    std::uint64_t count = 0;
    while (read(descriptor, &count, sizeof count) > 0) {
    }
}

// One turn of the connection: everything queued is handled, what we sent is
// flushed, then a sleep until the compositor sends, another thread wakes
// this one, or `timeout_ms` passes.
void dispatch_events(int timeout_ms) {
    wl_display* d = window.display;
    // libwayland refuses to prepare a read while events are queued, so those are handled until it
    // agrees. Each successful prepare must then be matched by one read_events or cancel_read,
    // which the branches below keep to.
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0) end_for_lost_compositor();
    short display_events = POLLIN;
    if (wl_display_flush(d) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(d);
            end_for_lost_compositor();
        }
        // The socket is full and part of our requests is still unsent. Waiting for it to be
        // writable as well ends the sleep in time for the next turn to flush the rest.
        display_events |= POLLOUT;
    }
    pollfd watched[2] = {{wl_display_get_fd(d), display_events, 0}, {wake_descriptor(), POLLIN, 0}};
    // Without a wake descriptor only the connection is watched. The second entry's revents then
    // stays 0, so the drain below is skipped.
    const int ready = poll(watched, wake_descriptor() >= 0 ? 2 : 1, timeout_ms);
    // An error or hang-up goes to the read as well, because that is where a lost connection shows
    // itself as a failure.
    if (ready > 0 && (watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(d) < 0) end_for_lost_compositor();
    } else {
        wl_display_cancel_read(d);
    }
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) drain(watched[1].fd);
    // The read only queues the events; their handlers run here, after the read is finished.
    if (wl_display_dispatch_pending(d) < 0) end_for_lost_compositor();
}

int wait_ms() {
    // Both calls may deliver keys and return the milliseconds until they need another turn, or a
    // value below 0 for none. With 33 from the first and -1 from the second the sleep is 33 ms;
    // with neither it is the 2000 ms bound, or 500 while a full-screen request is pending.
    const int repeat = run_key_repeat();
    const int waiting_keys = deliver_waiting_keys();
    int wait = WINDOW_WAIT_BOUND_MS;
    if (repeat >= 0) wait = std::min(wait, repeat);
    if (waiting_keys >= 0) wait = std::min(wait, waiting_keys);
    if (window.state_request_pending) wait = std::min<int>(wait, static_cast<int>(STATE_REQUEST_BOUND_MS));
    return wait;
}

// ---------------------------------------------------------------------------
// The window system's services, from any thread.

int show_box(const platform::message_box_layout& layout) {
    if (window.display == nullptr || layout.buttons.empty()) return BOX_FAILED;
    // The caller and the window thread own the request together, so it outlives whichever of them
    // lets go first. The layout is filled in before the request is queued, and the window thread
    // reads it without the lock.
    auto request = std::make_shared<box_request>();
    request->layout = layout;
    {
        const std::scoped_lock hold(box_lock);
        box_queue.push_back(request);
    }
    const bool on_window_thread = std::this_thread::get_id() == window.thread;
    wake_window_thread();
    for (;;) {
        {
            const std::scoped_lock hold(box_lock);
            if (request->done) return request->answer;
            // When the program is stopping, nobody may answer the box any more. The caller marks
            // the request abandoned and leaves, and serve_boxes takes the box down when it sees
            // the mark.
            if (shared_run_state.stop_requested.load() != 0) {
                request->abandoned = true;
                break;
            }
        }
        if (on_window_thread) {
            // Asked from inside the window's own loop: the boxes are served here.
            serve_boxes();
            // The window thread cannot merely sleep here, since it is the one that has to read the
            // clicks and keys that answer the box. Chat frames are not presented by this inner
            // loop.
            dispatch_events(DIALOG_POLL_MS);
        } else {
            host().sleep_ms(DIALOG_POLL_MS);
        }
    }
    // Wakes the window thread so that the abandoned box goes soon, not at the end of a full sleep.
    wake_window_thread();
    return BOX_FAILED;
}

lock_key_states lock_keys() { return read_lock_keys(); }

}  // namespace

bool compositor_available(std::string& name) {
    const char* variable = std::getenv("WAYLAND_DISPLAY");
    // Filled in before any of the checks, so that no_compositor_message can tell an unset variable
    // from a compositor that does not answer.
    name = variable != nullptr ? variable : "";
    if (name.empty()) return false;
    // A name that is no path is a socket in XDG_RUNTIME_DIR; without that
    // directory libwayland would only print its own complaint and fail.
    const char* runtime_directory = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (runtime_directory == nullptr || *runtime_directory == '\0')) return false;
    // A connection made by an earlier call is kept, which makes a second call harmless. The null
    // argument has libwayland read WAYLAND_DISPLAY itself.
    if (window.display == nullptr) window.display = wl_display_connect(nullptr);
    if (window.display == nullptr) return false;
    window.name = name;
    return true;
}

std::string no_compositor_message(const std::string& name) {
    const std::string which = name.empty() ? "no Wayland compositor (WAYLAND_DISPLAY is not set)"
                                           : "cannot connect to the Wayland compositor \"" + name + "\"";
    return "snarkwobble simulator: " + which + "; run it in a Wayland session, or choose the X11 window with --x11";
}

void attach_wayland_window_system() {
    // The thread that attaches is the window thread: a box asked for on it
    // is served in place. Before the other threads start, so they read it after.
    window.thread = std::this_thread::get_id();
    platform::attach_window_system({show_box, lock_keys});
}

bool open_window(std::optional<std::int32_t> scale_option) {
    window.scale_option = scale_option;
    if (window.display == nullptr) {
        std::string name;
        if (!compositor_available(name)) {
            std::fprintf(stderr, "%s\n", no_compositor_message(name).c_str());
            return false;
        }
    }
    window.registry = wl_display_get_registry(window.display);
    wl_registry_add_listener(window.registry, &registry_listener, nullptr);
    // The globals, then what binding them sent (the outputs' scales, the seat).
    if (wl_display_roundtrip(window.display) < 0 || wl_display_roundtrip(window.display) < 0) end_for_lost_compositor();
    if (window.compositor == nullptr || window.shm == nullptr) {
        std::fprintf(stderr, "snarkwobble simulator: the Wayland compositor \"%s\" offers no %s\n", window.name.c_str(),
                     window.compositor == nullptr ? "wl_compositor (version 4)" : "wl_shm");
        return false;
    }
    // The globals must be known by now: make_toplevel creates the surface from the compositor
    // global and takes its viewport and fractional scale from the optional ones.
    window.decor = libdecor_new(window.display, &decor_interface);
    if (window.decor == nullptr || !make_toplevel(window.chat, &chat_frame_interface, nullptr)) {
        std::fprintf(stderr, "snarkwobble simulator: the Wayland compositor \"%s\" cannot make a window\n",
                     window.name.c_str());
        return false;
    }
    libdecor_frame* frame = window.chat.frame;
    libdecor_frame_set_title(frame, platform::latin1_to_utf8(create_window_caption()).c_str());
    libdecor_frame_set_app_id(frame, APP_ID);
    libdecor_frame_unset_capabilities(frame, LIBDECOR_ACTION_RESIZE);
    // No frame exists yet, so the limits are set for a 640 x 400 one. present_chat sets them again
    // if the first real plan has another size.
    const surface_plan first =
        plan_window(640, 400, scale_option, scale_of(window.chat), window.chat.viewport != nullptr);
    fix_content_size(first.logical_width, first.logical_height);
    // Asks for the first configure. Nothing is drawn yet: chat_configure sets `configured` once
    // the event loop dispatches the answer.
    libdecor_frame_map(frame);
    return true;
}

void run_window_event_loop() {
    // Set before the first turn, so that a new frame, a request for the window or room in the key
    // buffer ends the sleep in dispatch_events instead of waiting for its bound.
    frames.frame_ready.set_listener(wake_window_thread);
    shared_run_state.window_wake.set_listener(wake_window_thread);
    keyboard.key_buffer.pair_taken.set_listener(wake_window_thread);
    for (;;) {
        // Requests and boxes come before the frame, so present_chat already sees a changed mode,
        // and the sleep comes last. A wake that arrives during the work stays in the eventfd and
        // ends that sleep at once, so nothing is lost between the checks and the wait.
        follow_state_request_bound();
        carry_out_fullscreen_request();
        apply_window_title();
        serve_boxes();
        present_chat();
        dispatch_events(wait_ms());
    }
}

}  // namespace snarkwobble::wayland
