/*
 * Asks the window manager to drop the states that would defeat a show. It requests the state list
 * of every window first, then collects the replies in the same order, and sends the root one
 * client message for each unwanted state found. The windows' properties are not written here: the
 * change is the manager's to make.
 */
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

// Interned on the first call and kept for the life of the process, so later calls cost no round
// trip and do not look at the connection they pass.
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

void withdrawStackingStates(xcb_connection_t* c, xcb_window_t root,
                            const std::vector<xcb_window_t>& windows)
{
    const StateAtoms& atoms = stateAtoms(c);
    std::vector<xcb_get_property_cookie_t> asked;
    // Sending all requests before reading a reply is what keeps this to one round trip, however
    // many windows there are. The length counts 32-bit units, so only the first 64 atoms of a
    // longer list are looked at.
    for (xcb_window_t w : windows)
        asked.push_back(xcb_get_property(c, 0, w, atoms.state, XCB_ATOM_ATOM, 0, MostStates));
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto reply = xReply(xcb_get_property_reply, c, asked[i]);
        // A window that is gone gives no reply, and one without the property gives type None; both
        // are skipped, as is a property of another type or format.
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
            continue;
        const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and an atom takes four: 12 bytes are 3 states.
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (xcb_atom_t defeating : atoms.defeating) {
            // An atom that is None names no state and must not be matched against the list.
            if (defeating == XCB_ATOM_NONE
                || std::find(states, states + count, defeating) == states + count)
                continue;
            qCDebug(lcStates) << "window" << Qt::hex << windows[i] << Qt::dec
                              << "kept in a state that defeats a show: asked to take away atom"
                              << defeating;
            // EWMH: remove (0) the state, from an application (1).
            xcb_client_message_event_t message {};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = windows[i];
            message.type = atoms.state;
            message.data.data32[0] = 0;
            message.data.data32[1] = defeating;
            message.data.data32[3] = 1;
            // The substructure masks direct the message to clients that selected them on the root,
            // as a window manager does. Requests keep their order on a connection, so what is sent
            // next on c comes after it.
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&message));
        }
    }
}

}  // namespace tk::x11
