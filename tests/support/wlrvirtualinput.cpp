/*
 * Drives a compositor's pointer and keyboard through virtual devices made over a Wayland
 * connection of its own. start() connects, which calls offered() for each global and fills the
 * seat and the two managers, then makes the devices and uploads the keymap. It must have succeeded
 * before any input call, because those use the device pointers unchecked. Each public input call
 * ends in sent(), a round trip, so the compositor has handled the requests when the call returns.
 */
#include "wlrvirtualinput.h"

#include "virtual-keyboard-client-protocol.h"
#include "virtual-pointer-client-protocol.h"
#include "waylandglobals.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

namespace xtest {

namespace {

constexpr quint32 LeftButton = 0x110;  // BTN_LEFT
constexpr quint32 KeymapFormatXkbV1 = 1;  // wl_keyboard's keymap format

// A keymap by the names of xkeyboard-config's parts: the compositor
// compiles it and hands the whole of it to its clients, XWayland among
// them. Ended by a NUL, as the compositor reads it as a string.
constexpr char Keymap[] = "xkb_keymap {\n"
                          "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                          "  xkb_types { include \"complete\" };\n"
                          "  xkb_compat { include \"complete\" };\n"
                          "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                          "};\n";

}  // namespace

// start() can fail at several points and leaves what it made so far to this destructor, hence a
// test for each pointer. Objects go before the connection they belong to, with the display last.
WlrVirtualInput::~WlrVirtualInput()
{
    if (keyboard_)
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (pointer_)
        zwlr_virtual_pointer_v1_destroy(pointer_);
    if (pointers_)
        zwlr_virtual_pointer_manager_v1_destroy(pointers_);
    if (keyboards_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboards_));
    if (seat_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_) {
        // Destroy requests are only buffered on the client's side; the flush sends them before the
        // connection closes.
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void WlrVirtualInput::offered(wl_registry* registry, quint32 name, const char* interface,
                              quint32 version)
{
    // Fills a slot only while it is null, so if the compositor announces two seats the first one
    // is kept. The proxy's type is taken from the slot.
    const auto bind = [&](const wl_interface* wanted, auto** into) {
        if (!*into && std::strcmp(interface, wanted->name) == 0)
            *into = static_cast<std::remove_reference_t<decltype(**into)>*>(
                wl_registry_bind(registry, name, wanted, 1));
    };
    (void)version;  // the first version of each has all the tests send
    bind(&wl_seat_interface, &seat_);
    bind(&zwlr_virtual_pointer_manager_v1_interface, &pointers_);
    bind(&zwp_virtual_keyboard_manager_v1_interface, &keyboards_);
}

bool WlrVirtualInput::start(const QString& socket, QSize screen, QString* why)
{
    screen_ = screen;
    clock_.start();
    display_ = connectForGlobals(socket, this, &registry_, why);
    if (!display_)
        return false;
    // The round trip inside connectForGlobals() has already delivered the announcements, so a slot
    // still null here means the compositor did not offer that global.
    if (!seat_ || !pointers_ || !keyboards_) {
        *why = QStringLiteral("the compositor offers no %1")
                   .arg(!seat_       ? QStringLiteral("seat")
                        : !pointers_ ? QStringLiteral("virtual pointer")
                                     : QStringLiteral("virtual keyboard"));
        return false;
    }
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers_, seat_);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards_, seat_);
    const int fd = memfd_create("lane-test-keymap", MFD_CLOEXEC);
    // sizeof counts the closing NUL, which is therefore written to the file and included in the
    // size sent below. A short write is treated as a failure too.
    if (fd < 0 || ::write(fd, Keymap, sizeof Keymap) != qsizetype(sizeof Keymap)) {
        if (fd >= 0)
            ::close(fd);
        *why = QStringLiteral("no file for the virtual keyboard's keymap");
        return false;
    }
    // The keymap has to precede the first key: the protocol makes a key request without one an
    // error.
    zwp_virtual_keyboard_v1_keymap(keyboard_, KeymapFormatXkbV1, fd, sizeof Keymap);
    ::close(fd);  // sent: the compositor has its own copy
    // Requests return nothing by themselves, so a refusal only shows as a connection error once a
    // round trip is made.
    if (wl_display_roundtrip(display_) < 0) {
        *why = QStringLiteral("the compositor refused the virtual devices (error %1)")
                   .arg(wl_display_get_error(display_));
        return false;
    }
    return true;
}

void WlrVirtualInput::sent()
{
    // The input calls return no result, so a lost connection is only reported as a warning and the
    // test carries on.
    if (wl_display_roundtrip(display_) < 0)
        qWarning("the compositor closed the virtual devices' connection (error %d)",
                 wl_display_get_error(display_));
}

quint32 WlrVirtualInput::now() const
{
    // Milliseconds since start() started the clock, shared by both devices so that their events
    // are on one time line.
    return quint32(clock_.elapsed());
}

void WlrVirtualInput::moveTo(QPoint onScreen)
{
    // The position is sent as a share of the extent: x 960 with a width of 1920 is halfway across.
    // Coordinates go out unsigned, so onScreen must not be negative.
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now(), quint32(onScreen.x()),
                                            quint32(onScreen.y()), quint32(screen_.width()),
                                            quint32(screen_.height()));
    // A frame closes a group of pointer events, which the compositor then handles as one.
    zwlr_virtual_pointer_v1_frame(pointer_);
    sent();
}

void WlrVirtualInput::sendButton(bool pressed)
{
    // No round trip here, so that clicks() can queue several presses and releases without a pause
    // between them; callers finish with sent().
    zwlr_virtual_pointer_v1_button(pointer_, now(), LeftButton, pressed ? 1 : 0);
    zwlr_virtual_pointer_v1_frame(pointer_);
}

void WlrVirtualInput::button(bool pressed)
{
    sendButton(pressed);
    sent();
}

// Even steps press and odd ones release: a count of 2 runs i from 0 to 3 and sends press, release,
// press, release.
void WlrVirtualInput::clicks(int count)
{
    // One flush, handled in order before the round trip returns.
    for (int i = 0; i < 2 * count; ++i)
        sendButton(i % 2 == 0);
    sent();
}

void WlrVirtualInput::key(quint32 code, bool pressed)
{
    // The code is the Linux input code, without the 8 that X adds for its keycodes.
    zwp_virtual_keyboard_v1_key(keyboard_, now(), code, pressed ? 1 : 0);
    sent();
}

}  // namespace xtest
