// Inside the toolkit: what the X server and the window manager say of one
// of the program's windows, for the Qt side to decide whether to take it
// back (window.cpp).
#pragma once

#include "connection_p.h"

#include <optional>

namespace tk::x11 {

// The window manager running now over the window's root, known by its
// check window, which names itself while the manager lives (one that ended
// may leave the root naming it); 0 for none, nothing when the window is
// gone or off X.
std::optional<NativeWindow> managerOf(NativeWindow window);

// Where a window is, asked in one round trip (and two for the window
// manager's check window).
struct Place {
    bool exists = false;      // not destroyed (by another client)
    bool viewable = false;    // mapped, and every window around it
    bool framed = false;      // its parent is not the root
    bool hasWmState = false;  // carries WM_STATE, any client's to write
    NativeWindow root = 0;
    NativeWindow manager = 0;  // running now, 0 for none
};
Place placeOf(NativeWindow window);

// Whether the manager lists the window among those it manages; true when it
// keeps no list (nothing to judge by).
bool listedByManager(NativeWindow root, NativeWindow window);

} // namespace tk::x11
