#include "rawpresses.h"

#include "xquery.h"

#include <xcb/xinput.h>

#include <cstring>

namespace xtest {

using namespace x;

namespace {

// Kept to the last so many: a row asks about its last few presses.
constexpr qsizetype MostPresses = 1000;

}  // namespace

RawPresses::RawPresses(xcb_connection_t* connection) : connection_(connection)
{
    if (xcb_connection_has_error(connection_))
        return;
    static const char name[] = "XInputExtension";
    const auto extension = own(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, uint16_t(std::strlen(name)), name), nullptr));
    if (!extension || !extension->present)
        return;
    // Raw events on the root need the client to speak XInput 2.1 or later.
    const auto version = own(xcb_input_xi_query_version_reply(
        connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
    if (!version || (version->major_version == 2 && version->minor_version < 2))
        return;
    // The slave devices' presses: each device's own, one per press, at the
    // time it came in (a master's may wait behind a frozen grab).
    struct {
        xcb_input_event_mask_t header;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    if (own(xcb_request_check(connection_,
                              xcb_input_xi_select_events_checked(connection_, root, 1, &mask.header))))
        return;
    opcode_ = extension->major_opcode;
}

RawPresses::~RawPresses()
{
    xcb_disconnect(connection_);
}

QList<quint32> RawPresses::after(quint32 after)
{
    if (!opcode_ || xcb_connection_has_error(connection_))
        return {};
    // Everything the server sent up to now is in once a round trip is back.
    roundTrip(connection_);
    while (const auto event = own(xcb_poll_for_event(connection_))) {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
        if ((generic->response_type & 0x7F) != XCB_GE_GENERIC || generic->extension != opcode_
            || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            continue;
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
        // A master's raw event repeats its slave's.
        if (raw->detail == 1 && raw->deviceid == raw->sourceid)
            presses_.append(raw->time);
    }
    if (presses_.size() > MostPresses)
        presses_.remove(0, presses_.size() - MostPresses);
    QList<quint32> found;
    for (quint32 t : presses_) {
        if (t > after)
            found.append(t);
    }
    return found;
}

}  // namespace xtest
