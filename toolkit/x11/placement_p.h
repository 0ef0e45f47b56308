// X11's side of where a window opens: whether the window manager put a new
// window's frame at the place the program asked for the window itself.
#pragma once

#include <QPoint>
#include <QtGui/qwindowdefs.h>

#include <optional>

namespace tk::x11 {

// Whether the window manager, having framed a window the program placed
// with its client's top left at `asked`, put the frame there instead (as
// one did at a first map, whatever the window's gravity): true, and the
// program asks for that place again; false when the client is where it was
// asked to be or the manager placed it elsewhere on purpose; none while the
// window is not framed (yet).
std::optional<bool> frameTookAskedPlace(WId window, QPoint asked);

}  // namespace tk::x11
