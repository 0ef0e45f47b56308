#include "placement.h"

#include "xcbreply.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>

namespace tk::x11 {

namespace {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

bool managerMaximises()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t supported = internedAtom(c, "_NET_SUPPORTED");
    const xcb_atom_t wanted[] = {internedAtom(c, "_NET_WM_STATE_MAXIMIZED_VERT"),
                                 internedAtom(c, "_NET_WM_STATE_MAXIMIZED_HORZ")};
    // A manager lists a few dozen atoms; more is not read.
    const auto reply = xReply(xcb_get_property_reply, c,
                              xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 1024));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::all_of(std::begin(wanted), std::end(wanted), [&](xcb_atom_t a) {
        return a != XCB_ATOM_NONE && std::find(atoms, atoms + count, a) != atoms + count;
    });
}

std::optional<QPoint> frameTookAskedPlace(WId window, QPoint asked)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    const auto id = xcb_window_t(window);
    const auto tree = xReply(xcb_query_tree_reply, c, xcb_query_tree(c, id));
    const auto inParent = xReply(xcb_get_geometry_reply, c, xcb_get_geometry(c, id));
    if (!tree || !inParent || tree->parent == tree->root)
        return std::nullopt;  // not framed (yet)
    const auto onRoot = xReply(xcb_translate_coordinates_reply, c,
                               xcb_translate_coordinates(c, id, tree->root, 0, 0));
    if (!onRoot)
        return std::nullopt;
    // The client's place in its frame is how far it stands from where the
    // frame's corner is: when that corner is the asked place, the manager
    // put the frame there.
    const QPoint offset(inParent->x, inParent->y);
    const QPoint client(onRoot->dst_x, onRoot->dst_y);
    if (offset.isNull() || client - offset != asked)
        return std::nullopt;
    return asked;
}

}  // namespace tk::x11
