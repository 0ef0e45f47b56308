// X11's side of where a window opens: whether the window manager put a new
// window's frame at the place the program asked for the window itself.
#pragma once

#include <QPoint>
#include <QtGui/qwindowdefs.h>

#include <optional>

namespace tk::x11 {

// Once a window manager has framed a window the program placed with its
// client's top left at `asked`: that place again, to ask for, when the
// manager put the frame there instead (as one did at a first map, whatever
// the window's gravity); none when the client is where it was asked to be,
// or the manager placed it elsewhere on purpose.
std::optional<QPoint> frameTookAskedPlace(WId window, QPoint asked);

}  // namespace tk::x11
