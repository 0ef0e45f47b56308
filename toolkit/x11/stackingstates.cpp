#include "stackingstates.h"

#include "xcbreply.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>

namespace tk::x11 {

namespace {

// Under the stacker's name: QT_LOGGING_RULES="lane.stacking.debug=true".
Q_LOGGING_CATEGORY(lcStates, "lane.stacking", QtInfoMsg)

struct StateAtoms {
    xcb_atom_t state;
    // Those that defeat a show; KDE's older name of "above" among them.
    std::array<xcb_atom_t, 4> defeating;
};

const StateAtoms& stateAtoms(xcb_connection_t* c)
{
    static const StateAtoms atoms {internedAtom(c, "_NET_WM_STATE"),
                                   {internedAtom(c, "_NET_WM_STATE_ABOVE"),
                                    internedAtom(c, "_NET_WM_STATE_BELOW"),
                                    internedAtom(c, "_NET_WM_STATE_FULLSCREEN"),
                                    internedAtom(c, "_NET_WM_STATE_STAYS_ON_TOP")}};
    return atoms;
}

// More states than EWMH names: a list longer than this is another client's.
constexpr uint32_t MostStates = 64;

}  // namespace

xcb_get_property_cookie_t askStackingStates(xcb_connection_t* c, xcb_window_t window)
{
    return xcb_get_property(c, 0, window, stateAtoms(c).state, XCB_ATOM_ATOM, 0, MostStates);
}

bool withdrawStackingStates(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                            xcb_get_property_cookie_t asked)
{
    const auto reply = xReply(xcb_get_property_reply, c, asked);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    bool asking = false;
    for (xcb_atom_t defeating : stateAtoms(c).defeating) {
        if (defeating == XCB_ATOM_NONE || std::find(states, states + count, defeating) == states + count)
            continue;
        qCDebug(lcStates) << "window" << Qt::hex << window << Qt::dec
                          << "has a state that defeats a show, asked away:" << defeating;
        // EWMH: remove (0), the state, none, from an application (1).
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = stateAtoms(c).state;
        message.data.data32[0] = 0;
        message.data.data32[1] = defeating;
        message.data.data32[3] = 1;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        asking = true;
    }
    return asking;
}

}  // namespace tk::x11
