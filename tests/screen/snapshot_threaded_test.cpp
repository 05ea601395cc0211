// The display page read from a second thread while the program thread
// writes it: every snapshot is one moment of the page, and the pause
// handshake of a screen-size change.
#include <atomic>
#include <chrono>
#include <thread>

#include "chat_console.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen_internal.h"  // the mode generation
#include "screen_fixture.h"

namespace {

using namespace screen_testing;

using snapshot_threaded_test = screen_test;

// Counts the snapshots taken and the inconsistent ones among them.
struct snapshot_reader {
    std::atomic<bool> started{false}, stop{false};
    std::atomic<long> taken{0}, torn{0};
    std::thread thread;

    template <typename Check>
    void start(Check consistent) {
        thread = std::thread([this, consistent] {
            display_snapshot shot;
            started = true;
            while (!stop) {
                if (!take_display_snapshot(shot)) continue;
                ++taken;
                if (!consistent(shot)) ++torn;
                // Far more often than the display thread's 33 ms, but not so
                // often that the writer waits on the lock for most of its
                // calls (under ThreadSanitizer a copy holds it for long).
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        while (!started) std::this_thread::yield();
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

TEST_F(snapshot_threaded_test, every_snapshot_taken_during_printing_is_one_moment_of_the_page) {
    // Printing one 'x' at a time from row 1, column 1 of a clear page: the
    // number of 'x' cells always equals the cells before the cursor, plus
    // the held cell when the cursor is held.
    snapshot_reader reader;
    reader.start([](const display_snapshot& shot) {
        if (shot.width != 80 || shot.height != 25 || shot.cells.size() != 2000u) return false;
        if (shot.palette[7] != 0xFFAAAAAAu) return false;
        long xs = 0;
        for (const text_cell& c : shot.cells) xs += c.character == 'x';
        const long before_cursor = (shot.cursor_row - 1) * 80L + shot.cursor_col - 1;
        return xs == before_cursor + (shot.deferred_newline != 0 ? 1 : 0);
    });
    test_text x("x");
    // Code 12 releases the held cursor and clears in one call; clear_screen
    // alone would leave the hold in place.
    test_text form_feed("\f");
    for (int round = 0; round < 20; ++round) {
        print_text(form_feed.get(), 0);
        for (int i = 0; i < 24 * 80; ++i) print_text(x.get(), 0);
        // Give the reader a chance at the full screen before the next clear.
        const auto seen = reader.taken.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reader.taken.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    reader.finish();
    EXPECT_EQ(cursor_of(page0()), (cursor_state{24, 80, 1}));
    EXPECT_GT(reader.taken.load(), 0);
    EXPECT_EQ(reader.torn.load(), 0) << "of " << reader.taken.load() << " snapshots";
}

TEST_F(snapshot_threaded_test, snapshots_during_scrolls_and_colour_changes_show_whole_rows) {
    // Each printed line is 80 copies of one letter in one colour, so every
    // row of every snapshot is uniform: a half-moved row would show two.
    snapshot_reader reader;
    reader.start([](const display_snapshot& shot) {
        for (int row = 0; row < 24; ++row) {
            const text_cell first = shot.cells[row * 80];
            for (int column = 1; column < 80; ++column) {
                const text_cell c = shot.cells[row * 80 + column];
                if (c.character != first.character || c.attribute != first.attribute) return false;
            }
        }
        return shot.cursor_col == 1 && shot.deferred_newline == 0;
    });
    locate(24, 1, 0, 0, 0, 3);
    for (int i = 0; i < 3000; ++i) {
        set_color(static_cast<std::uint32_t>(1 + i % 15), static_cast<std::uint32_t>(i % 8), 0, 3);
        test_text line(std::string(80, static_cast<char>('a' + i % 26)));
        print_text(line.get(), 1);  // fills row 24, wraps and scrolls at once
    }
    reader.finish();
    EXPECT_GT(reader.taken.load(), 0);
    EXPECT_EQ(reader.torn.load(), 0) << "of " << reader.taken.load() << " snapshots";
}

TEST_F(snapshot_threaded_test, snapshots_taken_while_the_chat_prints_have_the_cursor_after_what_it_printed) {
    // The chat's lines here end in a letter, so in every snapshot the cell
    // before the cursor (or under a held one) holds a character: a cursor
    // published before its cells, or cells before their cursor, shows a blank.
    snapshot_reader reader;
    reader.start([](const display_snapshot& shot) {
        if (shot.width != 80 || shot.height != 25 || shot.cells.size() != 2000u) return false;
        if (shot.cursor_row < 1 || shot.cursor_row > 25 || shot.cursor_col < 1 || shot.cursor_col > 80) return false;
        const auto cell = [&](int row, int column) { return shot.cells[(row - 1) * 80 + column - 1]; };
        if (shot.deferred_newline != 0) return shot.cursor_col == 80 && cell(shot.cursor_row, 80).character != ' ';
        return shot.cursor_col == 1 || cell(shot.cursor_row, shot.cursor_col - 1).character != ' ';
    });
    std::vector<std::string> lines;
    for (int i = 0; i < 150; ++i) {
        // Short lines, lines that fill a row exactly, and lines that wrap.
        const std::size_t length = i % 3 == 0 ? 3 : i % 3 == 1 ? 75 : 180 + i % 70;
        lines.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    }
    screen_console console(lines);
    EXPECT_THROW(run_chat_session(console, test_replies), chat_ended);
    reader.finish();
    release_temporaries();
    EXPECT_EQ(console.waits.size(), lines.size() + 1);
    EXPECT_GT(reader.taken.load(), 0);
    EXPECT_EQ(reader.torn.load(), 0) << "of " << reader.taken.load() << " snapshots";
}

TEST_F(snapshot_threaded_test, a_screen_size_change_waits_for_the_display_to_pause) {
    shared_run_state.display_thread_started = 1;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> generation_while_paused{0};
    std::atomic<int> pauses{0};
    // A stand-in for the display loop's answer to the pause request.
    std::thread display([&] {
        display_snapshot shot;
        while (!stop) {
            if (display_pause.load() == DISPLAY_PAUSE_ASKED) {
                take_display_snapshot(shot);
                generation_while_paused = shot.mode_generation;
                ++pauses;
                display_pause = DISPLAY_PAUSE_ANSWERED;
            }
            std::this_thread::yield();
        }
    });
    host_.on_yield = [] { std::this_thread::yield(); };
    const std::uint32_t before = pages.mode_generation;
    locate(26, 1, 0, 0, 0, 3);
    stop = true;
    display.join();
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(pauses.load(), 1);
    EXPECT_EQ(generation_while_paused.load(), before) << "the pause comes before the change";
    EXPECT_EQ(pages.mode_generation, before + 1);
    EXPECT_EQ(display_pause.load(), 0) << "released after the change";
    EXPECT_EQ(page0().height, 50);
}

// The display thread that meets a close request while the switch waits goes
// into the stop handshake and never answers the pause: the program thread
// must give up its wait and park, or the process never ends.
TEST_F(snapshot_threaded_test, a_stop_during_the_size_change_wait_parks_the_program_thread) {
    struct still_waiting {};
    shared_run_state.display_thread_started = 1;
    std::atomic<bool> done{false};
    std::thread display([&] {
        while (display_pause.load() != 1 && !done) std::this_thread::yield();
        // What finish_program does, and no answer to the pause.
        shared_run_state.stop_requested = 1;
        shared_run_state.event_pending = 1;
        while ((shared_run_state.exit_acknowledged.load() & 1) == 0 && !done) std::this_thread::yield();
    });
    std::atomic<long> yields_after_stop{0};
    // Turns a wait that ignores the stop into a failure instead of a hang.
    host_.on_yield = [&] {
        if (shared_run_state.stop_requested.load() != 0 && ++yields_after_stop > 200000) throw still_waiting{};
        std::this_thread::yield();
    };
    host_.on_sleep = [](int) { std::this_thread::yield(); };
    bool parked = false, waited_on = false;
    try {
        locate(26, 1, 0, 0, 0, 3);
    } catch (const thread_parked&) {
        parked = true;
    } catch (const still_waiting&) {
        waited_on = true;
    }
    done = true;
    display.join();
    EXPECT_FALSE(waited_on) << "still waiting for the display thread after the stop";
    EXPECT_TRUE(parked);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load() & 1, 1) << "the park is acknowledged";
}

TEST_F(snapshot_threaded_test, no_pause_is_asked_while_auto_display_is_off) {
    shared_run_state.display_thread_started = 1;
    shared_run_state.auto_display = 0;
    locate(26, 1, 0, 0, 0, 3);  // would wait for ever if it asked
    EXPECT_EQ(page0().height, 50);
    EXPECT_EQ(display_pause.load(), 0);
}

}  // namespace
