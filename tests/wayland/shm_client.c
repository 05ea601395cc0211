/* The smallest client the harness test needs: one xdg-shell toplevel
 * ("harness client", 200 x 100) filled with one colour through wl_shm. It
 * tells on stdout what reaches it ("repeat RATE DELAY", "key CODE STATE",
 * "button CODE STATE", "close"), fills itself in a colour made of the last
 * key's code when a key is pressed, ends with status 0 on Esc and with 3 on
 * the compositor's close request. */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

/* The one place the size is set: the buffer's stride and byte size, the fill loop and the damage
   rectangle all derive from these two. */
enum { width = 200, height = 100 };

/* Handed to the listeners as their user data, so callbacks share state through it and not through
   globals. main zeroes it except for status, so a null pointer means that the object has not been
   bound or created yet. */
struct client {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* wm_base;
    struct wl_seat* seat;
    struct wl_keyboard* keyboard;
    struct wl_pointer* pointer;
    struct wl_surface* surface;
    struct wl_buffer* buffer;
    /* The client's mapping of the memory behind buffer, one 32-bit word a pixel; fill writes
       through it. */
    uint32_t* pixels;
    /* 0 until the first configure event has been answered with a picture. */
    int configured;
    int status; /* -1 while running */
};

/* Needs surface, buffer and pixels set, so make_buffer must have run. Attach and damage are only
   pending state until the commit applies them together; without the damage the compositor need not
   take up the new pixels. */
static void fill(struct client* c, uint32_t colour) {
    for (int i = 0; i < width * height; ++i) c->pixels[i] = colour;
    wl_surface_attach(c->surface, c->buffer, 0, 0);
    wl_surface_damage_buffer(c->surface, 0, 0, width, height);
    wl_surface_commit(c->surface);
}

static void buffer_release(void* data, struct wl_buffer* buffer) {
    (void)data;
    (void)buffer;
}
static const struct wl_buffer_listener buffer_listener = {buffer_release};

/* Backs the window with anonymous shared memory: a stride of 200 x 4 = 800 bytes, 80000 bytes in
   all. Any failure ends the process with 2, the status main also gives when setup fails. */
static void make_buffer(struct client* c) {
    const int stride = width * 4, size = stride * height;
    int fd = memfd_create("harness-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) exit(2);
    c->pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (c->pixels == MAP_FAILED) exit(2);
    struct wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, size);
    c->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(c->buffer, &buffer_listener, c);
    /* The buffer keeps the pool's memory alive and the mapping outlives its descriptor, so neither
       the pool nor fd is needed once the buffer exists. */
    wl_shm_pool_destroy(pool);
    close(fd);
}

static void keymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
    (void)data;
    (void)k;
    (void)format;
    (void)size;
    /* The descriptor belongs to the client once received; left open, one would leak with each
       keymap event. The map itself is not needed, as keys are told by raw code. */
    close(fd);
}
static void enter(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s, struct wl_array* keys) {
    (void)data;
    (void)k;
    (void)serial;
    (void)s;
    (void)keys;
}
static void leave(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {
    (void)data;
    (void)k;
    (void)serial;
    (void)s;
}
static void key(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t code, uint32_t state) {
    struct client* c = data;
    (void)k;
    (void)serial;
    (void)time;
    printf("key %u %u\n", code, state);
    /* Stdout to a pipe is block-buffered, so without the flush a reader would not see the line
       while the client runs. */
    fflush(stdout);
    if (code == KEY_ESC && state == WL_KEYBOARD_KEY_STATE_PRESSED) c->status = 0;
    /* The code goes into red, green and blue alike, so codes up to 255 give distinct greys: KEY_A,
       30, gives 0xFF1E1E1E. Releases leave the picture alone. */
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED) fill(c, 0xFF000000u | (code << 16) | (code << 8) | code);
}
static void modifiers(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t depressed, uint32_t latched,
                      uint32_t locked, uint32_t group) {
    (void)data;
    (void)k;
    (void)serial;
    (void)depressed;
    (void)latched;
    (void)locked;
    (void)group;
}
static void repeat_info(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)data;
    (void)k;
    printf("repeat %d %d\n", rate, delay);
    fflush(stdout);
}
/* Filled by position, so the order must stay that of the protocol's events. repeat_info arrives
   only from version 4 on, which the keyboard inherits from the seat's binding. */
static const struct wl_keyboard_listener keyboard_listener = {keymap, enter, leave, key, modifiers, repeat_info};

static void pointer_enter(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s, wl_fixed_t x,
                          wl_fixed_t y) {
    (void)data;
    (void)p;
    (void)serial;
    (void)s;
    (void)x;
    (void)y;
}
static void pointer_leave(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {
    (void)data;
    (void)p;
    (void)serial;
    (void)s;
}
static void pointer_motion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    (void)data;
    (void)p;
    (void)time;
    (void)x;
    (void)y;
}
static void pointer_button(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
    (void)data;
    (void)p;
    (void)serial;
    (void)time;
    printf("button %u %u\n", button, state);
    fflush(stdout);
}
static void pointer_axis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {
    (void)data;
    (void)p;
    (void)time;
    (void)axis;
    (void)value;
}
/* The later pointer events, such as frame, stay null here. They begin at version 5, and the seat
   is bound at 4, so raising that version means adding handlers first. */
static const struct wl_pointer_listener pointer_listener = {.enter = pointer_enter,
                                                            .leave = pointer_leave,
                                                            .motion = pointer_motion,
                                                            .button = pointer_button,
                                                            .axis = pointer_axis};

/* This event can come again when devices change; the null checks keep a second one from creating
   and listening to a duplicate keyboard or pointer. */
static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
    struct client* c = data;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard) {
        c->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c->keyboard, &keyboard_listener, c);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
        c->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c->pointer, &pointer_listener, c);
    }
}
static void seat_name(void* data, struct wl_seat* seat, const char* name) {
    (void)data;
    (void)seat;
    (void)name;
}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    /* A client that leaves pings unanswered may be treated as hung. */
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

/* The acknowledgement must precede the commit that it applies to. The first configure draws the
   opening picture, since xdg-shell forbids attaching a buffer before it; later ones commit without
   redrawing. */
static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    struct client* c = data;
    xdg_surface_ack_configure(surface, serial);
    /* A commit makes the acknowledged state (activated, ...) current. */
    if (!c->configured)
        fill(c, 0xFF808000u);
    else
        wl_surface_commit(c->surface);
    c->configured = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

/* The suggested size is ignored: the window keeps its fixed size whatever the compositor proposes. */
static void toplevel_configure(void* data, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
    (void)data;
    (void)t;
    (void)w;
    (void)h;
    (void)states;
}
static void toplevel_close(void* data, struct xdg_toplevel* t) {
    struct client* c = data;
    (void)t;
    printf("close\n");
    fflush(stdout);
    /* Only marks the end; main's loop sees it once the current dispatch returns, then tears down
       in order. */
    c->status = 3;
}
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

/* Runs once for each global announced. The versions asked for matter: wl_surface_damage_buffer
   needs compositor version 4, and key repeat settings need seat version 4. Of several seats the
   first is kept. */
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    struct client* c = data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        c->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !c->seat)
        c->seat = wl_registry_bind(registry, name, &wl_seat_interface, 4);
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* Returns 2 when setup fails, 1 when the connection breaks while status is still -1, and otherwise
   the status a callback set. */
int main(void) {
    struct client c = {.status = -1};
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) return 2;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &c);
    /* Waits until the registry's announcements have been handled, so that a global still null
       afterwards was not offered. */
    wl_display_roundtrip(display);
    if (!c.compositor || !c.shm || !c.wm_base || !c.seat) return 2;
    xdg_wm_base_add_listener(c.wm_base, &wm_base_listener, &c);
    /* Nothing is dispatched between the roundtrip and the loop below, so listeners added here are
       in place before the loop delivers their events. */
    wl_seat_add_listener(c.seat, &seat_listener, &c);
    make_buffer(&c);
    c.surface = wl_compositor_create_surface(c.compositor);
    struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(c.wm_base, c.surface);
    xdg_surface_add_listener(xdg, &surface_listener, &c);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &c);
    xdg_toplevel_set_title(toplevel, "harness client");
    xdg_toplevel_set_app_id(toplevel, "snarkwobble-harness");
    /* A commit without a buffer asks for the first configure event; without it the compositor
       would send none and the window would never appear. */
    wl_surface_commit(c.surface);
    /* Each dispatch blocks until events arrive and runs their callbacks, which do all the work; a
       negative result means the connection failed. */
    while (c.status < 0 && wl_display_dispatch(display) >= 0) {
    }
    if (c.keyboard) wl_keyboard_destroy(c.keyboard);
    if (c.pointer) wl_pointer_destroy(c.pointer);
    /* Role objects go before what they are built on: toplevel, xdg_surface, then wl_surface, with
       wm_base after its surfaces. xdg-shell treats the reverse order as a protocol error. */
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(xdg);
    wl_surface_destroy(c.surface);
    wl_buffer_destroy(c.buffer);
    wl_seat_destroy(c.seat);
    xdg_wm_base_destroy(c.wm_base);
    wl_shm_destroy(c.shm);
    wl_compositor_destroy(c.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return c.status < 0 ? 1 : c.status;
}
