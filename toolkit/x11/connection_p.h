// Inside the toolkit: the one place that gets the X connection Qt opened.
#pragma once

struct xcb_connection_t;

namespace tk::x11 {

// Qt's connection to the X server; null on any other platform (offscreen,
// native Wayland).
xcb_connection_t* connection();

} // namespace tk::x11
