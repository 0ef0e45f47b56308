// Inside the toolkit: replies of the X connection beside Qt's, which xcb
// hands over to be freed with free(): owned, so that no path leaks one.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

class QDebug;

namespace tk::x11 {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XReply = std::unique_ptr<T, FreeReply>;

// An X error, for a log line.
QDebug operator<<(QDebug debug, const xcb_generic_error_t& error);

// Logs an error of a request of the toolkit's under lane.x11.
void reportError(const xcb_generic_error_t& error);

// The reply to a request; its error (a window gone meanwhile) is handed
// to the caller when it asks for it, and otherwise logged under lane.x11
// rather than left to Qt's log.
template <typename ReplyOf, typename Cookie>
auto xReply(ReplyOf replyOf, xcb_connection_t* c, Cookie cookie,
            XReply<xcb_generic_error_t>* error = nullptr)
{
    xcb_generic_error_t* failed = nullptr;
    auto* reply = replyOf(c, cookie, &failed);
    XReply<xcb_generic_error_t> owned(failed);
    if (error)
        *error = std::move(owned);
    else if (owned)
        reportError(*owned);
    return XReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

}  // namespace tk::x11
