// Real input, and what a window manager or a task bar sends: XTEST clicks
// and keys, the close button's WM_DELETE_WINDOW, iconify and activation
// requests, and who holds the input.
#include "xsession.h"

#include "xquery.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace xtest {

using namespace x;

namespace {

QString grabStatus(const char* what, quint8 status)
{
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return QString();
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return QStringLiteral("%1 grabbed by another client").arg(QLatin1String(what));
    case XCB_GRAB_STATUS_FROZEN:
        return QStringLiteral("%1 frozen by another client's grab").arg(QLatin1String(what));
    case XCB_GRAB_STATUS_INVALID_TIME:
        return QStringLiteral("%1 grabbed later than now").arg(QLatin1String(what));
    default:
        return QStringLiteral("%1 not grabbable (status %2)").arg(QLatin1String(what)).arg(status);
    }
}

} // namespace

void XSession::click(QPoint onScreen)
{
    run(QStringLiteral("xdotool"),
        // No --sync: it waits for ever when the pointer is already there.
        { QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y()),
            QStringLiteral("click"), QStringLiteral("1") });
}

void XSession::clickIn(Role role, QPoint inClient)
{
    if (std::optional<WindowId> w = window(role))
        click(clientGeometry(*w).topLeft() + inClient);
}

std::optional<Role> XSession::clickNow(QPoint onScreen)
{
    // Held still, no other client's request (a map, a restack) can come
    // between finding the window under the pointer and the press; only a
    // few round trips long, so as not to hold the window manager back.
    xcb_grab_server(connection_);
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
        int16_t(onScreen.x()), int16_t(onScreen.y()), 0);
    // The innermost window there: a client, or a frame's title bar or
    // border, which is the window manager's.
    xcb_window_t under = root_;
    for (int depth = 0; depth < 4; ++depth) {
        const auto pointer = own(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, under), nullptr));
        const xcb_window_t child = pointer ? pointer->child : xcb_window_t(XCB_NONE);
        if (child == XCB_NONE)
            break;
        under = child;
    }
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

void XSession::key(const QString& keysym)
{
    run(QStringLiteral("xdotool"), { QStringLiteral("key"), keysym });
}

void XSession::closeThroughFrame(Role role)
{
    const std::optional<WindowId> w = window(role);
    if (!w)
        return;
    sendClientMessage(connection_, *w, *w, atom(Atom::WM_PROTOCOLS),
        { atom(Atom::WM_DELETE_WINDOW), XCB_CURRENT_TIME });
    xcb_flush(connection_);
}

QString XSession::heldInput()
{
    QStringList held;
    const auto pointer = own(xcb_grab_pointer_reply(connection_,
        xcb_grab_pointer(connection_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
            XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!pointer)
        held << QStringLiteral("pointer grab refused");
    else if (pointer->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    else
        held << grabStatus("pointer", pointer->status);
    const auto keyboard = own(xcb_grab_keyboard_reply(connection_,
        xcb_grab_keyboard(
            connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    if (!keyboard)
        held << QStringLiteral("keyboard grab refused");
    else if (keyboard->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    else
        held << grabStatus("keyboard", keyboard->status);
    xcb_flush(connection_);
    const auto where
        = own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // Buttons 1 to 5 down: a release that never went through.
    const quint16 buttons = where ? (where->mask & 0x1F00) : 0;
    if (buttons)
        held << QStringLiteral("pointer mask %1 (a button held down)").arg(hexId(where->mask));
    return held.join(QStringLiteral(", "));
}

void XSession::releaseInput()
{
    run(QStringLiteral("xdotool"),
        { QStringLiteral("keyup"), QStringLiteral("Alt_L"), QStringLiteral("Alt_R"),
            QStringLiteral("Shift_L"), QStringLiteral("Shift_R"), QStringLiteral("Control_L"),
            QStringLiteral("Control_R"), QStringLiteral("Super_L"), QStringLiteral("mouseup"),
            QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("2"),
            QStringLiteral("mouseup"), QStringLiteral("3") });
}

void XSession::iconify(WindowId w)
{
    if (windowManager_.isEmpty()) {
        // A manager's part: the state property, then the unmap.
        const xcb_atom_t wmState = atom(Atom::WM_STATE);
        const quint32 state[] = { IconicState, XCB_NONE };
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, wmState, wmState, 32, 2, state);
        xcb_unmap_window(connection_, w);
        xcb_flush(connection_);
        return;
    }
    sendClientMessage(connection_, root_, w, atom(Atom::WM_CHANGE_STATE), { IconicState });
    xcb_flush(connection_);
}

void XSession::activateAsPager(WindowId w)
{
    // Source indication 2: a pager's request.
    sendClientMessage(
        connection_, root_, w, atom(Atom::NET_ACTIVE_WINDOW), { 2, XCB_CURRENT_TIME });
    xcb_flush(connection_);
}

} // namespace xtest
