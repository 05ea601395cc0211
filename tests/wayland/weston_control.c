/* A weston module for the tests: a seat with a keyboard and a pointer whose
 * events come from the test, and a control socket through which the test
 * sends them, lists the toplevels and takes screenshots of the output.
 *
 * The socket's path is SNARKWOBBLE_WESTON_CONTROL. One line per command, one
 * answer per command ending in "ok\n" or "error ...\n":
 *   key CODE 1|0           an evdev key pressed or released
 *   motion X Y             the pointer to X, Y in the output's logical space
 *   button CODE 1|0        an evdev button pressed or released
 *   windows                "window X Y W H SCALE FULLSCREEN ACTIVATED\t
 *                          TITLE\tAPP_ID" per mapped toplevel, top first
 *   screenshot PATH [X Y W H]  the output (or that rectangle of it, in
 *                          device pixels) as its next repaint draws it, as a
 *                          binary PPM
 *   output                 "output W H SCALE" of the first output
 *   keycommit CODE TITLE   presses the key and answers "commit MICROSECONDS"
 *                          at the next commit of the toplevel so titled
 *   move X Y TITLE\tAPP_ID  puts the toplevel so named at X, Y (logical)
 *   close TITLE            asks the toplevel so titled to close, as its
 *                          close button would
 *   count TITLE            counts the commits of the toplevel so titled
 *                          from now on, and those that leave a frame
 *                          callback waiting for the next repaint
 *   counted                "counted COMMITS FRAME_CALLBACKS" since count,
 *                          and ends the counting
 * With SNARKWOBBLE_WESTON_PARENT set to the test's process id, weston ends
 * when that process is gone. Everything runs on weston's own event loop: no
 * threads. */
#define _GNU_SOURCE
#include <errno.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server-core.h>

/* Input entry points libweston exports without a public header. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec, const char* seat_name);
void weston_seat_release(struct weston_seat* seat);
int weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
void weston_output_damage(struct weston_output* output);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);

struct control;

/* State of one connection. It comes zeroed from calloc, and each listener group is linked into a
   weston signal just while its flag is set: frame with frame_pending, commit and surface_gone with
   commit_pending, the counted pair with counting. Keep flag and links in step, because
   close_client decides from the flags what to unlink before it frees the struct. */
struct control_client {
    struct control* control;
    int fd;
    struct wl_event_source* source;
    char line[4096];
    /* Bytes in line that are read but not yet run; after client_readable returns they are the
       start of an unfinished command. */
    size_t used;
    /* A screenshot waiting for the next repaint of the output. */
    struct wl_listener frame;
    /* Refuses a second screenshot while one waits: linking the same listener twice would corrupt
       the signal's list, and shot_path would be overwritten. */
    int frame_pending;
    char shot_path[4096];
    int shot_x, shot_y, shot_width, shot_height; /* width 0: the whole output */
    /* A key press waiting for the window's next commit. */
    struct wl_listener commit, surface_gone;
    int commit_pending;
    /* Taken from CLOCK_MONOTONIC, the clock committed() reads, so the two can be subtracted. */
    struct timespec pressed;
    /* Commits counted on one toplevel. */
    struct wl_listener counted_commit, counted_gone;
    int counting;
    /* Both totals outlive end_counting, which is what lets "counted" report them after unlinking,
       or after the window has gone. */
    long commits, frame_callbacks;
};

/* Allocated by wet_module_init and freed by control_destroy when the compositor goes. The seat is
   embedded, so it has to be released before the struct is freed. */
struct control {
    struct weston_compositor* compositor;
    struct weston_seat seat;
    int listen_fd;
    struct wl_event_source* listen_source;
    struct wl_listener destroy;
    /* Kept so that control_destroy can unlink the socket file; wet_module_init has checked the
       length before copying. */
    char socket_path[108];
    struct control_client* client; /* one test at a time */
    pid_t parent;                  /* the test that started weston, or 0 */
    struct wl_event_source* parent_check;
};

/* Writes the whole text, going on after short writes. The accepted socket is blocking, so a full
   socket buffer makes weston wait here until the test reads. On a write error the rest of the
   answer is dropped and the connection stays until client_readable closes it. */
static void reply(struct control_client* c, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(c->fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

/* The loop body returns at once, so this gives the head of the list, or NULL when there is no
   output; callers check for that. */
static struct weston_output* first_output(struct control* control) {
    struct weston_output* output;
    wl_list_for_each(output, &control->compositor->output_list, link) return output;
    return NULL;
}

/* Reads the pixels back from the renderer and writes them as a PPM. The rectangle is in device
   pixels, and a width of 0 or less selects the whole output whatever the other three values are.
   Returns 0, or -1 on any failure, which may leave a partial file at path. */
static int write_screenshot(struct weston_output* output, const char* path, int x0, int y0, int width, int height) {
    struct weston_compositor* compositor = output->compositor;
    const int output_width = output->current_mode->width, output_height = output->current_mode->height;
    if (width <= 0) {
        x0 = y0 = 0;
        width = output_width;
        height = output_height;
    }
    /* A rectangle may touch the edge but not cross it: on an 800 pixel wide output, x0 700 with
       width 100 passes and width 101 is refused. */
    if (x0 < 0 || y0 < 0 || height <= 0 || x0 + width > output_width || y0 + height > output_height) return -1;
    const int flipped = (compositor->capabilities & WESTON_CAP_CAPTURE_YFLIP) != 0;
    /* With the flip capability the renderer counts rows from the bottom. On an output 600 high, a
       rectangle at y0 100 with height 50 is read from 600 - 100 - 50 = 450. */
    if (flipped) y0 = output_height - y0 - height;
    uint32_t* pixels = malloc((size_t)width * (size_t)height * 4);
    if (!pixels) return -1;
    if (compositor->renderer->read_pixels(output, PIXMAN_a8r8g8b8, pixels, (uint32_t)x0, (uint32_t)y0, (uint32_t)width,
                                          (uint32_t)height) < 0) {
        free(pixels);
        return -1;
    }
    FILE* file = fopen(path, "wb");
    if (!file) {
        free(pixels);
        return -1;
    }
    fprintf(file, "P6\n%d %d\n255\n", width, height);
    unsigned char* row = malloc((size_t)width * 3);
    /* Without a row buffer the loop is skipped, but the file is still closed and the pixels freed
       below. */
    int failed = row == NULL;
    for (int y = 0; y < height && !failed; ++y) {
        /* A flipped read has its bottom row first, so rows are taken from the end: for height 50,
           picture row 0 is buffer row 49. */
        const uint32_t* source = pixels + (size_t)(flipped ? height - 1 - y : y) * (size_t)width;
        for (int x = 0; x < width; ++x) {
            /* Each pixel is one 32-bit value with alpha on top, and shifting works whatever the
               byte order: 0xFF336699 becomes the bytes 33 66 99, alpha dropped. */
            row[x * 3] = (unsigned char)(source[x] >> 16);
            row[x * 3 + 1] = (unsigned char)(source[x] >> 8);
            row[x * 3 + 2] = (unsigned char)source[x];
        }
        failed = fwrite(row, 3, (size_t)width, file) != (size_t)width;
    }
    free(row);
    free(pixels);
    /* Buffered data may reach the disk just now, so a full disk can show up here first. */
    if (fclose(file) != 0) failed = 1;
    return failed ? -1 : 0;
}

/* Called through the output's frame signal; gives the answer that run_command left open for
   "screenshot". */
static void screenshot_after_frame(struct wl_listener* listener, void* data) {
    struct control_client* c = wl_container_of(listener, c, frame);
    struct weston_output* output = first_output(c->control);
    (void)data;
    /* One picture per command: a listener left linked would answer again at the next repaint. */
    wl_list_remove(&c->frame.link);
    c->frame_pending = 0;
    if (output && write_screenshot(output, c->shot_path, c->shot_x, c->shot_y, c->shot_width, c->shot_height) == 0)
        reply(c, "ok\n");
    else
        reply(c, "error screenshot failed\n");
}

/* Sends one line per desktop view in the order of view_list, then the closing ok. A missing title
   or app id is sent as an empty string, the form move_window matches against. */
static void list_windows(struct control_client* c) {
    struct weston_view* view;
    char text[1024];
    wl_list_for_each(view, &c->control->compositor->view_list, link) {
        struct weston_surface* surface = view->surface;
        /* The view list also holds surfaces that are no toplevels, such as a pointer's cursor, and
           these have no desktop surface to ask. */
        if (!weston_surface_is_desktop_surface(surface)) continue;
        struct weston_desktop_surface* desktop = weston_surface_get_desktop_surface(surface);
        const char* title = weston_desktop_surface_get_title(desktop);
        const char* app_id = weston_desktop_surface_get_app_id(desktop);
        snprintf(text, sizeof text, "window %d %d %d %d %d %d %d\t%s\t%s\n", (int)view->geometry.x,
                 (int)view->geometry.y, surface->width, surface->height, surface->buffer_viewport.buffer.scale,
                 weston_desktop_surface_get_fullscreen(desktop) ? 1 : 0,
                 weston_desktop_surface_get_activated(desktop) ? 1 : 0, title ? title : "", app_id ? app_id : "");
        reply(c, text);
    }
    reply(c, "ok\n");
}

/* The whole title has to match, and of several toplevels with the same title the first in
   view_list wins. A toplevel without a title matches nothing, not even an empty one. */
static struct weston_desktop_surface* toplevel_titled(struct control* control, const char* title) {
    struct weston_view* view;
    wl_list_for_each(view, &control->compositor->view_list, link) {
        if (!weston_surface_is_desktop_surface(view->surface)) continue;
        struct weston_desktop_surface* desktop = weston_surface_get_desktop_surface(view->surface);
        const char* its = weston_desktop_surface_get_title(desktop);
        if (its && strcmp(its, title) == 0) return desktop;
    }
    return NULL;
}

/* Call it just while commit_pending is set: both links have to be in a list, since removing an
   unlinked, zeroed one would follow null pointers. */
static void end_commit_wait(struct control_client* c) {
    wl_list_remove(&c->commit.link);
    wl_list_remove(&c->surface_gone.link);
    c->commit_pending = 0;
}

static void committed(struct wl_listener* listener, void* data) {
    struct control_client* c = wl_container_of(listener, c, commit);
    struct timespec now;
    char text[64];
    (void)data;
    /* The time is taken first, so that unlinking and formatting stay out of the measurement. */
    clock_gettime(CLOCK_MONOTONIC, &now);
    end_commit_wait(c);
    /* The nanosecond part may be negative and still adds up: from 10 s 900000000 ns to 11 s
       100000000 ns gives 1000000 - 800000 = 200000 microseconds. */
    const long long us = (now.tv_sec - c->pressed.tv_sec) * 1000000LL + (now.tv_nsec - c->pressed.tv_nsec) / 1000;
    snprintf(text, sizeof text, "commit %lld\nok\n", us);
    reply(c, text);
}

/* The surface is about to be freed, so both listeners leave its signals now. The test is still
   waiting for its keycommit answer and gets an error instead. */
static void committing_surface_gone(struct wl_listener* listener, void* data) {
    struct control_client* c = wl_container_of(listener, c, surface_gone);
    (void)data;
    end_commit_wait(c);
    reply(c, "error the window went\n");
}

/* The commits and the end of the toplevel titled `title` reach the two
 * listeners; -1 (answered) when there is no such toplevel. */
static int follow_commits(struct control_client* c, const char* title, struct wl_listener* commit,
                          wl_notify_func_t on_commit, struct wl_listener* gone, wl_notify_func_t on_gone) {
    struct weston_desktop_surface* desktop = toplevel_titled(c->control, title);
    if (!desktop) {
        reply(c, "error no such window\n");
        return -1;
    }
    struct weston_surface* surface = weston_desktop_surface_get_surface(desktop);
    /* The listeners must not be linked anywhere when this is reached. run_command sees to that by
       refusing keycommit during a wait and by calling end_counting before a new count. */
    commit->notify = on_commit;
    wl_signal_add(&surface->commit_signal, commit);
    gone->notify = on_gone;
    wl_signal_add(&surface->destroy_signal, gone);
    return 0;
}

static void end_counting(struct control_client* c) {
    /* May be called at any time, unlike end_commit_wait: without a count in progress there is
       nothing linked to remove. */
    if (!c->counting) return;
    wl_list_remove(&c->counted_commit.link);
    wl_list_remove(&c->counted_gone.link);
    c->counting = 0;
}

/* A frame callback asked with the commit is on the surface's list from the
 * commit until the repaint that answers it. */
static void count_commit(struct wl_listener* listener, void* data) {
    struct control_client* c = wl_container_of(listener, c, counted_commit);
    /* The commit signal passes the committed surface as its data. */
    struct weston_surface* surface = data;
    ++c->commits;
    /* Adds at most one per commit, however many callbacks wait. A callback still unanswered from
       an earlier commit counts again: two commits before one repaint, with a callback asked just
       by the first, give 2 and 2. */
    if (!wl_list_empty(&surface->frame_callback_list)) ++c->frame_callbacks;
}

static void counted_surface_gone(struct wl_listener* listener, void* data) {
    struct control_client* c = wl_container_of(listener, c, counted_gone);
    (void)data;
    /* No command is waiting here, so nothing is sent; the totals stay for "counted". */
    end_counting(c);
}

/* Splits names at the first tab, so a title may contain spaces but no tab. Returns -1 without a
   tab or a match. Title and app id together tell apart windows that share one of them. */
static int move_window(struct control* control, int x, int y, const char* names) {
    const char* tab = strchr(names, '\t');
    if (!tab) return -1;
    const size_t title_length = (size_t)(tab - names);
    struct weston_view* view;
    wl_list_for_each(view, &control->compositor->view_list, link) {
        if (!weston_surface_is_desktop_surface(view->surface)) continue;
        struct weston_desktop_surface* desktop = weston_surface_get_desktop_surface(view->surface);
        const char* title = weston_desktop_surface_get_title(desktop);
        const char* app_id = weston_desktop_surface_get_app_id(desktop);
        if (!title) title = "";
        if (!app_id) app_id = "";
        /* The lengths are compared first because strncmp alone would accept a prefix: "Edit" would
           match a window titled "Editor". */
        if (strlen(title) == title_length && strncmp(title, names, title_length) == 0 && strcmp(app_id, tab + 1) == 0) {
            weston_view_set_position(view, (float)x, (float)y);
            /* Asks for a repaint so that the new position gets drawn even if no client commits. */
            weston_compositor_schedule_repaint(control->compositor);
            return 0;
        }
    }
    return -1;
}

static int close_window(struct control* control, const char* title) {
    struct weston_view* view;
    wl_list_for_each(view, &control->compositor->view_list, link) {
        if (!weston_surface_is_desktop_surface(view->surface)) continue;
        struct weston_desktop_surface* desktop = weston_surface_get_desktop_surface(view->surface);
        const char* its = weston_desktop_surface_get_title(desktop);
        if (its && strcmp(its, title) == 0) {
            /* This is a request to the client, so 0 means that it was asked, not that the window
               has gone. */
            weston_desktop_surface_close(desktop);
            return 0;
        }
    }
    return -1;
}

/* Runs one line, already cut at its newline and ended by a NUL. Most commands answer here, while
   screenshot and keycommit answer later from their listeners. A known word with bad arguments, or
   one of those two repeated while it waits, falls through to "error unknown command". It must not
   close c, because client_readable goes on using it. */
static void run_command(struct control_client* c, char* line) {
    struct control* control = c->control;
    struct timespec now;
    char word[32] = "";
    int a = 0, b = 0;
    double x = 0, y = 0;
    weston_compositor_get_time(&now);
    if (sscanf(line, "%31s", word) != 1) {
        reply(c, "error empty\n");
    } else if (strcmp(word, "key") == 0 && sscanf(line, "key %d %d", &a, &b) == 2) {
        /* STATE_UPDATE_AUTOMATIC makes weston work out the modifier state from the key itself. */
        notify_key(&control->seat, &now, (uint32_t)a,
                   b ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
        reply(c, "ok\n");
    } else if (strcmp(word, "motion") == 0 && sscanf(line, "motion %lf %lf", &x, &y) == 2) {
        notify_motion_absolute(&control->seat, &now, x, y);
        /* Clients gather pointer events until a frame event ends the group, so each motion or
           button is followed by one. */
        notify_pointer_frame(&control->seat);
        reply(c, "ok\n");
    } else if (strcmp(word, "button") == 0 && sscanf(line, "button %d %d", &a, &b) == 2) {
        notify_button(&control->seat, &now, a, b ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        notify_pointer_frame(&control->seat);
        reply(c, "ok\n");
    } else if (strcmp(word, "keycommit") == 0 && !c->commit_pending && sscanf(line, "keycommit %d", &a) == 1 &&
               strchr(line + 10, ' ') != NULL) {
        /* line + 10 is just past "keycommit ", and the title starts after the next space:
           "keycommit 28 My App" gives "My App". The listeners are in place before the key is sent.
           On failure follow_commits has already answered. */
        if (follow_commits(c, strchr(line + 10, ' ') + 1, &c->commit, committed, &c->surface_gone,
                           committing_surface_gone) < 0)
            return;
        c->commit_pending = 1;
        clock_gettime(CLOCK_MONOTONIC, &c->pressed);
        /* No answer yet: it comes from committed or committing_surface_gone. The release is left
           to a separate "key" command. */
        notify_key(&control->seat, &now, (uint32_t)a, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
    } else if (strcmp(word, "move") == 0 && sscanf(line, "move %d %d", &a, &b) == 2) {
        const char* names = line + 5;
        /* Steps over the two numbers: "10 20 My App\tid" becomes "20 My App\tid", then "My
           App\tid". If a space is missing, names turns NULL and the answer is an error. */
        for (int spaces = 0; spaces < 2 && names; ++spaces) names = strchr(names, ' ') ? strchr(names, ' ') + 1 : NULL;
        reply(c, names && move_window(control, a, b, names) == 0 ? "ok\n" : "error no such window\n");
    } else if (strcmp(word, "close") == 0 && strlen(line) > 6) {
        reply(c, close_window(control, line + 6) == 0 ? "ok\n" : "error no such window\n");
    } else if (strcmp(word, "count") == 0 && strlen(line) > 6) {
        /* A count still running is dropped first, as its listeners are about to be linked to
           another surface. */
        end_counting(c);
        if (follow_commits(c, line + 6, &c->counted_commit, count_commit, &c->counted_gone, counted_surface_gone) < 0)
            return;
        c->counting = 1;
        c->commits = c->frame_callbacks = 0;
        reply(c, "ok\n");
    } else if (strcmp(word, "counted") == 0) {
        char text[96];
        end_counting(c);
        snprintf(text, sizeof text, "counted %ld %ld\nok\n", c->commits, c->frame_callbacks);
        reply(c, text);
    } else if (strcmp(word, "windows") == 0) {
        list_windows(c);
    } else if (strcmp(word, "output") == 0) {
        struct weston_output* output = first_output(control);
        char text[128];
        if (!output) {
            reply(c, "error no output\n");
            return;
        }
        snprintf(text, sizeof text, "output %d %d %d\nok\n", output->current_mode->width, output->current_mode->height,
                 output->current_scale);
        reply(c, text);
    } else if (strcmp(word, "screenshot") == 0 && !c->frame_pending &&
               sscanf(line, "screenshot %4095s", c->shot_path) == 1) {
        c->shot_width = 0;
        /* The path is skipped by %*s and not counted, so a full rectangle gives 4. Anything less
           selects the whole output. */
        if (sscanf(line, "screenshot %*s %d %d %d %d", &c->shot_x, &c->shot_y, &c->shot_width, &c->shot_height) != 4)
            c->shot_width = 0;
        struct weston_output* output = first_output(control);
        if (!output) {
            reply(c, "error no output\n");
            return;
        }
        /* The output (or the rectangle) drawn anew, so the picture is of
         * what every client has committed by now. */
        c->frame.notify = screenshot_after_frame;
        wl_signal_add(&output->frame_signal, &c->frame);
        c->frame_pending = 1;
        if (c->shot_width > 0) {
            /* Only the rectangle drawn anew (in global, logical units). */
            struct weston_plane* plane = &control->compositor->primary_plane;
            const int n = output->current_scale;
            /* Device pixels become logical units, rounded outwards. At scale 2, x 101 and width 52
               give start 50 and width 26 + 1 = 27, which covers device pixels 100 to 153. Without
               the extra 1 the cover would end at 151 and miss pixel 152, because the start was
               rounded down. */
            pixman_region32_union_rect(&plane->damage, &plane->damage, output->x + c->shot_x / n,
                                       output->y + c->shot_y / n, (unsigned)((c->shot_width + n - 1) / n + 1),
                                       (unsigned)((c->shot_height + n - 1) / n + 1));
        } else {
            weston_output_damage(output);
        }
        /* The answer hangs on the frame signal, so a repaint has to come even when no client
           draws. */
        weston_output_schedule_repaint(output);
    } else {
        reply(c, "error unknown command\n");
    }
}

/* Drops pending work without an answer. Every linked listener has to leave its signal before the
   free, or the next repaint or commit would call into freed memory. */
static void close_client(struct control_client* c) {
    if (c->frame_pending) wl_list_remove(&c->frame.link);
    if (c->commit_pending) end_commit_wait(c);
    end_counting(c);
    wl_event_source_remove(c->source);
    close(c->fd);
    /* Keeps listener_readable and control_destroy from closing this client a second time. */
    if (c->control->client == c) c->control->client = NULL;
    free(c);
}

/* Does one read per wakeup and runs each complete line in it; an unfinished line waits in the
   buffer for the next read. */
static int client_readable(int fd, uint32_t mask, void* data) {
    struct control_client* c = data;
    (void)fd;
    if (mask & (WL_EVENT_HANGUP | WL_EVENT_ERROR)) {
        close_client(c);
        return 0;
    }
    /* The size asked for is at least 1, since a full buffer is emptied at the end of this
       function. A read of 0 bytes would return 0 and be taken for the end of the connection. */
    ssize_t n = read(c->fd, c->line + c->used, sizeof c->line - 1 - c->used);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        close_client(c);
        return 0;
    }
    c->used += (size_t)n;
    char* end;
    /* One read may bring several commands: "key 28 1\nkey 28 0\nwin" runs two and leaves "win"
       with used at 3. */
    while ((end = memchr(c->line, '\n', c->used)) != NULL) {
        *end = '\0';
        run_command(c, c->line);
        const size_t taken = (size_t)(end - c->line) + 1;
        memmove(c->line, end + 1, c->used - taken);
        c->used -= taken;
    }
    if (c->used == sizeof c->line - 1) c->used = 0; /* a line too long for any command */
    return 0;
}

static int listener_readable(int fd, uint32_t mask, void* data) {
    struct control* control = data;
    (void)mask;
    /* Close-on-exec keeps the connection out of programs that weston starts. */
    int accepted = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
    if (accepted < 0) return 0;
    /* The newest connection wins, and an older one is closed with whatever it was waiting for. */
    if (control->client) close_client(control->client);
    struct control_client* c = calloc(1, sizeof *c);
    if (!c) {
        close(accepted);
        return 0;
    }
    c->control = control;
    c->fd = accepted;
    c->source = wl_event_loop_add_fd(wl_display_get_event_loop(control->compositor->wl_display), accepted,
                                     WL_EVENT_READABLE, client_readable, c);
    control->client = c;
    return 0;
}

/* A test killed (a ctest timeout) leaves no compositor behind: weston ends
 * once its parent is gone. */
static int check_parent(void* data) {
    struct control* control = data;
    /* When a parent dies its child gets a new one, so getppid changes. The id given must therefore
       be weston's direct parent; with any other, weston ends at the first check. */
    if (getppid() != control->parent) {
        weston_log("weston_control: the test is gone; ending\n");
        wl_display_terminate(control->compositor->wl_display);
        return 0;
    }
    /* The timer fires once per arming, so each check has to set the next one, 500 ms on. */
    wl_event_source_timer_update(control->parent_check, 500);
    return 0;
}

static void control_destroy(struct wl_listener* listener, void* data) {
    struct control* control = wl_container_of(listener, control, destroy);
    (void)data;
    /* The client goes first, since close_client still uses control and unlinks listeners from
       outputs and surfaces. */
    if (control->client) close_client(control->client);
    wl_event_source_remove(control->listen_source);
    if (control->parent_check) wl_event_source_remove(control->parent_check);
    close(control->listen_fd);
    unlink(control->socket_path);
    wl_list_remove(&control->destroy.link);
    weston_seat_release(&control->seat);
    free(control);
}

/* Weston calls this when it loads the module. It returns 0 once the socket listens, or -1 after
   undoing what was set up so far. */
WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
    (void)argc;
    (void)argv;
    const char* path = getenv("SNARKWOBBLE_WESTON_CONTROL");
    /* The path needs room for its closing NUL, so a length equal to the array size is refused too. */
    if (!path || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) {
        weston_log("weston_control: SNARKWOBBLE_WESTON_CONTROL unset or too long\n");
        return -1;
    }
    struct control* control = calloc(1, sizeof *control);
    if (!control) return -1;
    control->compositor = compositor;
    snprintf(control->socket_path, sizeof control->socket_path, "%s", path);

    weston_seat_init(&control->seat, compositor, "test-seat");
    /* A NULL keymap makes weston use the compositor's own. */
    if (weston_seat_init_pointer(&control->seat) < 0 || weston_seat_init_keyboard(&control->seat, NULL) < 0) {
        weston_log("weston_control: no pointer or keyboard\n");
        weston_seat_release(&control->seat);
        free(control);
        return -1;
    }

    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    /* A socket file left by an earlier run would make bind fail with "address in use". */
    unlink(path);
    control->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (control->listen_fd < 0 || bind(control->listen_fd, (struct sockaddr*)&address, sizeof address) < 0 ||
        listen(control->listen_fd, 4) < 0) {
        /* Logged before the close, which could change errno. */
        weston_log("weston_control: cannot listen on %s: %s\n", path, strerror(errno));
        if (control->listen_fd >= 0) close(control->listen_fd);
        weston_seat_release(&control->seat);
        free(control);
        return -1;
    }
    control->listen_source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), control->listen_fd,
                                                  WL_EVENT_READABLE, listener_readable, control);
    const char* parent = getenv("SNARKWOBBLE_WESTON_PARENT");
    /* Text that is no number gives 0, which turns the parent check off just as an unset variable
       does. */
    control->parent = parent ? (pid_t)strtol(parent, NULL, 10) : 0;
    if (control->parent > 0) {
        control->parent_check =
            wl_event_loop_add_timer(wl_display_get_event_loop(compositor->wl_display), check_parent, control);
        if (control->parent_check) wl_event_source_timer_update(control->parent_check, 500);
    }
    control->destroy.notify = control_destroy;
    /* Hooked up last, so control_destroy finds everything in place; parent_check alone may be NULL
       there. */
    wl_signal_add(&compositor->destroy_signal, &control->destroy);
    weston_log("weston_control: listening on %s\n", path);
    return 0;
}
