/* kelvor-startup PROGRAM [ARG...]: starts the program on the X display of $DISPLAY and prints
 * the milliseconds from its start until it maps a top-level window whose name begins with
 * "Kelvor (" (the main window shown), then stops it with SIGTERM and waits for its end.
 * Exit code 1 when no such window appears within 10 s. */
#define _GNU_SOURCE
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Whether the window's WM_NAME begins with the prefix. */
static int NameBegins(xcb_connection_t* c, xcb_window_t w, const char* prefix) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), NULL);
    int match = 0;
    if (r) {
        const int len = xcb_get_property_value_length(r);
        match = len >= (int)strlen(prefix) &&
                memcmp(xcb_get_property_value(r), prefix, strlen(prefix)) == 0;
        free(r);
    }
    return match;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kelvor-startup PROGRAM [ARG...]\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "kelvor-startup: no X display\n");
        return 2;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, it.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const double start = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    double shown = -1;
    while (shown < 0 && NowMs() - start < 10000) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c))
                break;
            struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)e;
            if (NameBegins(c, map->window, "Kelvor ("))
                shown = NowMs() - start;
        }
        free(e);
    }
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    xcb_disconnect(c);
    if (shown < 0) {
        fprintf(stderr, "kelvor-startup: no window within 10 s\n");
        return 1;
    }
    printf("%.1f\n", shown);
    return 0;
}
