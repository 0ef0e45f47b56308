// Inside the toolkit: the display's scale, taken once as the platform opens.
#pragma once

namespace tk::x11 {

// On X: from now on Qt reads no change of the display's XSETTINGS, where
// Xft/DPI sets the scale of every window. Any client can write them; Qt
// 6.8 follows a change into a backing store of gigabytes (6144 dpi: 6.8 GB
// asked for) while the window keeps its size, and Qt 6.4 follows none.
// Once, after the application is made.
void holdDisplayScale();

}  // namespace tk::x11
