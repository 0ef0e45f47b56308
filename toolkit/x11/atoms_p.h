// Inside the toolkit: every atom its X code names, one table interned in
// one round trip per connection.
#pragma once

#include <xcb/xcb.h>

namespace tk::x11 {

enum class Atom {
    WM_STATE,
    WM_S0,  // the first screen's window manager selection
    _NET_SUPPORTING_WM_CHECK,
    _NET_CLIENT_LIST,
    _NET_ACTIVE_WINDOW,
    _NET_WM_STATE,
    _NET_WM_STATE_ABOVE,
    _NET_WM_STATE_BELOW,
    _NET_WM_STATE_FULLSCREEN,
    _NET_WM_STATE_STAYS_ON_TOP,  // KDE's older name of "above"
    _XSETTINGS_SETTINGS,
    AT_SPI_BUS,
    _LANE_SIGNAL_TIME,  // the program's own, touched for a fresh server time
    Count
};

// The atom on Qt's connection; XCB_ATOM_NONE with no connection, or when
// the server gave none.
xcb_atom_t atom(Atom which);
// The atom on the given connection (the guard's, before Qt has one); any
// thread.
xcb_atom_t atom(Atom which, xcb_connection_t* on);

} // namespace tk::x11
