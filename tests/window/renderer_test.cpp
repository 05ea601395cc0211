// The renderer in this process, on a real window of a private X server: the
// test thread is the window thread and composes frames itself, so every draw
// and swap is the test's own doing.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "display/display.h"
#include "input/input.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "tests/window/renderer_window.h"
#include "window/renderer.h"
#include "window/window.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

TEST_F(renderer_on_window, nothing_is_drawn_or_swapped_before_the_first_composition) {
    for (int i = 0; i < 5; ++i) render_window();
    window_reshaped(640, 400);  // not even a reshape makes it draw
    render_window();
    EXPECT_EQ(renderer.draw_count, 0u);
    EXPECT_EQ(renderer.swap_count, 0u);
}

TEST_F(renderer_on_window, draws_each_new_frame_once_and_pixel_exact) {
    write_text("Hello, window");
    compose_frame();
    const std::vector<std::uint32_t> first = newest_frame();
    ASSERT_FALSE(first.empty());

    render_window();
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_EQ(renderer.swap_count, 1u);
    EXPECT_TRUE(window_shows(first)) << last_difference_;

    render_window();  // nothing new: no draw, no swap
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_EQ(renderer.swap_count, 1u);

    compose_frame();  // nothing changed: latest_serial moves on, but no frame is published
    render_window();
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_EQ(renderer.swap_count, 1u);

    write_text(" and more");
    compose_frame();
    const std::vector<std::uint32_t> second = newest_frame();
    ASSERT_NE(second, first);
    render_window();
    EXPECT_EQ(renderer.draw_count, 2u);
    EXPECT_TRUE(window_shows(second)) << last_difference_;

    window_exposed();  // an exposure repaints the same frame
    EXPECT_EQ(renderer.draw_count, 3u);
    EXPECT_EQ(renderer.swap_count, 3u);
    EXPECT_TRUE(window_shows(second)) << last_difference_;
}

// The texture follows the frame's damage: the first frame goes up whole, a
// typed character sends at most the two cell rows it touches (its own and
// the cursor's), and the window still shows every frame pixel for pixel.
TEST_F(renderer_on_window, uploads_only_the_rows_that_changed) {
    locate(24, 1, 1, 0, 0, 0b111);
    write_text(">");
    compose_frame();
    render_window();
    EXPECT_EQ(renderer.whole_uploads, 1u);
    EXPECT_EQ(renderer.uploaded_rows, 400u);
    for (const char c : std::string("typed")) {
        const std::uint64_t rows_before = renderer.uploaded_rows;
        write_text(std::string(1, c));
        composition.display_count = 8;  // the cursor shows, so its cell is drawn too
        compose_frame();
        const std::vector<std::uint32_t> frame = newest_frame();
        render_window();
        EXPECT_GT(renderer.uploaded_rows, rows_before);
        EXPECT_LE(renderer.uploaded_rows - rows_before, 2u * 16u) << "after '" << c << "'";
        EXPECT_TRUE(window_shows(frame)) << last_difference_;
    }
    EXPECT_EQ(renderer.whole_uploads, 1u);

    // Frames the window never took still reach the texture: their damage adds up.
    locate(2, 1, 0, 0, 0, 0b11);
    write_text("row two");
    compose_frame();
    locate(20, 1, 0, 0, 0, 0b11);
    write_text("row twenty");
    compose_frame();
    const std::vector<std::uint32_t> both = newest_frame();
    render_window();
    EXPECT_TRUE(window_shows(both)) << last_difference_;
}

// A typed character is drawn and presented in its own rows only (one row of
// window pixels beyond each side for filtering), over a back buffer that
// keeps the rest; with presents by swap alone every present is whole. Either
// way the window shows every frame pixel for pixel, and an exposure after
// partial presents repaints the whole picture.
TEST_F(renderer_on_window, a_typed_character_is_presented_in_its_rows_alone) {
    for (const bool parts : {true, false}) {
        SCOPED_TRACE(parts ? "presents of parts" : "swaps only");
        renderer.present_parts = parts;
        locate(24, 1, 1, 0, 0, 0b111);
        write_text(parts ? "> " : ">> ");
        compose_frame();
        std::vector<std::uint32_t> frame = newest_frame();
        window_exposed();  // a whole present first
        ASSERT_TRUE(window_shows(frame)) << last_difference_;
        const std::uint64_t partial_before = renderer.partial_presents;
        for (const char c : std::string("typed")) {
            const std::uint64_t rows_before = renderer.presented_rows;
            write_text(std::string(1, c));
            composition.display_count = 8;  // the cursor shows, so its cell is drawn too
            compose_frame();
            frame = newest_frame();
            render_window();
            if (parts) {
                EXPECT_LE(renderer.presented_rows - rows_before, 2u * 16u + 4u) << "after '" << c << "'";
            }
            EXPECT_TRUE(window_shows(frame)) << last_difference_;
        }
        EXPECT_EQ(renderer.partial_presents - partial_before, parts ? 5u : 0u);
        window_exposed();
        EXPECT_TRUE(window_shows(frame)) << last_difference_;
    }
}

// A window the server resized before its reshape came through is drawn whole
// and swapped, not presented in part: the size notice is found among the
// events that have arrived, without a round trip to ask for the size.
TEST_F(renderer_on_window, a_resize_not_yet_handled_is_presented_by_a_whole_swap) {
    locate(24, 1, 1, 0, 0, 0b111);
    write_text("> ");
    compose_frame();
    window_exposed();
    write_text("a");
    compose_frame();
    const std::uint64_t partial_before = renderer.partial_presents;
    render_window();
    ASSERT_EQ(renderer.partial_presents, partial_before + 1) << "a new character is presented in part";

    server_->request_size(window_, 700, 450);  // no window manager: at once, its notice sent
    write_text("b");
    compose_frame();
    const std::uint64_t swaps_before = renderer.swap_count;
    render_window();
    EXPECT_EQ(renderer.partial_presents, partial_before + 1) << "presented in part over a resized window";
    EXPECT_EQ(renderer.swap_count, swaps_before + 1);
    EXPECT_FALSE(renderer.back_buffer_whole);

    server_->request_size(window_, 640, 400);
    int width = 0, height = 0;
    const auto end = clock_type::now() + 5s;
    while (clock_type::now() < end && (!server_->window_size(window_, width, height) || width != 640 || height != 400))
        std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 20; ++i) {  // the notices handled, for the next test
        glutMainLoopEvent();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
}

// A frame shown at its own size is copied into the back buffer (the driver
// compiles no shader for that); a driver that cannot copy between
// framebuffers gets the textured rectangle. Both ways show every frame pixel
// for pixel, whole, in presents of parts and after an exposure.
TEST_F(renderer_on_window, a_frame_at_its_own_size_is_copied_and_looks_the_same_as_drawn) {
    ASSERT_EQ(renderer.framebuffer_copies_supported, 1) << "this GL driver cannot copy between framebuffers";
    struct way {
        const char* name;
        std::int32_t copies_supported;
    };
    for (const way w : {way{"copied", 1}, way{"drawn", 0}}) {
        SCOPED_TRACE(w.name);
        renderer.framebuffer_copies_supported = w.copies_supported;
        const std::uint64_t draws_before = renderer.draw_count, copies_before = renderer.copied_draws;
        locate(24, 1, 1, 0, 0, 0b111);
        write_text(w.copies_supported != 0 ? "> copied " : "> drawn ");
        compose_frame();
        std::vector<std::uint32_t> frame = newest_frame();
        window_exposed();
        ASSERT_TRUE(window_shows(frame)) << last_difference_;
        const std::uint64_t partial_before = renderer.partial_presents;
        for (const char c : std::string("rows")) {
            write_text(std::string(1, c));
            composition.display_count = 8;  // the cursor shows, so its cell is drawn too
            compose_frame();
            frame = newest_frame();
            render_window();
            EXPECT_TRUE(window_shows(frame)) << last_difference_ << " after '" << c << "'";
        }
        EXPECT_EQ(renderer.partial_presents - partial_before, 4u);
        window_exposed();
        EXPECT_TRUE(window_shows(frame)) << last_difference_;
        const std::uint64_t draws = renderer.draw_count - draws_before;
        EXPECT_EQ(draws, 6u);
        EXPECT_EQ(renderer.copied_draws - copies_before, w.copies_supported != 0 ? draws : 0u);
    }
}

// A texture built again (after a full-screen or filter change) is the one
// copied from, though the driver may give it the old one's name.
TEST_F(renderer_on_window, a_texture_built_again_is_the_one_copied_from) {
    std::vector<std::uint32_t> frame;
    for (const char* text : {"first texture", ", second", ", third"}) {
        SCOPED_TRACE(text);
        renderer.whole_upload_due = true;
        write_text(text);
        compose_frame();
        frame = newest_frame();
        const std::uint64_t uploads_before = renderer.whole_uploads;
        render_window();
        EXPECT_EQ(renderer.whole_uploads, uploads_before + 1);
        EXPECT_TRUE(window_shows(frame)) << last_difference_;
    }
    window_exposed();
    EXPECT_TRUE(window_shows(frame)) << last_difference_;
}

TEST_F(renderer_on_window, a_paused_program_keeps_the_last_picture) {
    write_text("before the pause");
    compose_frame();
    const std::vector<std::uint32_t> before = newest_frame();
    render_window();
    ASSERT_TRUE(window_shows(before)) << last_difference_;

    shared_run_state.pause_state = 1;
    write_text(" during");
    compose_frame();
    render_window();
    EXPECT_EQ(renderer.draw_count, 1u) << "a newer frame waits while paused";
    EXPECT_EQ(renderer.swap_count, 1u);
    EXPECT_TRUE(window_shows(before, 300ms)) << last_difference_;

    // Exposed while paused (covered and uncovered, no compositor): the
    // picture shown before the pause is painted again, not the newer frame.
    window_exposed();
    EXPECT_EQ(renderer.draw_count, 2u);
    EXPECT_EQ(renderer.swap_count, 2u);
    EXPECT_TRUE(window_shows(before, 300ms)) << last_difference_;

    shared_run_state.pause_state = 0;
    write_text(" after");
    compose_frame();
    const std::vector<std::uint32_t> after = newest_frame();
    render_window();
    EXPECT_EQ(renderer.swap_count, 3u);
    EXPECT_TRUE(window_shows(after)) << last_difference_;
}

// Both names follow: WM_NAME in the caption's Latin-1 bytes, _NET_WM_NAME in
// UTF-8, which is what taskbars show.
TEST_F(renderer_on_window, a_title_set_after_creation_reaches_the_caption) {
    const std::string latin1 = "a later caf\xE9", utf8 = "a later caf\xC3\xA9";
    runtime_string* title = new_literal(latin1.c_str());
    set_window_title(title);
    free_string(title);
    apply_window_title();  // the window thread's loop applies it when woken
    const auto end = clock_type::now() + 5s;
    while (clock_type::now() < end && server_->bytes_property(window_, "WM_NAME") != latin1) {
        glutMainLoopEvent();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_->bytes_property(window_, "WM_NAME"), latin1);
    EXPECT_EQ(server_->bytes_property(window_, "_NET_WM_NAME"), utf8);
    EXPECT_EQ(server_->caption(window_), utf8);
}

// Full-screen changes wait while a size asked of the window is unanswered;
// one that no reshape will ever answer must not hold them for good.
class size_request_on_window : public renderer_on_window {
protected:
    // Pumps FreeGLUT's events for a while, drawing as its display callback would.
    void pump(std::chrono::milliseconds how_long) {
        const auto end = clock_type::now() + how_long;
        while (clock_type::now() < end) {
            glutMainLoopEvent();
            render_window();
            std::this_thread::sleep_for(10ms);
        }
    }
    // Alt+Enter carried out within the bound, seen as the mode taking effect.
    bool carried_out(std::int32_t request, std::chrono::milliseconds bound) {
        keyboard.display_mode.fullscreen_request = request;
        const auto end = clock_type::now() + bound;
        while (clock_type::now() < end) {
            pump(10ms);
            if (keyboard.display_mode.fullscreen_mode == request) return true;
        }
        return false;
    }
    // Back to the 640 x 400 window for the tests after this one.
    void TearDown() override {
        if (keyboard.display_mode.fullscreen_mode != 0) carried_out(0, 5s);
        const auto end = clock_type::now() + 5s;
        int width = 0, height = 0;
        while (clock_type::now() < end && !(server_->window_size(window_, width, height) && width == 640 &&
                                            height == 400 && window.geometry.window_width == 640)) {
            glutMainLoopEvent();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 400);
    }
};

TEST_F(size_request_on_window, a_size_already_met_does_not_hold_the_cycle) {
    // Full screen was carried out but the window kept its 640 x 400 (a window
    // manager that refused it): leaving asks for the size the window has, and
    // no reshape answers that.
    write_text("x");
    compose_frame();
    keyboard.display_mode.fullscreen_mode = 1;
    ASSERT_TRUE(carried_out(0, 2s));
    pump(100ms);
    EXPECT_TRUE(carried_out(1, 3s)) << "the next Alt+Enter waits for an answer that never comes";
}

TEST_F(size_request_on_window, a_size_request_left_unanswered_is_dropped_after_a_while) {
    // The renderer believes the window is 1000 x 800 and asks for 640 x 400,
    // which the window already has: nothing ever answers.
    write_text("x");
    compose_frame();
    window_reshaped(1000, 800);
    render_window();
    ASSERT_EQ(window.geometry.size_request_pending, 1);
    EXPECT_TRUE(carried_out(1, 5s)) << "Alt+Enter waits for good on the unanswered request";
}

}  // namespace
}  // namespace snarkwobble::testing
