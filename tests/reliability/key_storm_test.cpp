// Twenty thousand random X key events into the running program: every
// keycode the server maps, modifiers and locks among them, pressed and
// released in random order and held in random overlaps. The program must
// survive and still answer: after the storm "ragequit", Enter and a key end
// it with status 0.
//
// Break (Ctrl+Pause, or Scroll Lock with Ctrl held) ends the program by
// design, so Pause and Scroll Lock are never pressed while a Control key is
// down; every other combination may happen. The seed is printed;
// SNARKWOBBLE_SEED=<seed> repeats a run.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "chat/chat.h"
#include "tests/support/program_driver.h"

namespace snarkwobble::testing {
namespace {

constexpr int storm_events = 20000;

struct key_event_record {
    unsigned keycode;
    bool pressed;
};

class key_storm : public ::testing::Test {
protected:
    void SetUp() override {
        seed_ = run_seed();
        std::printf("key storm seed %llu (SNARKWOBBLE_SEED=%llu repeats it)\n", static_cast<unsigned long long>(seed_),
                    static_cast<unsigned long long>(seed_));
        std::fflush(stdout);
        RecordProperty("seed", std::to_string(seed_));
        random_.seed(seed_);
        server_ = std::make_unique<x_server>();
        ASSERT_TRUE(server_->ok()) << server_->error();
        disable_accessibility_controls(*server_);
        layout_ = read_keyboard_layout(*server_);
        ASSERT_GT(layout_.keycodes.size(), 100u);
        ASSERT_FALSE(layout_.control_keys.empty());
        ASSERT_NE(layout_.pause_key, 0u);
    }

    bool control_held() const {
        return std::any_of(layout_.control_keys.begin(), layout_.control_keys.end(),
                           [&](unsigned k) { return held_.count(k) != 0; });
    }
    bool breaks(unsigned keycode) const {
        return (keycode == layout_.pause_key || keycode == layout_.scroll_lock_key) && control_held();
    }

    void send(unsigned keycode, bool pressed) {
        fake_keycode(*server_, keycode, pressed);
        if (pressed)
            held_.insert(keycode);
        else
            held_.erase(keycode);
        recent_.push_back({keycode, pressed});
        if (recent_.size() > 30) recent_.pop_front();
    }

    std::string recent_events() const {
        std::ostringstream out;
        for (const auto& e : recent_) out << (e.pressed ? " +" : " -") << e.keycode;
        return out.str();
    }

    // A key is released more often the more are held, so a few keys overlap
    // at a time and every key is pressed many times.
    void storm(x_window window) {
        for (int sent = 0; sent < storm_events; ++sent) {
            const double release_chance = static_cast<double>(held_.size()) / (held_.size() + 2.0);
            if (!held_.empty() && std::bernoulli_distribution(release_chance)(random_)) {
                auto it = held_.begin();
                std::advance(it, std::uniform_int_distribution<std::size_t>(0, held_.size() - 1)(random_));
                send(*it, false);
            } else {
                unsigned keycode = 0;
                do {
                    keycode = layout_.keycodes[std::uniform_int_distribution<std::size_t>(
                        0, layout_.keycodes.size() - 1)(random_)];
                } while (held_.count(keycode) != 0 || breaks(keycode));
                send(keycode, true);
            }
            // Let the program's threads run between bursts.
            if (sent % 16 == 15) std::this_thread::sleep_for(1ms);
            if (sent % 2000 == 1999) {
                ASSERT_TRUE(program_.process.running())
                    << "ended after " << sent + 1 << " events; last:" << recent_events() << "\n"
                    << program_.process.output();
                if (!shows_rows(*server_, window, {}, 1, 25)) storm_reached_the_program_ = true;
                server_->focus(window);  // a full-screen switch may have moved the focus
            }
        }
    }

    // Nothing held, nothing latched, Caps Lock off, no pause. The keys come
    // up in random order, as a person's hands let go of them.
    void settle(x_window window) {
        std::vector<unsigned> still_held(held_.begin(), held_.end());
        std::shuffle(still_held.begin(), still_held.end(), random_);
        for (const unsigned keycode : still_held) send(keycode, false);
        clear_latches(*server_);
        if (read_lock_state(*server_).caps_lock) {
            send(layout_.caps_lock_key, true);
            send(layout_.caps_lock_key, false);
        }
        EXPECT_EQ(keys_down(*server_), std::vector<unsigned>{}) << "a key is still down";
        const lock_state locks = read_lock_state(*server_);
        EXPECT_FALSE(locks.caps_lock);
        EXPECT_EQ(locks.latched_mods, 0u);
        EXPECT_EQ(locks.group, 0u);
        // Any press ends a pause and is consumed; Shift alone stores no key.
        send(layout_.shift_key, true);
        send(layout_.shift_key, false);
        // Alt+Enter may have left the window in full screen: step back to it.
        for (int step = 0; step < 5; ++step) {
            if (server_->wait_window_size(window, 640, 400, 1s)) break;
            server_->press_key(XK_Return, ALT);
        }
        server_->move_window(window, 0, 0);
        server_->focus(window);
    }

    std::uint64_t seed_ = 0;
    std::mt19937_64 random_;
    std::unique_ptr<x_server> server_;
    keyboard_layout layout_;
    started_program program_;
    std::set<unsigned> held_;
    std::deque<key_event_record> recent_;
    bool storm_reached_the_program_ = false;  // the window left its first screen
};

TEST_F(key_storm, the_program_survives_and_still_answers_ragequit) {
    program_ = start_program(*server_, SNARKWOBBLE_PROGRAM);
    ASSERT_TRUE(program_.failure.empty()) << program_.failure;
    const x_window window = program_.window;

    ASSERT_NO_FATAL_FAILURE(storm(window));
    EXPECT_TRUE(storm_reached_the_program_) << "the window never changed: the keys went elsewhere";
    ASSERT_TRUE(program_.process.running()) << "last:" << recent_events() << "\n" << program_.process.output();
    settle(window);
    int width = 0, height = 0;
    ASSERT_TRUE(server_->window_size(window, width, height));
    ASSERT_EQ(width * 10000 + height, 640 * 10000 + 400) << "the window did not come back from full screen";

    // The ring holds at most 15 keys: let it drain, end whatever line the
    // storm left, then let the turn's redraw finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 * sanitizer_slowdown));
    server_->press_key(XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(500 * sanitizer_slowdown));
    server_->type_text("ragequit\n");

    // Row 25 shows nothing else before the closing prompt.
    chat_screen closing;
    closing.closing_prompt = true;
    const auto end = driver_clock::now() + 20s;
    while (!shows_rows(*server_, window, closing, 25, 25) && driver_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(shows_rows(*server_, window, closing, 25, 25))
        << "no closing prompt after the storm; output: " << program_.process.output();
    ASSERT_TRUE(program_.process.running());

    server_->press_key(XK_x);
    EXPECT_EQ(program_.process.wait_exit(std::chrono::milliseconds(2000 * sanitizer_slowdown)), std::optional<int>(0))
        << program_.process.output();
}

}  // namespace
}  // namespace snarkwobble::testing
