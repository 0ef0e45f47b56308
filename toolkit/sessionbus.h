// The session bus the program lets Qt use: the user's own, answering, or
// none. Qt's only use of it here is accessibility, and Qt calls it
// synchronously on the way to the first window, so the choice is made
// before Qt opens anything, within a bound no person would notice.
#pragma once

#include <QByteArray>
#include <QString>

namespace tk {

// Sets DBUS_SESSION_BUS_ADDRESS for the D-Bus library under Qt. A bus is
// the user's when the kernel says the user listens at its socket, asked
// before anything is sent; it answers when it takes the user in and replies
// to Hello in time. The variable then names:
// - when it names a bus, the first of its unix addresses whose bus is the
//   user's and answers (the variable is left as it is when that is its
//   first address);
// - when it is unset, $XDG_RUNTIME_DIR/bus, if that directory belongs to
//   the user with mode 0700, the socket belongs to the user (as libdbus
//   checks) and the bus answers in time;
// - otherwise an address that fails at once, so that the library neither
//   waits nor starts a bus of its own (dbus-launch --autolaunch).
// AT_SPI_BUS_ADDRESS, the accessibility bus named outright, is kept the
// same way, or unset when its bus does not answer. One bound covers both.
// Returns what was refused, for a warning, or nothing: the first bus
// another user's or silent.
QString chooseSessionBus();

// Whether the accessibility bus that the display's root window names
// (AT_SPI_BUS, which Qt joins outright) is the user's and answers, checked
// the same way within the same bound; what was refused in *refused.
bool accessibilityBusUsable(const QByteArray& address, QString* refused);

// What chooseSessionBus sets when there is no bus to use.
inline constexpr const char* NoSessionBus = "disabled:";

}  // namespace tk
