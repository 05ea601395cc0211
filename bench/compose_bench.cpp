// Frame composition beside the cost of one 640 x 400 frame copy (memcpy of
// 1,024,000 bytes) and one frame fill (memset), all measured in the same run.
// The report closes with each composition's time as a multiple of the copy
// and of the fill.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/noise.h"
#include "display/display.h"

namespace {

using namespace snarkwobble;

constexpr std::size_t FRAME_BYTES = 640 * 400 * 4;

// The start-up page: 80 x 25 light grey spaces on black, the standard colours.
display_snapshot startup_page() {
    const std::uint32_t rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                   0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    display_snapshot page;
    page.width = 80;
    page.height = 25;
    page.font = 16;
    page.cells.assign(80 * 25, text_cell{32, 7});
    for (int i = 0; i < 16; ++i) page.palette[i] = 0xFF000000u | rgb[i];
    return page;
}

// A chat-like screen: green and cyan lines of text, the prompt on row 24.
display_snapshot chat_page(std::uint8_t salt) {
    display_snapshot page = startup_page();
    for (int row = 1; row < 22; ++row)
        for (int column = 0; column < 80; ++column)
            page.cells[row * 80 + column] = {static_cast<std::uint8_t>('!' + (row * 7 + column + salt) % 90),
                                             static_cast<std::uint8_t>(row % 2 ? 0x02 : 0x03)};
    page.cells[23 * 80] = {'>', 0x07};
    page.cursor_row = 24;
    page.cursor_col = 2;
    page.cursor_visible = 1;
    return page;
}

// Fresh pool and memory, one full composition done, the cursor phase shown.
void start(const display_snapshot& page) {
    frames.reset();
    composition.reset();
    composition.display_count = 8;
    compose_snapshot(page);
}

void frame_copy(benchmark::State& state) {
    std::vector<std::uint8_t> from(FRAME_BYTES, 0x5A), to(FRAME_BYTES, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frame_copy);

void frame_fill(benchmark::State& state) {
    std::vector<std::uint8_t> to(FRAME_BYTES, 0);
    std::uint8_t value = 0;
    for (auto _ : state) {
        std::memset(to.data(), ++value, FRAME_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frame_fill);

// The unchanged page's test: one memcmp of two equal 80 x 25 pages of cells,
// the C library's own (glibc's vector code on Linux; under Wine, Wine's
// msvcrt, which is plain C).
void page_compare(benchmark::State& state) {
    const std::vector<text_cell> a(80 * 25, text_cell{32, 7}), b(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size() * sizeof(text_cell)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(page_compare);

void compose_nothing_changed(benchmark::State& state) {
    const display_snapshot page = chat_page(0);
    start(page);
    for (auto _ : state) benchmark::DoNotOptimize(compose_snapshot(page));
}
BENCHMARK(compose_nothing_changed);

// One character typed at the prompt: that cell and the cursor's move.
void compose_one_typed_character(benchmark::State& state) {
    display_snapshot page = chat_page(0);
    start(page);
    int column = 1;  // 0-based column of the next character
    for (auto _ : state) {
        page.cells[23 * 80 + column] = {static_cast<std::uint8_t>('a' + column % 26), 0x07};
        column = column == 78 ? 1 : column + 1;
        page.cursor_col = static_cast<std::int16_t>(column + 1);
        if (column == 1) std::fill_n(page.cells.begin() + 23 * 80 + 1, 79, text_cell{32, 7});
        benchmark::DoNotOptimize(compose_snapshot(page));
    }
}
BENCHMARK(compose_one_typed_character);

// Every cell differs from the last frame (a redrawn conversation).
void compose_whole_screen(benchmark::State& state) {
    display_snapshot pages[2] = {chat_page(0), chat_page(0)};
    for (auto& c : pages[1].cells) ++c.character;
    start(pages[1]);
    int which = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compose_snapshot(pages[which]));
        which = 1 - which;
    }
}
BENCHMARK(compose_whole_screen);

// The first composition after a text mode change: every cell, no base frame.
void compose_first(benchmark::State& state) {
    display_snapshot page = chat_page(0);
    start(page);
    for (auto _ : state) {
        ++page.mode_generation;
        benchmark::DoNotOptimize(compose_snapshot(page));
    }
}
BENCHMARK(compose_first);

// The console report, then each composition as a multiple of the baselines.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (const double seconds = bench::median_seconds(run); seconds >= 0)
                seconds_per_iteration[run.run_name.str()] = seconds;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double copy = seconds_per_iteration["frame_copy"], fill = seconds_per_iteration["frame_fill"];
        if (copy <= 0 || fill <= 0) return;
        // What each may cost, as a multiple of the frame copy.
        const std::map<std::string, const char*> targets = {{"compose_nothing_changed", "<= 0.05"},
                                                            {"compose_one_typed_character", "<= 0.05"},
                                                            {"compose_whole_screen", "<= 1.0"}};
        std::printf("\n%-30s %12s %12s %12s   %s\n", "composition", "time (us)", "x frame copy", "x frame fill",
                    "target (x copy)");
        for (const auto& [name, seconds] : seconds_per_iteration) {
            if (name.rfind("compose_", 0) != 0) continue;
            const auto target = targets.find(name);
            std::printf("%-30s %12.2f %12.3f %12.3f   %s\n", name.c_str(), seconds * 1e6, seconds / copy,
                        seconds / fill, target != targets.end() ? target->second : "");
        }
        std::printf("%-30s %12.2f\n%-30s %12.2f\n", "frame_copy", copy * 1e6, "frame_fill", fill * 1e6);
        if (const double compare = seconds_per_iteration["page_compare"]; compare > 0)
            std::printf("%-30s %12.3f\n", "page_compare", compare * 1e6);
    }

private:
    std::map<std::string, double> seconds_per_iteration;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    bench::initialize_with_medians(argc, argv, args);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
