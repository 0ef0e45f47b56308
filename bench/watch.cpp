// Times a program's start-up as the X server sees it, from outside the
// program: from just before it is spawned to the first drawing on the
// screen of a whole window of the given size, that is its first frame.
// Passes the program's output through and, once it has ended, adds one
// line "first_frame_ms=N"; ends with the program's status.
//
//   bench-watch WIDTH HEIGHT PROGRAM [ARGUMENT...]
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench-watch: %s\n", what);
    std::exit(1);
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        fail("usage: bench-watch WIDTH HEIGHT PROGRAM [ARGUMENT...]");
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        fail("cannot open the display");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        fail("the X server has no DAMAGE extension");
    const auto query =
        xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
    std::unique_ptr<xcb_damage_query_version_reply_t, Free> version(
        xcb_damage_query_version_reply(c, query, nullptr));
    if (!version)
        fail("DAMAGE does not answer");
    // Every drawing on the screen is reported, rectangle by rectangle, from
    // before the program is started: none can come too early to be seen.
    xcb_damage_create(c, xcb_generate_id(c), root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const double start = nowMs();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[3], nullptr, nullptr, argv + 3, environ) != 0)
        fail("cannot start the program");

    double firstFrame = -1;
    pollfd x{xcb_get_file_descriptor(c), POLLIN, 0};
    int status = 0;
    bool ended = false;
    while (firstFrame < 0) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, Free> event(raw);
            const int type = event->response_type & 0x7F;
            // The first frame is flushed whole: one rectangle of exactly
            // the window's size (a window manager's frame and title are
            // drawn in other shapes).
            if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
                const auto* drawn = reinterpret_cast<xcb_damage_notify_event_t*>(raw);
                if (drawn->area.width == width && drawn->area.height == height && firstFrame < 0)
                    firstFrame = nowMs() - start;
            }
        }
        xcb_flush(c);
        if (firstFrame >= 0)
            break;
        if (xcb_connection_has_error(c))
            fail("lost the display");
        // A program that ends, or fails, before its first frame is waited
        // for, not watched for ever.
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        if (poll(&x, 1, 100) < 0 && errno != EINTR)
            fail("cannot wait for the display");
    }
    if (!ended && waitpid(child, &status, 0) != child)
        fail("lost the program");
    if (firstFrame < 0)
        fail("the program ended before its first frame");
    std::printf("first_frame_ms=%.3f\n", firstFrame);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
