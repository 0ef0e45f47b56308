// Inside the toolkit: the X events of the program's windows that bringing
// them to the front waits for (stacking.cpp), read beside Qt's, and the
// requests that make the server send them.
#pragma once

#include "connection_p.h"

namespace tk::x11 {

// Told of each event as it passes to Qt, which handles it once told.
class WindowEventSink {
public:
    virtual void mapped(NativeWindow window) = 0;
    virtual void unmapped(NativeWindow window) = 0;
    // The server said the window is on the screen, obscured or not.
    virtual void visible(NativeWindow window) = 0;
    virtual void destroyed(NativeWindow window) = 0;
    // The window was given the input focus (not by a grab's start or end).
    virtual void focused(NativeWindow window) = 0;
    // The property touched by touchTimeProperty changed: its notification
    // carries the server's time, which Qt takes as its own.
    virtual void timeTouched(NativeWindow window) = 0;

protected:
    ~WindowEventSink() = default;
};

// From now on the sink is told; false off X.
bool watchWindowEvents(WindowEventSink* sink);
// Adds visibility notifications to the window's event mask (Qt selects
// none), then asks whether it is already viewable, so that no map is
// missed in between; false when it is gone.
bool watchViewable(NativeWindow window);
// Appends nothing to a property of the program's own on the window; false
// when it cannot.
bool touchTimeProperty(NativeWindow window);

} // namespace tk::x11
