// Inside the toolkit: the states any client may ask a window manager to
// give one of the program's windows that keep a show from holding: kept
// above every other window, below every other, or full screen in a layer
// of its own (EWMH lets any client ask for them, and managers grant them).
#pragma once

#include <xcb/xcb.h>

namespace tk::x11 {

// Asks the server for the window's _NET_WM_STATE, to be read with
// withdrawStackingStates; sent with the other requests of a round trip.
xcb_get_property_cookie_t askStackingStates(xcb_connection_t* c, xcb_window_t window);

// Reads that answer and asks the window manager to take away each such
// state the window has, before whatever the show asks next. True when it
// asked for any.
bool withdrawStackingStates(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                            xcb_get_property_cookie_t asked);

}  // namespace tk::x11
