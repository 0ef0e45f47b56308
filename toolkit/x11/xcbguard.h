// Inside the toolkit: bounds on what Qt's X platform reads from the server
// on another client's say (xcbguard.cpp says how they are put in place).
#pragma once

#include <QByteArray>
#include <QString>

namespace tk::x11 {

// The most of any one property that is read, whoever asks: Qt reads the
// root's resource database and the settings manager's XSETTINGS whole,
// however large another client made them. Real ones hold a few kB.
inline constexpr quint32 MostPropertyBytes = 1u << 20;

// Decides whether Qt may join the accessibility bus that the root window's
// AT_SPI_BUS names: a bus Qt would otherwise join outright, whoever listens
// there. Qt reads an empty property when it may not.
void setAccessibilityBusCheck(bool (*check)(const QByteArray& address));

// What the X server gave as its reason when the last connection to it
// failed (an authorization refused, for one), as libxcb would have written
// it on stderr; empty when it gave none.
QString connectionRefusal();

}  // namespace tk::x11
