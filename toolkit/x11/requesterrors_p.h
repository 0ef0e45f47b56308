// Inside the toolkit: the X errors of requests sent without a reply to
// wait for (drawing), handed back to whoever sent them rather than to Qt's
// log. A sender notes the sequence numbers of each batch it sends; an error
// of one of them reaches its sink, on the event loop, a round trip later.
#pragma once

#include <xcb/xcb.h>

namespace tk::x11 {

class ErrorSink {
public:
    virtual void failed(const xcb_generic_error_t& error) = 0;

protected:
    ~ErrorSink() = default;
};

class RequestErrors {
public:
    // Requests first..last, sent one after the other on Qt's connection,
    // are sink's. Only the latest batches are kept: an error comes back
    // long before that many more are sent.
    static void note(unsigned first, unsigned last, ErrorSink* sink);
    // The sink is going away: its errors go to nobody now.
    static void forget(ErrorSink* sink);
};

} // namespace tk::x11
