// Takes the README's screenshots from a real run: starts the program on a
// private X server (with --terminal: in an xterm there), types a short
// conversation with real key events, reads the window back and writes it as
// a PNG.
//   take_screenshot PROGRAM OUTPUT.png [--terminal]
#include <X11/keysym.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/x11_harness.h"

using namespace snarkwobble::testing;
using namespace std::chrono_literals;

namespace {

bool write_png(const std::string& path, const window_image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t p = image.at(x, y);
                row[x * 3] = static_cast<png_byte>(p >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool in_terminal = argc == 4 && std::string(argv[3]) == "--terminal";
    if (argc != 3 && !in_terminal) {
        std::fprintf(stderr, "usage: %s PROGRAM OUTPUT.png [--terminal]\n", argv[0]);
        return 2;
    }
    x_server server;
    if (!server.ok()) {
        std::fprintf(stderr, "no X server: %s\n", server.error().c_str());
        return 1;
    }
    const std::string xterm_title = "snarkwobble --terminal in xterm";
    child_process program =
        in_terminal ? server.launch("xterm",
                                    {"-T", xterm_title, "-geometry", "80x25+0+0", "-fa", "DejaVu Sans Mono", "-fs",
                                     "12", "-bg", "black", "-fg", "#AAAAAA", "-xrm", "XTerm*termName: xterm-256color",
                                     "-xrm", "XTerm*allowTitleOps: false", "-e", argv[1], "--terminal"},
                                    {"COLORTERM=truecolor"})
                    : server.launch(argv[1], {"-geometry", "640x400+0+0"});
    const x_window window = server.find_window(in_terminal ? xterm_title : snarkwobble::window_caption);
    if (window == 0) {
        std::fprintf(stderr, "the window did not appear: %s\n", program.output().c_str());
        return 1;
    }
    server.focus(window);
    std::this_thread::sleep_for(300ms);
    // At a typist's pace: the key buffer holds 15 keys and the line editor
    // takes one every 10 ms.
    const auto type = [&](const std::string& text) {
        for (char c : text) {
            server.type_text(std::string(1, c));
            std::this_thread::sleep_for(25ms);
        }
    };
    for (const char* line : {"hello?", "is anyone there", "tell me a joke", "rude"}) {
        type(line);
        server.press_key(XK_Return);
        std::this_thread::sleep_for(150ms);
    }
    type("ragequi");
    // Until the blinking cursor shows, so the picture has it (in the
    // terminal, the terminal's own cursor: a moment is enough).
    window_image image;
    for (int tries = 0; in_terminal && tries < 1; ++tries) {
        std::this_thread::sleep_for(500ms);
        image = server.read_pixels(window);
    }
    for (int tries = 0; !in_terminal && tries < 100; ++tries) {
        std::this_thread::sleep_for(20ms);
        image = server.read_pixels(window);
        // The underline of the cell after ">ragequi": column 9 of row 24.
        bool cursor = image.width == 640 && image.height == 400;
        for (int x = 8 * 8; cursor && x < 9 * 8; ++x) cursor = image.at(x, 23 * 16 + 14) != 0xFF000000u;
        if (cursor && tries > 10) break;
    }
    if (!write_png(argv[2], image)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
