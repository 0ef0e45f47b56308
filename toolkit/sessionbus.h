// The session bus the program lets Qt use: the user's own, answering, or
// none. Qt's only use of it here is accessibility, and Qt calls it
// synchronously on the way to the first window, so the choice is made
// before Qt opens anything, within a bound no person would notice.
#pragma once

namespace tk {

// Sets DBUS_SESSION_BUS_ADDRESS for the D-Bus library under Qt:
// - when the variable names a bus, the first of its unix addresses that
//   answers a greeting in time (the variable is left as it is when that is
//   its first address);
// - when it is unset, $XDG_RUNTIME_DIR/bus, if that directory belongs to
//   the user with mode 0700, the socket belongs to the user (as libdbus
//   checks) and the bus answers in time;
// - otherwise an address that fails at once, so that the library neither
//   waits nor starts a bus of its own (dbus-launch --autolaunch).
// AT_SPI_BUS_ADDRESS, the accessibility bus named outright, is kept the
// same way, or unset when its bus does not answer. One bound covers both.
void chooseSessionBus();

// What chooseSessionBus sets when there is no bus to use.
inline constexpr const char* NoSessionBus = "disabled:";

}  // namespace tk
