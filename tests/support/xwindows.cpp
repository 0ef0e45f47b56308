// The program's windows as the X server and the window manager hold them:
// which is which, their stacking, focus, geometry, frames, states and
// pixels.
#include "xsession.h"

#include "compositor.h"
#include "xquery.h"

#include <QPainter>

#include <xcb/xcb.h>

#include <functional>

namespace xtest {

using namespace x;

// Searches the tree from the root's children down, testing each window's process id before its
// children. A match ends that branch, so windows inside a client are not listed as clients of
// their own. Unmapped clients are included; windows() filters them out.
QList<WindowId> XSession::clients()
{
    QList<WindowId> found;
    const qint64 pid = program_.processId();
    // QProcess gives 0 when no process runs. Without this return, a window whose property holds 0
    // would match.
    if (pid <= 0)
        return found;
    const xcb_atom_t netWmPid = atom(Atom::NET_WM_PID);
    // Top-level clients sit on the root or, framed, two or three levels down.
    std::function<void(xcb_window_t, int)> visit = [&](xcb_window_t w, int depth) {
        const QList<quint32> owner = words(property(connection_, w, netWmPid, XCB_ATOM_CARDINAL));
        if (!owner.isEmpty() && owner.first() == quint32(pid)) {
            found.append(w);
            return;
        }
        // The root's children are visited at depth 1, so the windows tested lie at depths 1, 2 and
        // 3 and nothing below is asked about.
        if (depth < 3) {
            for (xcb_window_t child : children(connection_, w))
                visit(child, depth + 1);
        }
    };
    for (xcb_window_t top : children(connection_, root_))
        visit(top, 1);
    // None found on a display that has gone is no answer.
    throwIfLost();
    return found;
}

// Narrows clients() to the windows that are viewable now. Lookups by role, stacking and focus
// start from this list, so a hidden window is absent from their answers.
QList<WindowId> XSession::windows()
{
    QList<WindowId> mapped = clients();
    mapped.removeIf([this](WindowId w) { return !viewable(connection_, w); });
    return mapped;
}

std::optional<Window> XSession::roleOf(WindowId w)
{
    // The program names each window by its form (WM_WINDOW_ROLE).
    const QByteArray name = property(connection_, w, atom(Atom::WM_WINDOW_ROLE), XCB_ATOM_STRING);
    // The enumerators of Window are taken as the consecutive values 0 to model::Windows - 1. A new
    // one must keep that run unbroken and have its model::name.
    for (int i = 0; i < model::Windows; ++i) {
        if (name == model::name(Window(i)))
            return Window(i);
    }
    return std::nullopt;
}

// With two viewable windows of the same role, the first in clients() order wins. A window without
// a recognised role never matches, since an empty optional is unequal to any value.
std::optional<WindowId> XSession::window(Window role)
{
    for (WindowId w : windows()) {
        if (roleOf(w) == role)
            return w;
    }
    return std::nullopt;
}

// Turns a bottom-to-top list of any windows into the program's roles, front first. Other programs'
// windows and clients without a known role are left out, so the result may be shorter than the
// input.
QList<Window> XSession::rolesOf(const QList<WindowId>& bottomToTop)
{
    const QList<WindowId> ours = windows();
    QList<Window> frontToBack;
    for (WindowId w : bottomToTop) {
        if (!ours.contains(w))
            continue;
        // Prepending reverses the order: A, B, C from the bottom come out as C, B, A.
        if (const std::optional<Window> role = roleOf(w))
            frontToBack.prepend(*role);
    }
    return frontToBack;
}

// The stacking as the window manager publishes it. EWMH lists this property bottom to top, the
// order rolesOf() expects; stackingFromTree() derives the same kind of answer from the X tree.
QList<Window> XSession::stackingFromManager()
{
    return rolesOf(
        words(property(connection_, root_, atom(Atom::NET_CLIENT_LIST_STACKING), XCB_ATOM_WINDOW)));
}

// Orders clients by the place of the root's child that holds them, since under a reparenting
// manager it is the frame that gets restacked and not the client. A top-level window contributes
// at most one client, the first found in it.
QList<WindowId> XSession::treeOrder(const QList<WindowId>& clients)
{
    QList<WindowId> bottomToTop;
    // Returns true as soon as a client turns up and leaves it in *client, so the remaining
    // siblings are not searched. Its depth limit matches that of clients(); a smaller one would
    // lose clients framed three levels down.
    std::function<bool(xcb_window_t, int, xcb_window_t*)> holds
        = [&](xcb_window_t w, int depth, xcb_window_t* client) {
              if (clients.contains(w)) {
                  *client = w;
                  return true;
              }
              if (depth >= 3)
                  return false;
              for (xcb_window_t child : children(connection_, w)) {
                  if (holds(child, depth + 1, client))
                      return true;
              }
              return false;
          };
    for (xcb_window_t top : children(connection_, root_)) {
        xcb_window_t client = 0;
        if (holds(top, 1, &client))
            bottomToTop.append(client);
    }
    return bottomToTop;
}

QList<Window> XSession::stackingFromTree()
{
    return rolesOf(treeOrder(windows()));
}

// Takes the manager's word where it announces the property and otherwise falls back on the X input
// focus. When another program's window is active, the answer is empty.
std::optional<Window> XSession::activeWindow()
{
    if (!managerSupports(Atom::NET_ACTIVE_WINDOW))
        return inputFocus();
    const QList<quint32> active
        = words(property(connection_, root_, atom(Atom::NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW));
    if (active.isEmpty() || !windows().contains(active.first()))
        return std::nullopt;
    return roleOf(active.first());
}

// Finds which of the program's viewable windows has the focus in it, by searching each one's
// subtree for the focus window.
std::optional<Window> XSession::inputFocus()
{
    const auto reply
        = own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // A failed request leaves 0, which is no window's id, so the search ends empty.
    const xcb_window_t focus = reply ? reply->focus : 0;
    // The focus may sit on the client or on a window inside it.
    for (WindowId w : windows()) {
        std::function<bool(xcb_window_t, int)> contains = [&](xcb_window_t x, int depth) {
            if (x == focus)
                return true;
            // The comparison comes before this limit, so the client itself and windows up to three
            // levels inside it can match.
            if (depth > 2)
                return false;
            for (xcb_window_t child : children(connection_, x)) {
                if (contains(child, depth + 1))
                    return true;
            }
            return false;
        };
        if (contains(w, 0))
            return roleOf(w);
    }
    return std::nullopt;
}

// The client area in root coordinates, without the frame. If either request fails, for instance
// because the window has just gone, the rectangle is null.
QRect XSession::clientGeometry(WindowId w)
{
    const auto geometry
        = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
    // The x and y in the geometry reply are relative to the parent, which may be a frame.
    // Translating the window's own origin to the root gives its place on the screen.
    const auto origin = own(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, w, root_, 0, 0), nullptr));
    QRect r;
    if (geometry && origin)
        r = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    return r;
}

std::optional<SizeHints> XSession::normalHints(WindowId w)
{
    // ICCCM's WM_SIZE_HINTS: flags, then x, y, width, height (the old
    // fields the place and size go in), ..., and last the window's gravity.
    const QList<quint32> hints =
        words(property(connection_, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS));
    // The full property has 18 words, with the gravity at index 17. A shorter one is treated as no
    // hints, which also keeps the indexing below in range.
    if (hints.size() < 18)
        return std::nullopt;
    constexpr quint32 USPosition = 1, USSize = 2, PPosition = 4, PSize = 8, PWinGravity = 512;
    SizeHints h;
    // A place counts whether the user or the program asked for it; the size flags below work
    // likewise. Flags of 524 (4 + 8 + 512) mean position, size and a gravity.
    h.position = hints[0] & (USPosition | PPosition);
    h.size = hints[0] & (USSize | PSize);
    h.staticGravity = (hints[0] & PWinGravity) && hints[17] == XCB_GRAVITY_STATIC;
    // The words arrive unsigned, and the casts restore negative places: 0xFFFFFFF6 becomes -10.
    h.geometry = QRect(qint32(hints[1]), qint32(hints[2]), qint32(hints[3]), qint32(hints[4]));
    return h;
}

QString XSession::title(WindowId w)
{
    const QByteArray name
        = property(connection_, w, atom(Atom::NET_WM_NAME), atom(Atom::UTF8_STRING));
    // Tests for null and not for empty, so a non-null empty name is returned as the title and does
    // not fall back to the Latin-1 WM_NAME.
    if (!name.isNull())
        return QString::fromUtf8(name);
    return QString::fromLatin1(property(connection_, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

// Decodes icons laid end to end, each a width, a height and then its pixels row by row. One
// malformed icon discards the whole list, including those already read.
QList<QImage> XSession::icons(WindowId w)
{
    const QList<quint32> data = words(property(connection_, w, atom(Atom::NET_WM_ICON), XCB_ATOM_CARDINAL));
    QList<QImage> images;
    for (qsizetype at = 0; at + 2 <= data.size();) {
        const quint32 width = data[at], height = data[at + 1];
        at += 2;
        // The side limits are tested before the product, which then is at most 1048576 and cannot
        // overflow. A 16 by 16 icon needs 256 words left after its two size words.
        if (width == 0 || height == 0 || width > 1024 || height > 1024
            || qsizetype(width * height) > data.size() - at)
            return {};
        QImage image(int(width), int(height), QImage::Format_ARGB32);
        // Each pixel read moves the index on, so after the last row it stands at the next icon's
        // width.
        for (quint32 y = 0; y < height; ++y)
            for (quint32 x = 0; x < width; ++x)
                image.setPixel(int(x), int(y), data[at++]);
        images.append(image);
    }
    return images;
}

bool XSession::hasFrame(WindowId w)
{
    const QList<quint32> extents
        = words(property(connection_, w, atom(Atom::NET_FRAME_EXTENTS), XCB_ATOM_CARDINAL));
    for (quint32 e : extents) {
        if (e != 0)
            return true;
    }
    return false;
}

QMargins XSession::frameExtents(WindowId w)
{
    const QList<quint32> e
        = words(property(connection_, w, atom(Atom::NET_FRAME_EXTENTS), XCB_ATOM_CARDINAL));
    if (e.size() < 4)
        return {};
    // The property's order is left, right, top, bottom, hence the swapped middle indices: 4, 5,
    // 28, 6 becomes QMargins(4, 28, 5, 6).
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3])); // left, top, right, bottom
}

// Climbs from the window to the ancestor directly under the root: the frame when the manager
// reparents, or the window itself. A failed query ends the climb at the window reached so far.
WindowId XSession::topLevelOf(WindowId w)
{
    xcb_window_t at = w;
    while (true) {
        const auto reply
            = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr));
        const xcb_window_t parent = reply ? reply->parent : xcb_window_t(XCB_NONE);
        if (parent == XCB_NONE || parent == root_)
            return at;
        at = parent;
    }
}

// Unites the client grown by its announced frame with the top-level window's own rectangle, so a
// frame known from only one of the two sources still counts.
QRect XSession::outline(WindowId w)
{
    return clientGeometry(w).marginsAdded(frameExtents(w)).united(clientGeometry(topLevelOf(w)));
}

std::optional<Window> XSession::roleAt(QPoint onScreen)
{
    xcb_window_t under = root_;
    for (int depth = 0; depth < 4; ++depth) {
        // The source is the root at each step, so the point needs no adjusting as the descent goes
        // inward. The reply names the mapped child under the point, or none at the innermost
        // window.
        const auto reply = own(xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, root_, under, int16_t(onScreen.x()),
                                      int16_t(onScreen.y())),
            nullptr));
        const xcb_window_t child = reply ? reply->child : xcb_window_t(XCB_NONE);
        if (child == XCB_NONE)
            break;
        under = child;
    }
    if (windows().contains(under))
        return roleOf(under);
    return std::nullopt;
}

QRect XSession::workArea()
{
    const QList<quint32> area
        = words(property(connection_, root_, atom(Atom::NET_WORKAREA), XCB_ATOM_CARDINAL));
    // The property holds four numbers for each desktop, and the first desktop's are used. Without
    // them the whole screen counts as the work area.
    if (area.size() < 4)
        return QRect(QPoint(), screen_);
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
}

QImage XSession::screenshot()
{
    if (setup_.kind == Setup::Kind::X11)
        return imageOf(connection_, root_, screen_);
    // A null grab falls through to the pasted picture, which is also the answer when there is no
    // picture source.
    if (picture_) {
        const QImage shown = picture_->grab();
        if (!shown.isNull())
            return shown;
    }
    return pastedScreen();
}

QImage XSession::pastedScreen()
{
    // What a person sees of the program's opaque windows; the compositor's
    // own drawing (KWin's frames, a late composite) is not in it, so a test
    // judges here what the program drew and where its windows stack.
    QImage screen(screen_, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter painter(&screen);
    // Bottom to top, so that a later window paints over those beneath it.
    for (WindowId w : treeOrder(windows())) {
        const QImage image = windowImage(w);
        if (!image.isNull())
            painter.drawImage(clientGeometry(w).topLeft(), image);
    }
    return screen;
}

bool XSession::shownAt(QPoint onScreen, Window role)
{
    // Without a compositor's picture X's own is the screen, and the tree
    // says what is in front.
    if (!picture_)
        return roleAt(onScreen) == role;
    // The compositor's picture carries no window ids, so the role is judged by colour: the pixel
    // on the screen must match the window's own pixel there. Where two windows have similar
    // colours at the point, this cannot tell them apart.
    const std::optional<WindowId> w = window(role);
    if (!w)
        return false;
    const QRect client = clientGeometry(*w);
    const QImage own = windowImage(*w);
    const QImage shown = picture_->grab();
    if (!client.contains(onScreen) || own.isNull() || shown.isNull()
        || !shown.rect().contains(onScreen))
        return false;
    // Screen coordinates index the compositor's picture, while the window's image starts at its
    // client corner. With a tolerance of 8, red 200 against 206 passes and 200 against 209 does
    // not.
    const QRgb a = shown.pixel(onScreen);
    const QRgb b = own.pixel(onScreen - client.topLeft());
    // A compositor's picture may round a channel.
    return qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8
           && qAbs(qBlue(a) - qBlue(b)) <= 8;
}

QImage XSession::windowImage(WindowId window)
{
    return imageOf(connection_, window, clientGeometry(window).size());
}

// Broader than iconified(): any window that is not viewable counts, even one the manager never
// marked as iconic.
bool XSession::minimised(WindowId w)
{
    return !viewable(connection_, w) || iconic(w);
}

bool XSession::iconified(WindowId w)
{
    const xcb_atom_t wmState = atom(Atom::WM_STATE);
    // The WM_STATE property has the atom WM_STATE as its type too, hence the same atom twice. Its
    // first word is the state.
    const QList<quint32> state = words(property(connection_, w, wmState, wmState));
    if (state.isEmpty() || state.first() != IconicState)
        return false;
    // A compositing manager keeps a minimised window mapped, for its
    // previews, and marks it hidden instead.
    return !viewable(connection_, w)
        || words(property(connection_, w, atom(Atom::NET_WM_STATE), XCB_ATOM_ATOM))
               .contains(atom(Atom::NET_WM_STATE_HIDDEN));
}

// Either mark suffices here, the iconic state or the hidden flag, whereas iconified() insists on
// the iconic state.
bool XSession::iconic(WindowId w)
{
    // With no manager nobody keeps these properties up to date.
    if (windowManager_.isEmpty())
        return false;
    const xcb_atom_t wmState = atom(Atom::WM_STATE);
    const QList<quint32> state = words(property(connection_, w, wmState, wmState));
    if (!state.isEmpty() && state.first() == IconicState)
        return true;
    return words(property(connection_, w, atom(Atom::NET_WM_STATE), XCB_ATOM_ATOM))
        .contains(atom(Atom::NET_WM_STATE_HIDDEN));
}

QList<WindowId> XSession::allWindows()
{
    return programRunning() ? clients() : QList<WindowId>();
}

// Finds viewable windows directly under the root that bypass the window manager and do not belong
// to the program.
QList<WindowId> XSession::overlays()
{
    const QList<WindowId> program = clients();
    QList<WindowId> found;
    for (xcb_window_t top : children(connection_, root_)) {
        const auto a = own(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, top), nullptr));
        if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE
            && !program.contains(top))
            found.append(top);
    }
    return found;
}

// Pings the program's windows by the _NET_WM_PING protocol and waits up to ms for one pong. A
// single answering window is enough.
bool XSession::programAnswers(int ms)
{
    if (!programRunning())
        return false;
    // A connection of its own: Qt sends the pong to the root window, to
    // every client that selects its structure events, and the session's own
    // connection keeps out of that stream.
    xcb_connection_t* c = openConnection();
    // XCB hands back a connection object even on failure, and it has to be released as well.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const uint32_t mask[] = { XCB_EVENT_MASK_STRUCTURE_NOTIFY };
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, mask);
    const xcb_atom_t protocols = atom(Atom::WM_PROTOCOLS);
    const xcb_atom_t ping = atom(Atom::NET_WM_PING);
    static quint32 stamp = 1;
    // A number of its own for each call, so that a late pong to an earlier call is not taken for
    // this one's.
    const quint32 ours = ++stamp;
    QList<WindowId> pinged;
    bool answered = false;
    waitUntil(
        [&] {
            // Windows come and go under a storm: each new one is pinged too.
            for (WindowId w : allWindows()) {
                if (pinged.contains(w))
                    continue;
                pinged.append(w);
                sendClientMessage(c, w, w, protocols, { ping, ours, w });
            }
            xcb_flush(c);
            while (const auto event = own(xcb_poll_for_event(c))) {
                // The top bit marks events sent by another client, as a pong is: 161 masked gives
                // 33, a client message.
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event.get());
                    if (reply->type == protocols && reply->data.data32[0] == ping
                        && reply->data.data32[1] == ours && pinged.contains(reply->data.data32[2]))
                        answered = true;
                }
            }
            return answered || !programRunning();
        },
        ms);
    // Released before the check below, which may leave the function by an exception.
    xcb_disconnect(c);
    if (!answered)
        throwIfLost(true);
    return answered;
}

// The whole client area must lie on the screen; the frame is not considered. On a screen 1024
// wide, a window 100 wide at x 1000 fails.
bool XSession::onScreen(WindowId window)
{
    if (!viewable(connection_, window))
        return false;
    const QRect client = clientGeometry(window);
    return !client.isEmpty() && QRect(QPoint(), screen_).contains(client);
}

// Reads the peak resident memory that Linux keeps for the process, or 0 when it cannot be had. A
// line "VmHWM:  5120 kB" yields 5120.
qint64 XSession::programPeakKb()
{
    QFile status(QStringLiteral("/proc/%1/status").arg(program_.processId()));
    if (!programRunning() || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

}  // namespace xtest
