// Real input, and what a window manager or a task bar sends: XTEST clicks
// and keys, the close button's WM_DELETE_WINDOW, iconify and activation
// requests, and who holds the input.
#include "xsession.h"

#include "compositor.h"
#include "rawpresses.h"
#include "rootchanges.h"
#include "xquery.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <functional>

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

// With the server grabbed: where the pointer is, whether button 1 is down,
// and the innermost window under it, a client or a frame's part.
struct Pointer {
    QPoint at;
    bool button1 = false;
    xcb_window_t under = XCB_NONE;
    QList<xcb_window_t> path;  // from the root's child down to under
};

Pointer pointerNow(xcb_connection_t* c, xcb_window_t root)
{
    Pointer p;
    p.under = root;
    for (int depth = 0; depth < 4; ++depth) {
        const auto pointer = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, p.under), nullptr));
        if (!pointer)
            break;
        if (depth == 0) {
            p.at = QPoint(pointer->root_x, pointer->root_y);
            p.button1 = pointer->mask & XCB_BUTTON_MASK_1;
        }
        if (pointer->child == XCB_NONE)
            break;
        p.under = pointer->child;
        p.path.append(p.under);
    }
    return p;
}

// XTEST input at the server's current time.
void moveTo(xcb_connection_t* c, xcb_window_t root, QPoint onScreen)
{
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(onScreen.x()),
                        int16_t(onScreen.y()), 0);
}

void button(xcb_connection_t* c, xcb_window_t root, uint8_t type)
{
    xcb_test_fake_input(c, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
}

// The pointer's presses and releases grabbed on the root; empty, or why not.
QString grabButtons(xcb_connection_t* c, xcb_window_t root, uint8_t pointerMode)
{
    const auto grab = own(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         pointerMode, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    return grab ? grabStatus("the pointer", grab->status) : QStringLiteral("no reply to the grab");
}

// Whether the X server has the key (a Linux input code) down.
bool keyDown(xcb_connection_t* c, quint32 code)
{
    const auto keymap = own(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    const quint32 keycode = code + 8;  // X's keycodes are evdev's plus 8
    return keymap && keycode < 256 && (keymap->keys[keycode / 8] & (1 << (keycode % 8)));
}

// The modifiers a person may have left down.
const char* const Modifiers[] = {"Alt_L", "Alt_R", "Shift_L", "Shift_R", "Control_L",
                                 "Control_R", "Super_L"};

} // namespace

bool XSession::inputSeen(const std::function<bool()>& condition)
{
    // Polled closely: a fast row's next input follows at once.
    QDeadlineTimer deadline(StateTimeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
    return true;
}

std::array<QPoint, 3> XSession::approachTo(QPoint onScreen) const
{
    const QPoint side = onScreen.x() + 8 < screen_.width() ? QPoint(1, 0) : QPoint(-1, 0);
    const QPoint down = onScreen.y() + 8 < screen_.height() ? QPoint(0, 1) : QPoint(0, -1);
    return {onScreen + 5 * side + 2 * down, onScreen + 3 * side, onScreen};
}

void XSession::sendMove(QPoint onScreen)
{
    // A compositor finds the surface under its pointer as the pointer
    // moves, a move to where its pointer already is moves nothing, and a
    // press sent on the heels of a move was seen to go to the surface under
    // the pointer before. So the hand comes onto the point from beside it:
    // through two points near it (one at least is not where the
    // compositor's pointer is), the second seen by XWayland before the last
    // step, each step real motion. A compositor may put the X pointer a
    // pixel off its own (sway: one above, over a framed window); the hand
    // then aims by what it saw on the way, as a person's eye corrects it.
    const std::array<QPoint, 3> near = approachTo(onScreen);
    // Where the X pointer came to within a pixel of `at`; none if it never
    // did (no window of XWayland's there).
    const auto landedBy = [&](QPoint at) -> std::optional<QPoint> {
        QPoint seen;
        const bool came = inputSeen([&] {
            seen = pointerNow(connection_, root_).at;
            return qAbs(seen.x() - at.x()) <= 1 && qAbs(seen.y() - at.y()) <= 1;
        });
        return came ? std::optional(seen) : std::nullopt;
    };
    input_->moveTo(near[0]);
    input_->moveTo(near[1]);
    const std::optional<QPoint> approached = landedBy(near[1]);
    const QPoint off = approached ? *approached - near[1] : QPoint();
    input_->moveTo(onScreen - off);
    const std::optional<QPoint> landed = landedBy(onScreen);
    if (!landed) {
        qInfo("the X pointer did not come to %d,%d: no window of XWayland's there",
              onScreen.x(), onScreen.y());
        return;
    }
    if (*landed == onScreen)
        return;
    // A pixel off again (another window's offset): once more, by that.
    input_->moveTo(onScreen - off + (onScreen - *landed));
    if (!inputSeen([&] { return pointerNow(connection_, root_).at == onScreen; }))
        qInfo("the X pointer came to %d,%d, not %d,%d, however the hand aimed",
              landed->x(), landed->y(), onScreen.x(), onScreen.y());
}

void XSession::sendButton(bool pressed, bool awaitSeen)
{
    input_->button(pressed);
    if (awaitSeen && !inputSeen([&] { return pointerNow(connection_, root_).button1 == pressed; }))
        qInfo("the X server never had button 1 %s: the compositor kept the %s",
              pressed ? "down" : "up", pressed ? "press" : "release");
}

void XSession::sendKey(quint32 code, bool pressed)
{
    input_->key(code, pressed);
    if (!inputSeen([&] { return keyDown(connection_, code) == pressed; }))
        qInfo("the X server never had key %u %s: no window of XWayland's has the keyboard",
              code, pressed ? "down" : "up");
}

void XSession::warmUpInput()
{
    // A compositor's new virtual devices were seen (mutter 43 and 48) to
    // lose their first motion and key while XWayland took their keymap:
    // spent here on a window of the session's own, focused as a new window
    // is, until each shows.
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t w = xcb_generate_id(connection_);
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
    const QRect area(QPoint(screen_.width() / 2 - 100, screen_.height() / 2 - 100), QSize(200, 200));
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, w);
    xcb_flush(connection_);
    const auto focused = [&] {
        const auto focus = own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return focus && focus->focus == w;
    };
    if (!waitUntil(focused, StateTimeoutMs))
        qInfo("the compositor did not focus a new window of the session's");
    const QPoint middle = clientGeometry(w).center();
    const auto near = [&](QPoint at) {
        const QPoint seen = pointerNow(connection_, root_).at;
        return qAbs(seen.x() - at.x()) <= 1 && qAbs(seen.y() - at.y()) <= 1;
    };
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        input_->moveTo(middle);
        const quint32 shift = inputCode(QStringLiteral("Shift_L"));
        input_->key(shift, true);
        input_->key(shift, false);
        waitUntil([&] {
            while (const auto event = own(xcb_poll_for_event(connection_))) {
                if ((event->response_type & 0x7F) == XCB_KEY_PRESS)
                    typed = true;
            }
            return typed && near(middle);
        }, 2000);
    }
    if (!typed)
        qInfo("the compositor's keyboard never reached a window of the session's");
    xcb_destroy_window(connection_, w);
    xcb_flush(connection_);
    // And off where it was: KWin was seen to keep its pointer on the gone
    // window's surface while the pointer moved within its old place, so
    // that XWayland put the X pointer where that surface had it (18 px
    // below the point sent) until the pointer left that place.
    input_->moveTo(QPoint(20, 20));
}

QString XSession::pointerFoundUnaimable() const
{
    return unaimable_.isEmpty()
        ? QString()
        : unaimable_ + QStringLiteral(" (found in an earlier case of this session)");
}

QString XSession::pointerUnaimableOver(WindowId w)
{
    if (!input_)
        return QString();
    // Found once, it holds for the session: each later case says so at
    // once rather than wait out the bound again.
    if (!unaimable_.isEmpty())
        return pointerFoundUnaimable();
    // Within the pixel a compositor may put it off (see sendMove).
    const auto near = [&](QPoint at) {
        const QPoint seen = pointerNow(connection_, root_).at;
        return qAbs(seen.x() - at.x()) <= 1 && qAbs(seen.y() - at.y()) <= 1;
    };
    const QRect client = clientGeometry(w);
    for (const QPoint aim : {client.center(), client.center() + QPoint(client.width() / 4, client.height() / 5)}) {
        // KWin was seen to pass on no motion over a window it had just
        // taken in until later motion came, however long the pointer then
        // stood still: the hand moves onto the point again while the X
        // pointer is not there, as a person's does when the pointer seems
        // stuck. Only where it never comes is the pointer unaimable.
        QElapsedTimer sinceApproach;
        const auto approach = [&] {
            for (const QPoint step : approachTo(aim))
                input_->moveTo(step);
            sinceApproach.start();
        };
        approach();
        const bool came = waitUntil([&] {
            if (near(aim))
                return true;
            if (sinceApproach.hasExpired(250))
                approach();
            return false;
        }, StateTimeoutMs);
        if (!came) {
            const QPoint seen = pointerNow(connection_, root_).at;
            unaimable_ = QStringLiteral("its pointer, sent to %1,%2 over a window of XWayland's at "
                                        "%3,%4, came to %5,%6 in X: no click can be aimed there")
                             .arg(aim.x())
                             .arg(aim.y())
                             .arg(client.x())
                             .arg(client.y())
                             .arg(seen.x())
                             .arg(seen.y());
            return unaimable_;
        }
    }
    return QString();
}

QString XSession::compositorShowsActivation()
{
    // Windows of the session's own, floated by a tiling manager's rule for
    // the program (their class matches it), where the user asked (USPosition,
    // USSize, which placing managers honour). XWayland's root visual is
    // TrueColor: a pixel is its RGB.
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const auto probe = [&](QPoint corner, QRgb colour) {
        const xcb_window_t w = xcb_generate_id(connection_);
        const uint32_t attributes[] = {colour & 0xffffff, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, int16_t(corner.x()),
                          int16_t(corner.y()), 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, attributes);
        static const char className[] = "lane-signal-probe\0Lane-signal-probe";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof className, className);
        // A fixed size and static gravity, as the program's windows ask.
        const quint32 hints[18] = {1 | 2 | 16 | 32 | 512, quint32(corner.x()), quint32(corner.y()),
                                   200, 200, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 0, 0,
                                   10};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(connection_, w);
        xcb_flush(connection_);
        waitUntil([&] { return viewable(connection_, w); }, StateTimeoutMs);
        return WindowId(w);
    };
    // Two, the second mapped over the first.
    if (!picture_)
        return QString();
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0)};
    const QPoint middle(screen_.width() / 2, screen_.height() / 2);
    const QList<WindowId> probes{probe(middle - QPoint(150, 150), colours[0]),
                                 probe(middle - QPoint(50, 50), colours[1])};
    // Where the manager put them: judged where both are.
    const QRect both = clientGeometry(probes[0]).intersected(clientGeometry(probes[1]));
    const QPoint overlap = both.center();
    const auto shows = [&](QRgb colour) {
        const QImage picture = picture_->grab();
        return !picture.isNull() && picture.rect().contains(overlap)
               && (picture.pixel(overlap) & 0xffffff) == (colour & 0xffffff);
    };
    QString why;
    // Where the two do not overlap, or the second never shows over the
    // first, nothing is judged.
    if (!both.isEmpty() && waitUntil([&] { return shows(colours[1]); }, StateTimeoutMs)) {
        sendClientMessage(connection_, root_, probes.first(), atom(Atom::NET_ACTIVE_WINDOW),
                          {2, serverTime(probes.first())});
        xcb_flush(connection_);
        if (!waitUntil([&] { return shows(colours[0]); }, StateTimeoutMs))
            why = QStringLiteral("it brings no window to the front on the window's activation (on "
                                 "its screen a window of the session's, activated, stayed behind "
                                 "the one mapped after it, whatever X's stacking said): the "
                                 "presentation cannot hold there");
    } else {
        qInfo("not judged whether the compositor shows an activated window in front: two windows "
              "of the session's never showed one over the other");
    }
    destroyWindows(probes);
    return why;
}

QStringList XSession::windowSystemChangesBetween(PressTime first, PressTime second)
{
    return rootChanges_ ? rootChanges_->between(first.from, second.to) : QStringList();
}

void XSession::click(QPoint onScreen)
{
    if (input_) {
        sendMove(onScreen);
        sendButton(true);
        sendButton(false);
        return;
    }
    run(QStringLiteral("xdotool"),
        // No --sync: it waits for ever when the pointer is already there.
        { QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y()),
            QStringLiteral("click"), QStringLiteral("1") });
}

void XSession::clickIn(Window role, QPoint inClient)
{
    if (std::optional<WindowId> w = window(role))
        click(clientGeometry(*w).topLeft() + inClient);
}

std::optional<Window> XSession::withServerHeld(QPoint onScreen, const std::function<bool()>& input)
{
    // Held still, no other client's request (a map, a restack) can come
    // between finding the window under the pointer and the input; only a
    // few round trips long, so as not to hold the window manager back.
    // A Wayland compositor is no X client, though: whenever its own pointer
    // enters one of XWayland's windows, XWayland puts the X pointer where
    // the compositor's is, grab or no grab. So the place is read again
    // after each press and release: a click the pointer left under way is
    // not the click the test sent.
    // Through a compositor's input the server cannot be held: the
    // compositor, XWayland's window manager, would wait on it before it
    // passed the input on. The place is then read as each press shows.
    const bool hold = !input_;
    if (hold)
        xcb_grab_server(connection_);
    click_ = {};
    moveHeld(onScreen);
    const bool sent = input();
    if (hold)
        xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    throwIfLost(true);
    if (!sent)
        return std::nullopt;
    return roleAtPress();
}

std::optional<Window> XSession::roleAtPress()
{
    if (!click_.disturbance.isEmpty())
        return std::nullopt;
    if (windows().contains(click_.pressedOn))
        return roleOf(click_.pressedOn);
    // Said, for a row whose click the tree has on none of the program's
    // windows.
    QStringList path;
    for (xcb_window_t w : click_.pressedPath)
        path << describeWindow(w) + (viewable(connection_, w) ? QString() : QStringLiteral(" unviewable"));
    qInfo("at the press at %d,%d the X tree had no window of the program's under the pointer: "
          "the root, %s",
          click_.pressedAt.x(), click_.pressedAt.y(),
          qPrintable(path.isEmpty() ? QStringLiteral("nothing") : path.join(QStringLiteral(", "))));
    return std::nullopt;
}

void XSession::moveHeld(QPoint onScreen)
{
    if (input_)
        sendMove(onScreen);
    else
        moveTo(connection_, root_, onScreen);
    click_.expected = onScreen;
}

void XSession::pressHeld()
{
    if (input_)
        click_.focusBeforePress = inputFocus();
    click_.time.from = timeNow();
    if (input_)
        sendButton(true);
    else
        button(connection_, root_, XCB_BUTTON_PRESS);
    // What the tree, held still, has under the pointer. Under KWin's
    // XWayland the press was seen to go to a window the tree did not yet
    // have there: the two server times around it let the test find where
    // the program was given it.
    const Pointer p = pointerNow(connection_, root_);
    click_.pressedOn = p.under;
    click_.pressedPath = p.path;
    click_.pressedAt = p.at;
    click_.time.to = timeNow();
    click_.presses.append(click_.time);
    // Only a compositor's XWayland moves the pointer on its own. Under X a
    // window manager's grab may freeze it, queueing the test's own input.
    if (setup_.kind == Setup::Kind::XWayland && (p.at != click_.expected || !p.button1))
        click_.disturbance.append(
            QStringLiteral("at the press the X pointer was at %1,%2 with button 1 %3, not at %4,%5")
                .arg(p.at.x())
                .arg(p.at.y())
                .arg(p.button1 ? QStringLiteral("down") : QStringLiteral("up"))
                .arg(click_.expected.x())
                .arg(click_.expected.y()));
}

void XSession::releaseHeld()
{
    if (input_) {
        sendButton(false);
        click_.focusAfterRelease = inputFocus();
    } else {
        button(connection_, root_, XCB_BUTTON_RELEASE);
    }
    const Pointer p = pointerNow(connection_, root_);
    // A pointer frozen by a grab stays where the press was.
    if (setup_.kind == Setup::Kind::XWayland && p.at != click_.expected && p.at != click_.pressedAt)
        click_.disturbance.append(QStringLiteral("at the release the X pointer was at %1,%2, not at %3,%4")
                                      .arg(p.at.x())
                                      .arg(p.at.y())
                                      .arg(click_.expected.x())
                                      .arg(click_.expected.y()));
}

std::optional<Window> XSession::focusTakenDuringLastClick(Window clicked) const
{
    const std::optional<Window> after = click_.focusAfterRelease;
    if (!after || *after == clicked || after == click_.focusBeforePress)
        return std::nullopt;
    return after;
}

QString XSession::clickDisturbance() const
{
    if (click_.disturbance.isEmpty())
        return QString();
    return QStringLiteral("the window system moved the X pointer during the click (a Wayland "
                          "compositor's pointer entering a window of XWayland's takes the X "
                          "pointer with it): ")
        + click_.disturbance.join(QStringLiteral("; "));
}

quint32 XSession::clockWindow()
{
    if (!clock_) {
        clock_ = xcb_generate_id(connection_);
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection_, 0, clock_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    }
    return clock_;
}

quint32 XSession::timeNow()
{
    // A property change's time, its notification fetched with one round
    // trip: no wait beyond that while the server is held.
    const xcb_atom_t name = atom(Atom::LANE_TEST_TIME);
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, clockWindow(), name, XCB_ATOM_STRING, 8,
                        0, nullptr);
    roundTrip(connection_);
    while (const auto event = own(xcb_poll_for_queued_event(connection_))) {
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            continue;
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (notify->window == clock_ && notify->atom == name)
            return notify->time;
    }
    return 0;
}

std::optional<Window> XSession::pressLoggedAt(PressTime time)
{
    // Once the program answers a ping sent now, it has handled every press
    // the server gave it before, and said so on stderr before answering.
    if (!programAnswers())
        return std::nullopt;
    const QProcess::ProcessChannel channel = program_.readChannel();
    program_.setReadChannel(QProcess::StandardError);
    while (program_.waitForReadyRead(0)) {
    }
    const QString said = QString::fromLocal8Bit(program_.peek(program_.bytesAvailable()));
    program_.setReadChannel(channel);
    // A click made while a grab held the pointer frozen goes where the
    // pointer's own press, once let go, went, if the program says so.
    static const QRegularExpression press(QStringLiteral(
        "(physical press|pointer was frozen,) on window ([0-9a-f]+) at time (\\d+)"));
    std::optional<WindowId> took;
    for (auto it = press.globalMatch(said); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const quint32 at = m.captured(3).toUInt();
        if (at >= time.from && at <= time.to)
            took = m.captured(2).toUInt(nullptr, 16);
    }
    if (!took)
        return std::nullopt;
    return roleOf(*took);
}

std::optional<Window> XSession::clickNow(QPoint onScreen)
{
    return withServerHeld(onScreen, [this] {
        pressHeld();
        releaseHeld();
        return true;
    });
}

void XSession::key(const QString& keysym)
{
    if (const quint32 code = inputCode(keysym); input_ && code) {
        sendKey(code, true);
        sendKey(code, false);
        return;
    }
    if (input_)
        qWarning("no input code for %s: sent through XTEST", qPrintable(keysym));
    run(QStringLiteral("xdotool"), { QStringLiteral("key"), keysym });
}

void XSession::closeThroughFrame(Window role)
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
    if (input_) {
        // What the compositor holds down, let go through it.
        for (const char* name : Modifiers) {
            const quint32 code = inputCode(QLatin1String(name));
            if (keyDown(connection_, code))
                sendKey(code, false);
        }
        if (pointerNow(connection_, root_).button1)
            sendButton(false);
        return;
    }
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

void XSession::setAllOnesSizeHints(WindowId window)
{
    const QList<quint32> hints(18, 0xFFFFFFFFu);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, uint32_t(hints.size()), hints.constData());
    xcb_flush(connection_);
}

void XSession::configureWindow(WindowId window, QRect geometry)
{
    const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()),
                               uint32_t(geometry.width()), uint32_t(geometry.height())};
    xcb_configure_window(connection_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection_);
}

WindowId XSession::coverWith(QRect onScreen, QRgb colour)
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t cover = xcb_generate_id(connection_);
    // Drawn by the server in its background pixel (a 24-bit TrueColor
    // root's pixel is 0x00RRGGBB); no window manager takes it in.
    const uint32_t values[] = {colour & 0xFFFFFF, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover, root_, int16_t(onScreen.x()),
                      int16_t(onScreen.y()), uint16_t(onScreen.width()),
                      uint16_t(onScreen.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover);
    // Mapped and painted once the server has handled the map.
    roundTrip(connection_);
    return cover;
}

void XSession::destroyWindow(WindowId window)
{
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
}

void XSession::unmapWindow(WindowId window)
{
    xcb_unmap_window(connection_, window);
    xcb_flush(connection_);
}

void XSession::giveFocus(WindowId window)
{
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

void XSession::reparentIntoStranger(WindowId window, Stranger kind)
{
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t stranger = xcb_generate_id(connection_);
    QRect where(0, 0, 100, 100);
    if (kind == Stranger::ShownOffScreen)
        where.moveLeft(screen_.width() + 200);
    else if (kind == Stranger::ShownAsPixel)
        where = QRect(screen_.width() / 2, screen_.height() / 2, 1, 1);
    else if (kind == Stranger::ShownBelowAll)
        where = QRect(QPoint(), screen_);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, stranger, root_, int16_t(where.x()),
                      int16_t(where.y()), uint16_t(where.width()), uint16_t(where.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (kind == Stranger::ShownBelowAll) {
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(connection_, stranger, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    }
    if (kind != Stranger::Unmapped)
        xcb_map_window(connection_, stranger);
    xcb_reparent_window(connection_, window, stranger, 0, 0);
    xcb_flush(connection_);
}

void XSession::forgeManagedState(WindowId window)
{
    const xcb_atom_t wmState = atom(Atom::WM_STATE);
    const quint32 normal[] = {1, XCB_NONE};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, normal);
    xcb_flush(connection_);
}

void XSession::askState(WindowId window, Atom state)
{
    // Add (1), the state, none, from an application (1).
    sendClientMessage(connection_, root_, window, atom(Atom::NET_WM_STATE),
                      {1, atom(state), 0, 1, 0});
    xcb_flush(connection_);
}

bool XSession::hasState(WindowId window, Atom state)
{
    return words(property(connection_, window, atom(Atom::NET_WM_STATE), XCB_ATOM_ATOM))
        .contains(atom(state));
}

void XSession::sendJunkMessages(WindowId window, int count)
{
    const xcb_atom_t unknown = atom(Atom::LANE_TEST_TIME);
    for (int i = 0; i < count; ++i) {
        switch (i % 7) {
        case 0:  // a protocol that does not exist
            sendClientMessage(connection_, window, window, atom(Atom::WM_PROTOCOLS),
                              {unknown, XCB_CURRENT_TIME, 0, 0, 0});
            break;
        case 1:  // an atom that is none
            sendClientMessage(connection_, window, window, atom(Atom::WM_PROTOCOLS),
                              {0xFFFFFFFFu, XCB_CURRENT_TIME, 0, 0, 0});
            break;
        case 2:  // a drag that never was: its source, version 5, no types
            sendClientMessage(connection_, window, window, atom(Atom::XdndEnter),
                              {root_, 5u << 24, 0, 0, 0});
            break;
        case 3:
            sendClientMessage(connection_, window, window, atom(Atom::XdndPosition),
                              {root_, 0, 0, XCB_CURRENT_TIME, 0});
            break;
        case 4:
            sendClientMessage(connection_, window, window, atom(Atom::XdndDrop),
                              {root_, 0, XCB_CURRENT_TIME, 0, 0});
            break;
        case 5:
            sendClientMessage(connection_, window, window, atom(Atom::XdndLeave), {root_, 0, 0, 0, 0});
            break;
        default:  // a type nobody knows
            sendClientMessage(connection_, window, window, unknown, {0, 0, 0, 0, 0});
            break;
        }
        // The server queues events for a client that reads them late; a
        // round trip now and then keeps the test's own queue short.
        if (i % 1000 == 999)
            roundTrip(connection_);
    }
    roundTrip(connection_);
}

void XSession::remapKeysThenKillProgram(int count)
{
    const std::optional<WindowId> panel = window(Window::Form1);
    const xcb_keycode_t keycode = xcb_keycode_t(xcb_get_setup(connection_)->max_keycode - 1);
    for (int i = 0; i < count; ++i) {
        const xcb_keysym_t keysyms[] = {xcb_keysym_t('a' + i % 26), xcb_keysym_t('A' + i % 26)};
        xcb_change_keyboard_mapping(connection_, 1, keycode, 2, keysyms);
    }
    if (panel)
        xcb_kill_client(connection_, *panel);
    roundTrip(connection_);
}

void XSession::setRootProperty(const QByteArray& name, const QByteArray& value)
{
    const auto interned = own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!interned)
        return;
    // In pieces the server takes in one request each.
    constexpr qsizetype Piece = 1 << 20;
    qsizetype at = 0;
    do {
        const qsizetype n = std::min(Piece, value.size() - at);
        xcb_change_property(connection_, at ? XCB_PROP_MODE_APPEND : XCB_PROP_MODE_REPLACE, root_,
                            interned->atom, XCB_ATOM_STRING, 8, uint32_t(n), value.constData() + at);
        at += n;
        if (at % (16 * Piece) == 0)
            roundTrip(connection_);
    } while (at < value.size());
    roundTrip(connection_);
}

namespace {

// XSETTINGS as a manager publishes them (in this client's byte order): a
// header, then one integer setting, Xft/DPI in 1024ths of a dot per inch.
QByteArray settingsWithDpi(quint32 serial, int dpi)
{
    QByteArray bytes;
    const auto card32 = [&bytes](quint32 v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    bytes.append(Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? '\0' : '\1');
    bytes.append(3, '\0');
    card32(serial);
    card32(1);
    const QByteArray name("Xft/DPI");
    bytes.append('\0');  // an integer
    bytes.append('\0');
    const quint16 length = quint16(name.size());
    bytes.append(reinterpret_cast<const char*>(&length), 2);
    bytes.append(name);
    bytes.append((4 - name.size() % 4) % 4, '\0');
    card32(serial);
    card32(quint32(dpi * 1024));
    return bytes;
}

}  // namespace

bool XSession::serveSettings(int dpi, QString* why)
{
    const auto owner = own(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom(Atom::XSETTINGS_S0)), nullptr));
    if (owner && owner->owner != XCB_NONE) {
        *why = QStringLiteral("another client serves XSETTINGS");
        return false;
    }
    settings_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, settings_, root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    changeSettingsDpi(dpi);
    xcb_set_selection_owner(connection_, settings_, atom(Atom::XSETTINGS_S0), XCB_CURRENT_TIME);
    roundTrip(connection_);
    return true;
}

void XSession::changeSettingsDpi(int dpi)
{
    const QByteArray bytes = settingsWithDpi(++settingsSerial_, dpi);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, settings_, atom(Atom::XSETTINGS_SETTINGS),
                        atom(Atom::XSETTINGS_SETTINGS), 8, uint32_t(bytes.size()), bytes.constData());
    roundTrip(connection_);
}

std::optional<Window> XSession::doubleClickNow(QPoint onScreen)
{
    if (input_)
        return doubleClickAtOnce(onScreen);
    return withServerHeld(onScreen, [this] {
        for (int click = 0; click < 2; ++click) {
            pressHeld();
            releaseHeld();
        }
        return true;
    });
}

std::optional<Window> XSession::doubleClickAtOnce(QPoint onScreen)
{
    // Through a compositor the server cannot be held, and a wait for each
    // press and release to show in X is a pause a double click has not: the
    // four go out at once, the tree is read before the first press, and each
    // press's time is its raw event's (windowSystemChangesBetween then says
    // whether anything came between them).
    click_ = {};
    moveHeld(onScreen);
    const quint32 before = timeNow();
    const Pointer at = pointerNow(connection_, root_);
    click_.pressedOn = at.under;
    click_.pressedPath = at.path;
    click_.pressedAt = at.at;
    input_->clicks(2);
    QList<quint32> times;
    inputSeen([&] {
        times = rawPresses_->after(before);
        return times.size() >= 2;
    });
    if (times.size() < 2)
        qInfo("the X server had %lld of the double click's two presses: the compositor kept the rest",
              qlonglong(times.size()));
    for (quint32 t : times)
        click_.presses.append({t, t});
    click_.time = click_.presses.value(click_.presses.size() - 1);
    const QPoint end = pointerNow(connection_, root_).at;
    for (const auto& [when, p] : {std::pair("before the presses", at.at), std::pair("after them", end)}) {
        if (p != onScreen)
            click_.disturbance.append(QStringLiteral("%1 the X pointer was at %2,%3, not at %4,%5")
                                          .arg(QLatin1String(when))
                                          .arg(p.x())
                                          .arg(p.y())
                                          .arg(onScreen.x())
                                          .arg(onScreen.y()));
    }
    return roleAtPress();
}

std::optional<Window> XSession::clickNowMoving(QPoint onScreen, QPoint by)
{
    return withServerHeld(onScreen, [&] {
        pressHeld();
        moveHeld(onScreen + by);
        releaseHeld();
        return true;
    });
}

std::optional<Window> XSession::clickNowSwallowed(QPoint onScreen, QPoint by)
{
    return withServerHeld(onScreen, [&] {
        if (const QString refused = grabButtons(connection_, root_, XCB_GRAB_MODE_ASYNC);
            !refused.isEmpty()) {
            qWarning("%s: no click sent", qPrintable(refused));
            return false;
        }
        pressHeld();
        moveHeld(onScreen + by);
        releaseHeld();
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
        return true;
    });
}

bool XSession::clickWhileFrozen(QPoint from, QPoint onScreen, QString* why)
{
    // XTEST here under a compositor too: the click must be queued behind the
    // grab before the thaw, and only XTEST puts it into the X server's
    // queue at once; a compositor's would reach XWayland at an unknown time.
    moveTo(connection_, root_, from);
    roundTrip(connection_);
    // Synchronous: the server holds back the pointer's events until the
    // grab ends, while the physical device's still go out.
    *why = grabButtons(connection_, root_, XCB_GRAB_MODE_SYNC);
    if (!why->isEmpty())
        return false;
    moveTo(connection_, root_, onScreen);
    button(connection_, root_, XCB_BUTTON_PRESS);
    button(connection_, root_, XCB_BUTTON_RELEASE);
    roundTrip(connection_);
    xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    roundTrip(connection_);
    return true;
}

void XSession::clickWithKeyHeld(QPoint onScreen, const QString& keysym)
{
    if (const quint32 code = inputCode(keysym); input_ && code) {
        sendMove(onScreen);
        sendKey(code, true);
        // A compositor that moves windows with this key keeps the press.
        sendButton(true, false);
        sendButton(false, false);
        sendKey(code, false);
        roundTrip(connection_);
        return;
    }
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y()),
         QStringLiteral("keydown"), keysym, QStringLiteral("click"), QStringLiteral("1"),
         QStringLiteral("keyup"), keysym});
    // A round trip: the server has handled the input before anything the
    // test sends next.
    roundTrip(connection_);
}

bool XSession::bindButtonAsManager(WindowId window, quint16 modifiers)
{
    // Every combination with Caps Lock and Num Lock, as managers bind.
    const quint16 lockSets[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (quint16 locks : lockSets) {
        const xcb_void_cookie_t cookie = xcb_grab_button_checked(
            connection_, 0, window,
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
            XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, uint16_t(modifiers | locks));
        if (own(xcb_request_check(connection_, cookie)))
            return false;
    }
    return true;
}

}  // namespace xtest
