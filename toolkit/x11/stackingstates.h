// Inside the toolkit: the states any client may ask a window manager to
// give one of the program's windows that keep a show from holding: kept
// above every other window, below every other, or full screen in a layer
// of its own (EWMH lets any client ask for them, and managers grant them).
#pragma once

#include <xcb/xcb.h>

#include <vector>

namespace tk::x11 {

// Reads the windows' _NET_WM_STATE (one round trip) and asks the window
// manager to take away each such state any of them has, ahead of whatever
// the program asks next.
void withdrawStackingStates(xcb_connection_t* c, xcb_window_t root,
                            const std::vector<xcb_window_t>& windows);

}  // namespace tk::x11
