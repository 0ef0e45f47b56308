/*
 * Turns X requests into blocking queries that return plain Qt values, so a failed request reads as
 * an empty, false or placeholder result rather than an error. Replies go through own, which frees
 * them, so what a caller gets is copied out first. Raw bytes from property can be split by words
 * into window ids or atoms. No state is kept here: the caller supplies the connection and holds
 * the atom table, indexed by Atom.
 */
#include "xquery.h"

#include <algorithm>
#include <cstring>

namespace xtest::x {

namespace {

// In the order of Atom.
constexpr const char* AtomNames[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "WM_WINDOW_ROLE",
    "WM_S0",
    "UTF8_STRING",
    "RESOURCE_MANAGER",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WORKAREA",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_PING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_FULLSCREEN",
    "AT_SPI_BUS",
    "_XSETTINGS_S0",
    "_XSETTINGS_SETTINGS",
    "XdndEnter",
    "XdndPosition",
    "XdndDrop",
    "XdndLeave",
    "_NET_WM_ICON",
    "_LANE_TEST_TIME",
};
// Checks the count only: two names swapped here would still compile and give each other's atoms.
static_assert(std::size(AtomNames) == size_t(Atom::Count));

} // namespace

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c)
{
    // Every request first, then every reply: one round trip.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : AtomNames)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t& cookie : cookies) {
        const auto reply = own(xcb_intern_atom_reply(c, cookie, nullptr));
        // A failed reply still takes its slot, or every later atom would shift against its Atom
        // index.
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    // The length counts 32-bit units, so at most 262144 bytes come back and a longer value is cut.
    // A property of another type gives no bytes.
    const auto reply = own(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1 << 16), nullptr));
    QByteArray value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
            xcb_get_property_value_length(reply.get()));
    return value;
}

QList<quint32> words(const QByteArray& bytes)
{
    QList<quint32> out;
    // A trailing partial word is dropped: 10 bytes give two words.
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        quint32 v;
        // Copied rather than cast, since the bytes need not be aligned for a quint32.
        memcpy(&v, bytes.constData() + i, 4);
        out.append(v);
    }
    return out;
}

QList<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w)
{
    QList<xcb_window_t> out;
    const auto reply = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!reply)
        return out;
    const xcb_window_t* kids = xcb_query_tree_children(reply.get());
    // The server lists children bottom to top, so the last one is frontmost.
    for (int i = 0; i < xcb_query_tree_children_length(reply.get()); ++i)
        out.append(kids[i]);
    return out;
}

bool viewable(xcb_connection_t* c, xcb_window_t w)
{
    const auto reply
        = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // Viewable also needs every ancestor mapped. A window already destroyed gives no reply and
    // counts as false.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE
        && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
}

void roundTrip(xcb_connection_t* c)
{
    // The server answers in order, so this reply follows all earlier requests; its content is
    // dropped.
    own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QString atomName(xcb_connection_t* c, xcb_atom_t a)
{
    const auto reply = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    return reply ? QString::fromLatin1(
               xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                 : QStringLiteral("?");
}

QString hexId(quint32 id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

QImage imageOf(xcb_connection_t* connection, xcb_window_t window, QSize size)
{
    // The area must lie within the window, or the server refuses and the image is null.
    const auto reply = own(xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(size.width()),
            uint16_t(size.height()), ~0u),
        nullptr));
    if (!reply)
        return {};
    // A 24-bit server keeps pixels as 32-bit words of 0x00RRGGBB.
    const QImage image(
        xcb_get_image_data(reply.get()), size.width(), size.height(), QImage::Format_RGB32);
    // The QImage above only borrows the reply's buffer, so a deep copy must outlive it.
    return image.copy();
}

void sendClientMessage(xcb_connection_t* c, xcb_window_t destination, xcb_window_t window,
    xcb_atom_t type, const std::array<quint32, 5>& data)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    const bool toManager = destination != window;
    // Only queued here: the caller flushes. With no mask the event goes to the client that created
    // the window.
    xcb_send_event(c, 0, destination,
        toManager ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                  : XCB_EVENT_MASK_NO_EVENT,
        reinterpret_cast<const char*>(&message));
}

} // namespace xtest::x
