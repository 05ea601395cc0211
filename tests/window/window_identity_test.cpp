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
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

// A window manager takes a window on when it asks to be mapped, and reads
// what is on it then. The server's RECORD extension gives every client's
// requests in the order the server ran them: each property must be changed
// before the window's first map request.
class request_recorder {
public:
    struct request {
        int opcode = 0;
        x_window window = 0;
        Atom property = 0;
    };
    explicit request_recorder(const std::string& display_name)
        : control_(XOpenDisplay(display_name.c_str())), data_(XOpenDisplay(display_name.c_str())) {
        int major = 0, minor = 0;
        if (control_ == nullptr || data_ == nullptr || !XRecordQueryVersion(control_, &major, &minor)) return;
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = X_MapWindow;
        range->core_requests.last = X_ChangeProperty;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        enabled_ = context_ != 0 && XRecordEnableContextAsync(data_, context_, take, reinterpret_cast<XPointer>(this));
    }
    ~request_recorder() {
        if (enabled_) {
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            XRecordProcessReplies(data_);
        }
        if (context_ != 0) XRecordFreeContext(control_, context_);
        if (data_ != nullptr) XCloseDisplay(data_);
        if (control_ != nullptr) XCloseDisplay(control_);
    }
    bool ok() const { return enabled_; }
    void poll() { XRecordProcessReplies(data_); }
    const std::vector<request>& requests() const { return requests_; }
    Atom atom(const char* name) const { return XInternAtom(control_, name, False); }

private:
    static void take(XPointer self, XRecordInterceptData* d) {
        auto& recorder = *reinterpret_cast<request_recorder*>(self);
        // Map: opcode, pad, length, window. ChangeProperty: opcode, mode,
        // length, window, property. Same machine: native byte order.
        if (d->category == XRecordFromClient && d->data_len >= 2) {
            request r;
            r.opcode = d->data[0];
            std::uint32_t value = 0;
            std::memcpy(&value, d->data + 4, 4);
            r.window = value;
            if (r.opcode == X_ChangeProperty && d->data_len >= 3) {
                std::memcpy(&value, d->data + 8, 4);
                r.property = value;
            }
            if (r.opcode == X_MapWindow || r.opcode == X_ChangeProperty) recorder.requests_.push_back(r);
        }
        XRecordFreeData(d);
    }
    Display* control_;
    Display* data_;
    XRecordContext context_ = 0;
    bool enabled_ = false;
    std::vector<request> requests_;
};

TEST(window_identity, every_property_is_on_the_window_before_it_is_first_mapped) {
    x_server server(false);
    ASSERT_TRUE(server.ok()) << server.error();
    request_recorder recorder(server.display_name());
    ASSERT_TRUE(recorder.ok()) << "the X server records no requests";
    child_process program = start_in_deleted_directory(server);
    x_window box = 0, chat = 0;
    const auto end = std::chrono::steady_clock::now() + window_bound;
    while ((box == 0 || chat == 0) && std::chrono::steady_clock::now() < end) {
        recorder.poll();
        if (box == 0) box = server.find_window(box_caption, 0ms);
        if (chat == 0) chat = server.find_window("Untitled", 0ms);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(box, 0u) << program.output();
    ASSERT_NE(chat, 0u) << program.output();
    // Both are viewable, so their map requests have run; their records may
    // still be on the way.
    const auto mapped = [&](x_window w) {
        return std::any_of(recorder.requests().begin(), recorder.requests().end(),
                           [w](const auto& r) { return r.opcode == X_MapWindow && r.window == w; });
    };
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         !(mapped(box) && mapped(chat)) && std::chrono::steady_clock::now() < until;) {
        recorder.poll();
        std::this_thread::sleep_for(5ms);
    }

    const char* every_window[] = {"WM_CLASS",          "_NET_WM_ICON", "_NET_WM_PID",
                                  "WM_CLIENT_MACHINE", "_NET_WM_NAME", "WM_NAME"};
    for (const auto& [w, name] : {std::pair{chat, "the chat window"}, std::pair{box, "the box"}}) {
        SCOPED_TRACE(name);
        const auto& requests = recorder.requests();
        const auto first_map = std::find_if(requests.begin(), requests.end(), [w = w](const auto& r) {
            return r.opcode == X_MapWindow && r.window == w;
        });
        ASSERT_NE(first_map, requests.end()) << "no map request recorded";
        std::vector<std::string> wanted(std::begin(every_window), std::end(every_window));
        if (w == box) wanted.push_back("WM_TRANSIENT_FOR");
        for (const std::string& property : wanted) {
            const Atom a = recorder.atom(property.c_str());
            EXPECT_TRUE(std::any_of(requests.begin(), first_map,
                                    [&](const auto& r) { return r.window == w && r.property == a; }))
                << property << " is not set before the first map";
        }
    }
}

}  // namespace
}  // namespace snarkwobble::testing
