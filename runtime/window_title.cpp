#include "runtime/window_title.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

#include <mutex>

namespace snarkwobble {
namespace {

// The caption shared by the program thread (setter) and the window thread
// (creation, later updates). Creation reads the title and marks the window as
// existing under the same lock, so a title set around that moment is either
// the first caption or handed over afterwards, never lost.
struct window_title_handoff {
    std::mutex lock;
    bool has_title = false;
    std::string title;
    bool changed_since_taken = false;  // set once the window exists
};
window_title_handoff& handoff() {
    static window_title_handoff instance;  // outlives every thread that uses it
    return instance;
}

constexpr const char* untitled = "Untitled";

}  // namespace

void set_window_title(const runtime_string* title) {
    if (error_pending()) return;
    std::string copy(title->text());
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    h.title = std::move(copy);
    h.has_title = true;
    if (shared_run_state.window_exists.load() == 1) {
        h.changed_since_taken = true;
        shared_run_state.window_wake.notify();
    }
}

std::string create_window_caption() {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    shared_run_state.window_exists.store(1);
    h.changed_since_taken = false;
    return h.has_title ? h.title : untitled;
}

bool take_window_title(std::string& caption) {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    if (!h.changed_since_taken) return false;
    h.changed_since_taken = false;
    caption = h.title;
    return true;
}

void reset_window_title() {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    h.has_title = false;
    h.title.clear();
    h.changed_since_taken = false;
}

}  // namespace snarkwobble
