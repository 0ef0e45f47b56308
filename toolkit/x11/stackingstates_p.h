// Inside the toolkit: the states any client may ask a window manager to
// give one of the program's windows that keep a show from holding: kept
// above every other window, below every other, or full screen in a layer
// of its own (EWMH lets any client ask for them, and managers grant them).
#pragma once

#include "connection_p.h"

#include <vector>

namespace tk::x11 {

// Reads the windows' _NET_WM_STATE (one round trip) and asks the window
// manager to take away each such state any of them has, ahead of whatever
// the program asks next. Nothing off X.
void withdrawStackingStates(const std::vector<NativeWindow>& windows);

}  // namespace tk::x11
