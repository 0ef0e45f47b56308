// Inside the toolkit: the one place that gets the X connection Qt opened.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace tk::x11 {

// An X window's id, as the toolkit's X code hands it to the rest.
using NativeWindow = std::uint32_t;

// Qt's connection to the X server; null on any other platform (offscreen,
// native Wayland).
xcb_connection_t* connection();

// Qt's connection has failed for good (xcb's error flag, which any thread
// may read).
bool connectionBroken();

// The display the program was asked to open (its -display option, or
// DISPLAY), for a connection of the toolkit's own; empty until told.
void rememberDisplayName(const QByteArray& name);
QByteArray displayName();

// The screen number a display name gives (":0.1" gives 1, ":0" 0);
// nothing when it is no display name.
std::optional<int> screenOfDisplayName(const QByteArray& name);

} // namespace tk::x11
