// X queries for the test helper: one table of the atoms it uses, interned
// once; replies owned by Reply (freed with free(), as xcb wants); the
// properties, trees and images it reads; and the one way it sends a client
// message.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace xtest::x {

// In the order of AtomNames.
enum class Atom : int {
    WM_PROTOCOLS,
    WM_DELETE_WINDOW,
    WM_STATE,
    WM_CHANGE_STATE,
    WM_WINDOW_ROLE,
    WM_S0,  // the window manager's selection on screen 0
    UTF8_STRING,
    RESOURCE_MANAGER,
    NET_SUPPORTED,
    NET_SUPPORTING_WM_CHECK,
    NET_CLIENT_LIST,
    NET_CLIENT_LIST_STACKING,
    NET_ACTIVE_WINDOW,
    NET_WORKAREA,
    NET_FRAME_EXTENTS,
    NET_WM_NAME,
    NET_WM_PID,
    NET_WM_PING,
    NET_WM_STATE,
    NET_WM_STATE_HIDDEN,
    NET_WM_STATE_ABOVE,
    NET_WM_STATE_BELOW,
    NET_WM_STATE_FULLSCREEN,
    AT_SPI_BUS,
    XSETTINGS_S0,
    XSETTINGS_SETTINGS,
    XdndEnter,
    XdndPosition,
    XdndDrop,
    XdndLeave,
    NET_WM_ICON,
    LANE_TEST_TIME, // a property touched for a fresh server time
    Count
};
// Every atom of the table, interned in one round trip.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A reply or an event from xcb, owned.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
template <typename T> Reply<T> own(T* reply)
{
    return Reply<T>(reply);
}

constexpr quint32 IconicState = 3; // WM_STATE's

QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type);
QList<quint32> words(const QByteArray& bytes);
QList<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w);
bool viewable(xcb_connection_t* c, xcb_window_t w);
// One round trip: the server has handled every request sent before.
void roundTrip(xcb_connection_t* c);
QString atomName(xcb_connection_t* c, xcb_atom_t a);
QString hexId(quint32 id);
QImage imageOf(xcb_connection_t* connection, xcb_window_t window, QSize size);

// A 32-bit client message about window, of type, sent to destination: to
// the root (for the window manager) with the substructure masks, or to the
// window itself with none.
void sendClientMessage(xcb_connection_t* c, xcb_window_t destination, xcb_window_t window,
    xcb_atom_t type, const std::array<quint32, 5>& data);

} // namespace xtest::x
