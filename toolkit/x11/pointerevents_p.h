// Inside the toolkit: the first button's presses and releases as XInput 2
// tells them, the physical device's (the slave's) beside the pointer's (the
// master's) that Qt reads, for lostclicks.cpp.
#pragma once

#include "connection_p.h"

#include <QPointF>

#include <cstdint>

namespace tk::x11 {

struct ButtonEvent {
    enum Kind {
        RawPress,    // as the master processes a press, whoever grabs it
        RawRelease,  // as the master processes a release
        Press,       // delivered to one of the program's windows
        Release,
    };
    Kind kind;
    bool ofMaster;         // the master's event, else the slave's own
    std::uint16_t source;  // the slave it came from
    std::uint32_t time;    // the server's
    // Press and Release alone: the window, where on it and on the screen,
    // in device pixels, and whether a modifier was held (Shift, Control,
    // Alt or Super).
    NativeWindow window = 0;
    QPointF at {};
    QPointF rootAt {};
    bool modified = false;
};

class ButtonSink {
public:
    // True when the event goes no further, not even to Qt.
    virtual bool button(const ButtonEvent& event) = 0;

protected:
    ~ButtonSink() = default;
};

// Selects the masters' raw presses and releases on every root, beside the
// mask Qt keeps for all devices, and tells the sink of the first button's
// events from now on; false off X or without XInput.
bool watchButtons(ButtonSink* sink);

} // namespace tk::x11
