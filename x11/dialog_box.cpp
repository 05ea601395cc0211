// The dialog box itself, drawn with plain Xlib in the dialog process: the
// text lines, a row of buttons answered from the keyboard as a desktop's
// message box is (the focus on the default button first; Tab, Shift+Tab and
// the arrows move it; Return and Space press the focused button, Escape the
// escape button, a button's first letter that button, also with Alt) or by
// a click. It carries the program's identity, is
// transient for the chat window, and, where no window manager keeps it above
// that window and gives it the keyboard, raises itself whenever the chat
// window is mapped or restacked and takes the focus when it is mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/debug_log.h"
#include "runtime/host.h"
#include "x11/dialog_box.h"
#include "x11/lost_display.h"
#include "x11/window_properties.h"

namespace snarkwobble::window_system {

namespace {

// Core fonts every X server has; the first that loads is used.
constexpr const char* FONT_NAMES[] = {"-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1", "fixed"};

namespace look = platform::box_look;

// Room a window manager's title bar takes beside the caption (icon and
// buttons), so the caption is not cut short there.
constexpr int TITLE_BAR_EXTRA = 140;

// A box once it is up: the one connection, the window and the layout.
class box {
public:
    box(Display* display, const dialog_request& request, void (*shown)())
        : display_(display), request_(request), shown_(shown) {}
    ~box();
    bool open();
    int run();

private:
    unsigned long pixel(unsigned long rgb);
    void measure();
    void create_window();
    void draw();
    int hit(int x, int y) const;
    bool parent_is_root() const;
    int answer_for_key(KeySym key) const;
    void move_focus(KeySym key, bool shift);

    Display* display_;
    const dialog_request& request_;
    void (*shown_)();
    XFontStruct* font_ = nullptr;
    GC gc_ = nullptr;
    Window window_ = 0;
    Atom wm_protocols_ = None, wm_delete_window_ = None;
    platform::message_box_geometry geometry_;
    int pressed_button_ = -1;        // the button the pointer went down on
    std::size_t focused_ = 0;        // the button Return and Space press
    KeySym pressed_key_ = NoSymbol;  // a key is answered on release, if its press came here
};

box::~box() {
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (font_ != nullptr) XFreeFont(display_, font_);
    if (window_ != 0) XDestroyWindow(display_, window_);
}

unsigned long box::pixel(unsigned long rgb) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
    colour.flags = DoRed | DoGreen | DoBlue;
    const int screen = DefaultScreen(display_);
    if (XAllocColor(display_, DefaultColormap(display_, screen), &colour) == 0)
        return rgb > 0x808080 ? WhitePixel(display_, screen) : BlackPixel(display_, screen);
    return colour.pixel;
}

void box::measure() {
    const auto text_width = [this](const std::string& text) {
        return XTextWidth(font_, text.data(), static_cast<int>(text.size()));
    };
    const std::string& caption = request_.layout.caption;
    geometry_ = platform::lay_out_message_box(request_.layout, text_width, font_->ascent + font_->descent + 2,
                                              text_width(caption) + TITLE_BAR_EXTRA);
}

void box::create_window() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    // Centred over the chat window when there is one, else on the screen.
    int x = (DisplayWidth(display_, screen) - geometry_.width) / 2,
        y = (DisplayHeight(display_, screen) - geometry_.height) / 3;
    XWindowAttributes owner{};
    if (request_.owner != 0 && XGetWindowAttributes(display_, request_.owner, &owner) != 0) {
        Window child = 0;
        XTranslateCoordinates(display_, request_.owner, root, (owner.width - geometry_.width) / 2,
                              (owner.height - geometry_.height) / 3, &x, &y, &child);
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = pixel(look::background_rgb);
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            StructureNotifyMask | FocusChangeMask;
    window_ = XCreateWindow(display_, root, x, y, static_cast<unsigned>(geometry_.width),
                            static_cast<unsigned>(geometry_.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &attributes);

    // Everything a window manager reads, before the first map.
    put_names(display_, window_, request_.layout.caption);
    put_identity(display_, window_, request_.identity);
    XSizeHints size{};
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = geometry_.width;
    size.min_height = size.max_height = geometry_.height;
    XSetWMNormalHints(display_, window_, &size);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(display_, window_, &hints);
    const Atom dialog_type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog_type), 1);
    if (request_.owner != 0) {
        XSetTransientForHint(display_, window_, request_.owner);
        const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&modal), 1);
        // Told when the chat window is mapped or restacked, to stay above it.
        XSelectInput(display_, request_.owner, StructureNotifyMask);
    }
    wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wm_delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &wm_delete_window_, 1);

    XGCValues values{};
    values.font = font_->fid;
    gc_ = XCreateGC(display_, window_, GCFont, &values);
    XMapRaised(display_, window_);
}

bool box::open() {
    for (const char* name : FONT_NAMES)
        if ((font_ = XLoadQueryFont(display_, name)) != nullptr) break;
    if (font_ == nullptr) return false;
    measure();
    const std::vector<platform::message_box_button>& buttons = request_.layout.buttons;
    focused_ = platform::first_focused_button(buttons);
    create_window();
    return window_ != 0;
}

void box::draw() {
    XSetForeground(display_, gc_, pixel(look::background_rgb));
    XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(geometry_.width),
                   static_cast<unsigned>(geometry_.height));
    XSetForeground(display_, gc_, pixel(look::text_rgb));
    for (std::size_t i = 0; i < geometry_.lines.size(); ++i)
        XDrawString(display_, window_, gc_, look::margin,
                    look::margin + static_cast<int>(i) * geometry_.line_height + font_->ascent,
                    geometry_.lines[i].data(), static_cast<int>(geometry_.lines[i].size()));
    for (std::size_t i = 0; i < geometry_.buttons.size(); ++i) {
        const platform::box_button_place& place = geometry_.buttons[i];
        const platform::message_box_button& b = request_.layout.buttons[i];
        const bool pressed = static_cast<int>(i) == pressed_button_;
        const bool focused = i == focused_;
        XSetForeground(display_, gc_, pixel(pressed ? look::pressed_face_rgb : look::button_face_rgb));
        XFillRectangle(display_, window_, gc_, place.x, place.y, static_cast<unsigned>(place.width),
                       look::button_height);
        XSetForeground(display_, gc_, pixel(focused ? look::focus_border_rgb : look::button_border_rgb));
        XDrawRectangle(display_, window_, gc_, place.x, place.y, static_cast<unsigned>(place.width - 1),
                       look::button_height - 1);
        if (focused) {
            // The focused button: a second border and a dotted ring inside.
            XDrawRectangle(display_, window_, gc_, place.x + 1, place.y + 1, static_cast<unsigned>(place.width - 3),
                           look::button_height - 3);
            XSetForeground(display_, gc_, pixel(look::text_rgb));
            XSetLineAttributes(display_, gc_, 0, LineOnOffDash, CapButt, JoinMiter);
            XDrawRectangle(display_, window_, gc_, place.x + 4, place.y + 4, static_cast<unsigned>(place.width - 9),
                           look::button_height - 9);
            XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
        }
        XSetForeground(display_, gc_, pixel(look::text_rgb));
        const int label = XTextWidth(font_, b.label.data(), static_cast<int>(b.label.size()));
        XDrawString(display_, window_, gc_, place.x + (place.width - label) / 2,
                    place.y + (look::button_height + font_->ascent - font_->descent) / 2, b.label.data(),
                    static_cast<int>(b.label.size()));
    }
    XFlush(display_);
}

int box::hit(int x, int y) const { return geometry_.button_at(x, y); }

bool box::parent_is_root() const {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    return parent == root;
}

// The answer a released key gives; -1 for none.
int box::answer_for_key(KeySym key) const {
    const std::vector<platform::message_box_button>& buttons = request_.layout.buttons;
    switch (key) {
        case XK_Return:
        case XK_KP_Enter:
        case XK_space:
        case XK_KP_Space: return buttons[focused_].answer;
        case XK_Escape: return platform::escape_answer(buttons);
        default: break;
    }
    // The key's unshifted symbol, so Shift, Caps Lock and Alt do not change
    // the letter.
    if (key >= XK_a && key <= XK_z) return platform::answer_for_letter(buttons, static_cast<char>(key));
    return -1;
}

// Tab and the arrows, on their press (and its repeats).
void box::move_focus(KeySym key, bool shift) {
    const std::size_t count = geometry_.buttons.size();
    std::size_t step = 0;
    switch (key) {
        case XK_Tab:
        case XK_ISO_Left_Tab: step = shift || key == XK_ISO_Left_Tab ? count - 1 : 1; break;
        case XK_Left:
        case XK_Up:
        case XK_KP_Left:
        case XK_KP_Up: step = count - 1; break;
        case XK_Right:
        case XK_Down:
        case XK_KP_Right:
        case XK_KP_Down: step = 1; break;
        default: return;
    }
    focused_ = (focused_ + step) % count;
    draw();
}

int box::run() {
    for (;;) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.xany.window == request_.owner) {
            // Without a window manager nothing else keeps the box above
            // the chat window; with one, the chat window sits in a frame and
            // this only repeats what the manager does for a transient.
            if (event.type == MapNotify || event.type == ConfigureNotify) XRaiseWindow(display_, window_);
            continue;
        }
        if (event.xany.window != window_) continue;
        switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0) draw();
                break;
            case MapNotify:
                // A window manager gives a new box the keyboard; without one
                // (the box not framed) it takes it itself.
                if (parent_is_root()) XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
                if (shown_ != nullptr) std::exchange(shown_, nullptr)();
                break;
            case KeyPress: {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                pressed_key_ = key;
                move_focus(key, (event.xkey.state & ShiftMask) != 0);
                break;
            }
            case KeyRelease: {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key != pressed_key_) break;
                pressed_key_ = NoSymbol;
                if (const int answer = answer_for_key(key); answer >= 0) return answer;
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == Button1) {
                    pressed_button_ = hit(event.xbutton.x, event.xbutton.y);
                    draw();
                }
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1 && pressed_button_ >= 0) {
                    const int released = hit(event.xbutton.x, event.xbutton.y);
                    const int pressed = pressed_button_;
                    pressed_button_ = -1;
                    if (released == pressed) return request_.layout.buttons[static_cast<std::size_t>(pressed)].answer;
                    draw();
                }
                break;
            case FocusOut: pressed_key_ = NoSymbol; break;
            case ClientMessage:
                // Closing answers the escape button; a box without one
                // stays up until one of its buttons is chosen.
                if (event.xclient.message_type == wm_protocols_ && event.xclient.format == 32 &&
                    static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_) {
                    const int answer = platform::escape_answer(request_.layout.buttons);
                    if (answer >= 0) return answer;
                }
                break;
            default: break;
        }
    }
}

// A chat window that has gone is no reason to fail the box.
int ignore_x_error(Display*, XErrorEvent* error) {
    debug_log("x11", "dialog box: X error %u (request %u.%u, resource 0x%lx) ignored",
              static_cast<unsigned>(error->error_code), static_cast<unsigned>(error->request_code),
              static_cast<unsigned>(error->minor_code), static_cast<unsigned long>(error->resourceid));
    return 0;
}

// The box's own connection broken: its client killed (xkill, a window
// manager ending it) or the server gone. Only the program speaks of a lost
// display; this process ends without a word, and the program takes it as a
// box closed from outside.
int end_quietly(Display*) {
    debug_log("x11", "dialog box: its X connection broke: %s", std::strerror(errno));
    _exit(1);
}

}  // namespace

int run_dialog_box(const dialog_request& request, void (*shown)()) {
    if (request.layout.buttons.empty()) return BOX_FAILED;
    lift_start_up_crash_guard();
    XSetIOErrorHandler(end_quietly);
    XSetErrorHandler(ignore_x_error);
    Display* display = XOpenDisplay(request.display_name.empty() ? nullptr : request.display_name.c_str());
    if (display == nullptr) {
        debug_log("x11", "dialog box: cannot open the X display \"%s\"", XDisplayName(request.display_name.c_str()));
        return BOX_FAILED;
    }
    int answer = BOX_FAILED;
    {
        box dialog(display, request, shown);
        if (dialog.open())
            answer = dialog.run();
        else
            debug_log("x11", "dialog box: none of its fonts is on the X server");
    }
    XCloseDisplay(display);
    return answer;
}

}  // namespace snarkwobble::window_system
