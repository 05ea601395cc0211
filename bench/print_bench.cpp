// The print engine against libvterm on the same three workloads, 80 x 25 with
// the whole screen scrolling. Both sides must end on the same screen (checked
// by an FNV-1a hash before timing); the report closes with the ratio of our
// bytes per second to libvterm's for each workload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "bench/noise.h"
#include "runtime/strings.h"
#include "screen/screen.h"

namespace {

using namespace snarkwobble;

// The values index workload_names, expected_hash and the targets in Finalize, and LINES to FILL is
// the range that main and both benchmarks walk, so a new workload needs an entry in each.
enum workload { LINES, CHARS, FILL };
const char* const workload_names[] = {"lines", "chars", "fill"};

// The shared byte source: an LCG from x = 1, one step before each byte.
struct byte_source {
    std::uint32_t x = 1;
    std::uint8_t next() {
        x = x * 1103515245u + 12345u;
        // Takes the high half of x and maps it into printable ASCII, 32 to 126, so no control byte
        // reaches either side. The first step gives x = 1103527590, whose high half is 16838;
        // 16838 % 95 = 23, so the first byte is 55, '7'.
        return static_cast<std::uint8_t>(32 + ((x >> 16) % 95));
    }
};

// The lines of a workload; 'lines' and 'chars' share theirs.
std::vector<std::string> lines_of(workload w) {
    byte_source source;
    std::vector<std::string> lines;
    // FILL is 400 lines of exactly 80 bytes, 32000 in all. The others are 261 lines of 0 to 260
    // bytes, 33930 in all, which covers the empty line and lines that wrap up to three times.
    const int count = w == FILL ? 400 : 261;
    for (int i = 0; i < count; ++i) {
        std::string line(static_cast<std::size_t>(w == FILL ? 80 : i), ' ');
        for (auto& c : line) c = static_cast<char>(source.next());
        lines.push_back(std::move(line));
    }
    return lines;
}

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

// Line ends are not counted, so both sides are credited with the same bytes although libvterm is
// also fed a CR and LF per line.
std::size_t byte_count(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

// ---- our engine
struct our_screen {
    std::vector<runtime_string*> texts;  // the workload's lines as permanent strings
    // Rewritten in place for each character of CHARS, so the timed loop makes no new string per
    // byte.
    runtime_string* one = new_string(1);
    runtime_string* empty = new_string(0);

    our_screen() {
        set_text_mode();
        set_print_window(0, 0, 0);
    }
    void reset() { clear_screen(0, 0, 0); }
    // Must come before run for LINES and FILL, which print only from texts. It appends, so a
    // second call would lengthen the workload.
    void prepare(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            runtime_string* text = new_string(0);
            assign_string(text, new_literal(line));
            texts.push_back(text);
        }
    }
    void run(workload w, const std::vector<std::string>& lines) {
        if (w != CHARS) {
            for (runtime_string* text : texts) print_text(text, 1);
            return;
        }
        for (const auto& line : lines) {
            for (char c : line) {
                one->bytes[0] = static_cast<std::uint8_t>(c);
                print_text(one, 0);
            }
            // The characters were printed with 0 and leave the line open; an empty text printed
            // with 1 ends it, matching the CR and LF the peer gets.
            print_text(empty, 1);
        }
    }
    // Hashes the 2000 characters row by row from the top left, the same order as the peer's hash.
    // Attributes are not compared.
    std::uint32_t hash() const {
        const screen_page* page = find_page(0);
        std::vector<std::uint8_t> chars;
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) chars.push_back(cell_at(*page, r, c).character);
        return fnv1a(chars);
    }
    std::pair<int, int> cursor() const {
        const screen_page* page = find_page(0);
        return {page->cursor_row, page->cursor_col};
    }
};

// ---- libvterm
struct vterm_screen_peer {
    VTerm* vt = vterm_new(25, 80);
    // Belongs to vt and goes with it in vterm_free, so it is not freed separately.
    VTermScreen* screen = nullptr;
    vterm_screen_peer() {
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~vterm_screen_peer() { vterm_free(vt); }
    void reset() { vterm_screen_reset(screen, 1); }
    // CHARS makes one call per byte from lines; the other workloads hand over whole in a single
    // call and ignore lines.
    void run(workload w, const std::vector<std::string>& lines, const std::string& whole) {
        if (w == CHARS) {
            for (const auto& line : lines) {
                for (char c : line) vterm_input_write(vt, &c, 1);
                // A line feed alone moves down without returning to the first column, so the
                // carriage return is needed too.
                vterm_input_write(vt, "\r", 1);
                vterm_input_write(vt, "\n", 1);
            }
        } else {
            vterm_input_write(vt, whole.data(), whole.size());
        }
    }
    std::uint32_t hash() const {
        std::vector<std::uint8_t> chars;
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
                // libvterm reports a cell never written as 0; it is hashed as a space so that
                // blank cells agree with our page.
                chars.push_back(cell.chars[0] == 0 ? ' ' : static_cast<std::uint8_t>(cell.chars[0]));
            }
        return fnv1a(chars);
    }
    std::pair<int, int> cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        // libvterm counts from 0, our page from 1.
        return {pos.row + 1, pos.col + 1};
    }
};

std::string joined_with_crlf(const std::vector<std::string>& lines) {
    std::string whole;
    for (const auto& l : lines) whole += l + "\r\n";
    return whole;
}

// Indexed by workload; the first two are equal because they print the same lines. A change to the
// generator, the line counts or the screen size changes these values.
const std::uint32_t expected_hash[] = {0x2303fbdf, 0x2303fbdf, 0x9609e784};

// Both sides must produce the agreed screen, or the comparison means nothing.
void check_workload(workload w) {
    const auto lines = lines_of(w);
    our_screen ours;
    ours.prepare(lines);
    ours.run(w, lines);
    vterm_screen_peer peer;
    peer.run(w, lines, joined_with_crlf(lines));
    const bool ok = ours.hash() == expected_hash[w] && peer.hash() == expected_hash[w] &&
                    ours.cursor() == std::pair{25, 1} && peer.cursor() == std::pair{25, 1};
    if (!ok) {
        std::fprintf(stderr, "%s: screens differ: ours %08x at (%d,%d), libvterm %08x at (%d,%d), expected %08x\n",
                     workload_names[w], ours.hash(), ours.cursor().first, ours.cursor().second, peer.hash(),
                     peer.cursor().first, peer.cursor().second, expected_hash[w]);
        std::exit(1);
    }
}

void BM_print_engine(benchmark::State& state) {
    const auto w = static_cast<workload>(state.range(0));
    const auto lines = lines_of(w);
    our_screen ours;
    ours.prepare(lines);
    for (auto _ : state) {
        // Clearing is inside the timed loop here and in BM_libvterm, so each pass starts from a
        // blank screen and both sides pay for it.
        ours.reset();
        ours.run(w, lines);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte_count(lines)));
    // The reporter pairs the two sides by this label, so both benchmarks must set the same one.
    state.SetLabel(workload_names[w]);
}

void BM_libvterm(benchmark::State& state) {
    const auto w = static_cast<workload>(state.range(0));
    const auto lines = lines_of(w);
    // Joined before the loop so that building the string is not timed.
    const auto whole = joined_with_crlf(lines);
    vterm_screen_peer peer;
    for (auto _ : state) {
        peer.reset();
        peer.run(w, lines, whole);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte_count(lines)));
    state.SetLabel(workload_names[w]);
}

// DenseRange includes both ends, giving arguments 0, 1 and 2 and run names such as
// BM_print_engine/0.
BENCHMARK(BM_print_engine)->DenseRange(LINES, FILL);
BENCHMARK(BM_libvterm)->DenseRange(LINES, FILL);

// Prints the usual table, then ours / libvterm in bytes per second.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Called as results arrive, so the medians are kept by label until Finalize, when both sides
    // are known.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const double seconds = bench::median_seconds(run);
            if (seconds < 0) continue;
            // rfind from position 0 is a prefix test, needed because the run name also carries the
            // argument.
            const bool ours = run.run_name.str().rfind("BM_print_engine", 0) == 0;
            (ours ? ours_time : peer_time)[run.report_label] = seconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double targets[] = {10.0, 4.0, 10.0};
        std::printf("\nprint engine bytes/s relative to libvterm (same run):\n");
        for (int w = LINES; w <= FILL; ++w) {
            const std::string name = workload_names[w];
            // A command-line filter can leave out one side, and then there is no ratio to print.
            if (!ours_time.count(name) || !peer_time.count(name)) continue;
            // Both sides process the same bytes, so the ratio of speeds is the inverse ratio of
            // times: 2 ms for ours against 20 ms gives 10.0 x. The target is only printed and does
            // not affect the exit status.
            std::printf("  %-6s %6.1f x   (target >= %.0f x)\n", name.c_str(), peer_time[name] / ours_time[name],
                        targets[w]);
        }
    }

private:
    std::map<std::string, double> ours_time, peer_time;
};

}  // namespace

int main(int argc, char** argv) {
    // Runs before the library is initialized, so a mismatch exits with 1 before anything is timed.
    for (int w = LINES; w <= FILL; ++w) check_workload(static_cast<workload>(w));
    // argv points into this vector after the next call, so it has to outlive the run.
    std::vector<char*> args;
    bench::initialize_with_medians(argc, argv, args);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
