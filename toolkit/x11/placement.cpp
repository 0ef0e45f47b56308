#include "placement_p.h"

#include "connection_p.h"
#include "reply_p.h"

#include <xcb/xcb.h>

namespace tk::x11 {

std::optional<bool> frameTookAskedPlace(WId window, QPoint asked)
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
        return std::nullopt;  // gone: nothing to ask of it
    // The client's place in its frame is how far it stands from where the
    // frame's corner is: when that corner is the asked place, the manager
    // put the frame there.
    const QPoint offset(inParent->x, inParent->y);
    const QPoint client(onRoot->dst_x, onRoot->dst_y);
    return !offset.isNull() && client - offset == asked;
}

}  // namespace tk::x11
