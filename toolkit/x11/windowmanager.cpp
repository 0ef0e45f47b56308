#include "windowmanager_p.h"

#include "atoms_p.h"
#include "reply_p.h"

#include <xcb/xcb.h>

#include <algorithm>

namespace tk::x11 {

namespace {

std::optional<uint32_t> firstWindowOf(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32
        || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

std::optional<uint32_t> windowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name)
{
    return firstWindowOf(xReply(xcb_get_property_reply, c,
                                xcb_get_property(c, 0, w, name, XCB_ATOM_WINDOW, 0, 1))
                             .get());
}

// The running manager's check window, which names itself while it lives.
// A manager that replaced another may have lost the root's property to the
// old one as it ended (mutter did): it is then known by the window that
// owns the screen's manager selection, which it holds while it runs.
NativeWindow runningManager(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t check = atom(Atom::_NET_SUPPORTING_WM_CHECK);
    const std::optional<uint32_t> named = windowProperty(c, root, check);
    if (named && *named && windowProperty(c, *named, check) == named)
        return *named;
    if (root != xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)
        return 0;
    const auto owner = xReply(xcb_get_selection_owner_reply, c,
                              xcb_get_selection_owner(c, atom(Atom::WM_S0)));
    return owner ? owner->owner : 0;
}

} // namespace

std::optional<NativeWindow> managerOf(NativeWindow window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    const auto tree = xReply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
    if (!tree)
        return std::nullopt;
    return runningManager(c, tree->root);
}

Place placeOf(NativeWindow window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    const auto attributesAsked = xcb_get_window_attributes(c, window);
    const auto treeAsked = xcb_query_tree(c, window);
    const auto stateAsked
        = xcb_get_property(c, 0, window, atom(Atom::WM_STATE), XCB_ATOM_ANY, 0, 1);
    const auto attributes = xReply(xcb_get_window_attributes_reply, c, attributesAsked);
    const auto tree = xReply(xcb_query_tree_reply, c, treeAsked);
    const auto state = xReply(xcb_get_property_reply, c, stateAsked);
    Place place;
    place.exists = bool(tree);
    place.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    place.framed = tree && tree->parent != tree->root;
    place.hasWmState = state && state->type != XCB_ATOM_NONE;
    place.root = tree ? tree->root : 0;
    place.manager = tree ? runningManager(c, tree->root) : 0;
    return place;
}

bool listedByManager(NativeWindow root, NativeWindow window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    // A list longer than any desktop holds is not read whole: the windows
    // past it count as listed.
    constexpr uint32_t MostWindows = 16384;
    const auto list = xReply(xcb_get_property_reply, c,
                             xcb_get_property(c, 0, root, atom(Atom::_NET_CLIENT_LIST),
                                              XCB_ATOM_WINDOW, 0, MostWindows));
    if (!list || list->type != XCB_ATOM_WINDOW || list->format != 32)
        return true;
    const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    return list->bytes_after > 0 || std::find(ids, ids + count, window) != ids + count;
}

} // namespace tk::x11
