// Inside the toolkit: the logging categories it writes under, one for each
// kind of decision it takes about the program's windows. Each is silent
// below information unless switched on, as in
// QT_LOGGING_RULES="lane.reclaim.debug=true"; the program prints their
// lines as Qt formats them, never under its own name.
#pragma once

#include <QLoggingCategory>

namespace tk {

// lane.stacking: windows brought to the front in show order, and the states
// another client gave them that are taken away (stacking.cpp,
// x11/stackingstates.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcStacking)
// lane.lostclicks: clicks a window manager kept and that the toolkit
// delivers (lostclicks.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcLostClicks)
// lane.reclaim: a window given a new native window to be shown again
// (window.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcReclaim)
// lane.bounds: a window put back within what its screen can show, or asked
// again for its place where the manager put its frame there (window.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcBounds)
// lane.scale: a scale no screen can show brought back, the display's
// settings not followed (application.cpp, x11/heldscale.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcScale)
// lane.bus: the session and accessibility buses joined or refused
// (sessionbus.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcBus)
// lane.requests: accessibility requests refused before Qt's bridge reads
// them (accessiblerequests.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcRequests)
// lane.pictures: the lamps drawn by the X server (x11/lamppictures.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcPictures)
// lane.x11: X errors of the toolkit's own requests, which would otherwise
// go unsaid (x11/reply_p.h).
Q_DECLARE_LOGGING_CATEGORY(lcX11)

}  // namespace tk
