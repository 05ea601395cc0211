// The chat window and its dialog boxes as desktops see them, read back from
// the X server: the class the desktop entry names, the icon's pixels against
// the installed PNGs, the process and machine, the names; everything already
// there when a window manager first sees the window; the box belonging to the
// chat window.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
// After GoogleTest: Xlib defines None as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

constexpr auto window_bound = 30s;
const std::string caption = window_caption;
const std::string box_caption = "Unhandled Error #51";
constexpr int icon_sizes[] = {16, 32, 48, 64, 128};

// The program started in a directory that is deleted before it runs, so
// start-up cannot read the current directory and the first checkpoint
// reports error 51 in a box, before or while the chat window opens.
child_process start_in_deleted_directory(const x_server& server) {
    return server.launch("/bin/sh",
                         {"-c", "d=$(mktemp -d) && cd \"$d\" && rmdir \"$d\" && exec \"$0\"", SNARKWOBBLE_PROGRAM});
}

std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The installed icon of one size as 0xAARRGGBB, rows top down.
std::vector<std::uint32_t> installed_icon(int size) {
    const std::string s = std::to_string(size);
    const std::string path = std::string(SNARKWOBBLE_ICON_DIR) + "/" + s + "x" + s + "/apps/snarkwobble.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint32_t> argb;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return argb;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) && image.width == static_cast<unsigned>(size))
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                           std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
    png_image_free(&image);
    return argb;
}

// The desktop entry's StartupWMClass.
std::string startup_wm_class() {
    std::ifstream entry(SNARKWOBBLE_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(entry, line))
        if (line.rfind("StartupWMClass=", 0) == 0) return line.substr(15);
    return {};
}

// _NET_WM_ICON split into its images, by size.
std::map<int, std::vector<std::uint32_t>> icon_images(const std::vector<unsigned long>& values) {
    std::map<int, std::vector<std::uint32_t>> images;
    for (std::size_t at = 0; at + 2 <= values.size();) {
        const auto width = values[at], height = values[at + 1];
        at += 2;
        if (width != height || width * height > values.size() - at) break;
        auto& pixels = images[static_cast<int>(width)];
        for (std::size_t i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint32_t>(values[at + i]));
        at += width * height;
    }
    return images;
}

// What a desktop reads off a window; each check names the property.
void expect_identity(const x_server& server, x_window w, pid_t pid) {
    EXPECT_EQ(server.bytes_property(w, "WM_CLASS"),
              std::optional<std::string>(std::string("snarkwobble\0Snarkwobble\0", 24)));
    const std::string wm_class = server.bytes_property(w, "WM_CLASS").value_or("");
    EXPECT_NE(startup_wm_class(), "");
    EXPECT_NE(wm_class.find(std::string(1, '\0') + startup_wm_class() + '\0'), std::string::npos)
        << "the desktop entry's StartupWMClass is the window's class";
    EXPECT_EQ(server.values_property(w, "_NET_WM_PID"), (std::vector<unsigned long>{static_cast<unsigned long>(pid)}));
    EXPECT_EQ(server.bytes_property(w, "WM_CLIENT_MACHINE"), host_name());

    const auto icon = server.values_property(w, "_NET_WM_ICON");
    ASSERT_TRUE(icon.has_value()) << "_NET_WM_ICON";
    const auto images = icon_images(*icon);
    EXPECT_EQ(images.size(), std::size(icon_sizes));
    for (const int size : icon_sizes) {
        SCOPED_TRACE("icon " + std::to_string(size));
        const std::vector<std::uint32_t> expected = installed_icon(size);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(size * size)) << "installed PNG";
        ASSERT_TRUE(images.count(size));
        EXPECT_TRUE(images.at(size) == expected) << "the pixels are the installed icon's";
    }
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

TEST(window_identity, the_chat_window_carries_class_icon_process_and_both_names) {
    x_server server(true);
    ASSERT_TRUE(server.ok()) << server.error();
    child_process program = server.launch(SNARKWOBBLE_PROGRAM);
    const x_window w = server.find_window(caption, window_bound);
    ASSERT_NE(w, 0u) << program.output();
    expect_identity(server, w, program.pid());
    // The chat's first step changed the caption from "Untitled": both
    // names followed it.
    EXPECT_EQ(server.bytes_property(w, "WM_NAME"), caption);
    EXPECT_EQ(server.bytes_property(w, "_NET_WM_NAME"), caption);
}

TEST(window_identity, a_dialog_carries_the_same_class_and_icon_and_belongs_to_the_chat_window) {
    x_server server(true);
    ASSERT_TRUE(server.ok()) << server.error();
    child_process program = start_in_deleted_directory(server);
    const x_window box = server.find_window(box_caption, window_bound);
    ASSERT_NE(box, 0u) << program.output();
    const x_window chat = server.find_window("Untitled", 5s);
    ASSERT_NE(chat, 0u);
    EXPECT_EQ(server.values_property(box, "WM_TRANSIENT_FOR"), (std::vector<unsigned long>{chat}));
    // The box has a process of its own, started by the program.
    const auto box_pid = server.values_property(box, "_NET_WM_PID");
    ASSERT_TRUE(box_pid && box_pid->size() == 1);
    EXPECT_EQ(parent_of(static_cast<pid_t>(box_pid->front())), program.pid());
    expect_identity(server, box, static_cast<pid_t>(box_pid->front()));
    EXPECT_EQ(server.bytes_property(box, "_NET_WM_NAME"), box_caption);
    EXPECT_EQ(server.bytes_property(box, "WM_NAME"), box_caption);
}

// A window manager takes a window on when it asks to be mapped. This test
// is that window manager: it holds the map requests, reads each window's
// properties at that moment, then maps it.
TEST(window_identity, a_window_manager_finds_everything_on_the_window_when_it_is_first_mapped) {
    x_server server(false);
    ASSERT_TRUE(server.ok()) << server.error();
    Display* manager = XOpenDisplay(server.display_name().c_str());
    ASSERT_NE(manager, nullptr);
    XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(manager, False);

    struct first_sight {
        std::optional<std::string> name, wm_class, machine;
        std::optional<std::vector<unsigned long>> icon, pid, transient_for;
    };
    std::map<std::string, first_sight> seen;  // by WM_NAME
    std::map<std::string, x_window> windows;
    child_process program = start_in_deleted_directory(server);
    const auto end = std::chrono::steady_clock::now() + window_bound;
    while (!(seen.count("Untitled") && seen.count(box_caption)) && std::chrono::steady_clock::now() < end) {
        while (XPending(manager) > 0) {
            XEvent event;
            XNextEvent(manager, &event);
            if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = event.xconfigurerequest;
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(manager, r.window, static_cast<unsigned>(r.value_mask), &changes);
            } else if (event.type == MapRequest) {
                const x_window w = event.xmaprequest.window;
                first_sight sight{
                    server.bytes_property(w, "_NET_WM_NAME"),      server.bytes_property(w, "WM_CLASS"),
                    server.bytes_property(w, "WM_CLIENT_MACHINE"), server.values_property(w, "_NET_WM_ICON"),
                    server.values_property(w, "_NET_WM_PID"),      server.values_property(w, "WM_TRANSIENT_FOR")};
                const std::string name = server.bytes_property(w, "WM_NAME").value_or("?");
                seen[name] = sight;
                windows[name] = w;
                XMapWindow(manager, w);
            }
        }
        XSync(manager, False);
        std::this_thread::sleep_for(5ms);
    }
    XCloseDisplay(manager);
    for (const std::string& name : {std::string("Untitled"), box_caption}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(seen.count(name)) << "no map request" << program.output();
        const first_sight& s = seen[name];
        EXPECT_EQ(s.name, name) << "_NET_WM_NAME";
        EXPECT_EQ(s.wm_class, std::string("snarkwobble\0Snarkwobble\0", 24)) << "WM_CLASS";
        EXPECT_EQ(s.machine, host_name()) << "WM_CLIENT_MACHINE";
        EXPECT_TRUE(s.pid && s.pid->size() == 1) << "_NET_WM_PID";
        ASSERT_TRUE(s.icon.has_value()) << "_NET_WM_ICON";
        EXPECT_EQ(icon_images(*s.icon).size(), std::size(icon_sizes)) << "_NET_WM_ICON";
    }
    if (seen.count(box_caption)) {
        EXPECT_EQ(seen[box_caption].transient_for, (std::vector<unsigned long>{windows["Untitled"]}))
            << "WM_TRANSIENT_FOR";
    }
}

}  // namespace
}  // namespace snarkwobble::testing
