/*
 * Turns an enumerator into the X server's atom number through one process-wide table, filled whole
 * on the first lookup for a connection and read from memory after that.
 */
#include "atoms_p.h"

#include "connection_p.h"
#include "reply_p.h"

#include <array>
#include <cstring>
#include <mutex>

namespace tk::x11 {

namespace {

// Indexed by the enumerator's value, so the order must match Atom's: a swapped pair would still
// compile and return the wrong atom.
constexpr std::array<const char*, std::size_t(Atom::Count)> Names {
    "WM_STATE",
    "WM_S0",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_STAYS_ON_TOP",
    "_XSETTINGS_SETTINGS",
    "AT_SPI_BUS",
    "_LANE_SIGNAL_TIME",
};

struct Table {
    std::mutex lock;
    const xcb_connection_t* of = nullptr;
    std::array<xcb_atom_t, std::size_t(Atom::Count)> atoms {};
};

Table& table()
{
    static Table t;
    return t;
}

} // namespace

xcb_atom_t atom(Atom which)
{
    xcb_connection_t* c = connection();
    return c ? atom(which, c) : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_atom_t atom(Atom which, xcb_connection_t* on)
{
    Table& t = table();
    // Held across the round trip, so a second thread waits for the full table instead of reading a
    // half-filled one.
    const std::lock_guard<std::mutex> locked(t.lock);
    // A new connection (the platform opened again) has its table asked anew.
    if (t.of != on) {
        std::array<xcb_intern_atom_cookie_t, Names.size()> asked {};
        for (std::size_t i = 0; i < Names.size(); ++i)
            asked[i] = xcb_intern_atom(on, 0, uint16_t(std::strlen(Names[i])), Names[i]);
        // Replies are read only once all 13 requests are out, which costs one wait instead of 13.
        for (std::size_t i = 0; i < Names.size(); ++i) {
            const auto reply = xReply(xcb_intern_atom_reply, on, asked[i]);
            // A failed reply is kept as none, and not asked again while the connection stays the
            // same.
            t.atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        t.of = on;
    }
    return t.atoms[std::size_t(which)];
}

} // namespace tk::x11
