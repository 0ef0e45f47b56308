// Replies of the X connection beside Qt's, which xcb hands over to be freed
// with free(): owned, so that no path leaks one.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace tk {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XReply = std::unique_ptr<T, FreeReply>;

// The reply to a request; its error (a window gone meanwhile) is handed
// to the caller when it asks for it, and otherwise dropped here rather
// than left to Qt's log.
template <typename ReplyOf, typename Cookie>
auto xReply(ReplyOf replyOf, xcb_connection_t* c, Cookie cookie,
            XReply<xcb_generic_error_t>* error = nullptr)
{
    xcb_generic_error_t* failed = nullptr;
    auto* reply = replyOf(c, cookie, &failed);
    if (error)
        error->reset(failed);
    else
        std::free(failed);
    return XReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

// An atom by its name; none when the server gives none.
inline xcb_atom_t internedAtom(xcb_connection_t* c, const char* name)
{
    const auto reply = xReply(xcb_intern_atom_reply, c,
                              xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace tk
