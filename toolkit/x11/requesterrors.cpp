/*
 * Finds the sender of a failed request by its sequence number. Senders note ranges in a fixed ring
 * held by one Router, which is also a native event filter: an error that falls in a noted range
 * goes to that range's sink and stops there, and other events pass on to Qt.
 */
#include "requesterrors_p.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace tk::x11 {

namespace {

class Router final : public QAbstractNativeEventFilter {
public:
    static Router& instance()
    {
        static Router router;
        return router;
    }

    void note(unsigned first, unsigned last, ErrorSink* sink)
    {
        QCoreApplication* app = QCoreApplication::instance();
        // Installed on the first note made while an application exists, and again only if the
        // application object is a different one.
        if (app && app != installedOn_) {
            app->installNativeEventFilter(this);
            installedOn_ = app;
        }
        // Overwrites the oldest slot once the ring is full; after 32 further notes a batch's
        // errors are no longer matched.
        batches_[next_] = { first, last, sink };
        next_ = (next_ + 1) % batches_.size();
    }

    // Must run before the sink is destroyed, since the slots hold bare pointers. It clears each of
    // the sink's batches, not just the latest.
    void forget(ErrorSink* sink)
    {
        for (Batch& batch : batches_) {
            if (batch.sink == sink)
                batch = {};
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Response type 0 marks an error rather than an event.
        if (event->response_type != 0)
            return false;
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        // Unsigned differences: right across a wrap of the numbering too.
        const auto batch = std::find_if(batches_.begin(), batches_.end(), [error](const Batch& b) {
            // With first 0xFFFFFFFE and last 1 the span is 3: sequence 0 gives 2 and matches. A
            // number before first wraps to a huge difference and fails.
            return b.sink && error->full_sequence - b.first <= b.last - b.first;
        });
        if (batch == batches_.end())
            return false;
        batch->sink->failed(*error);
        return true;
    }

private:
    struct Batch {
        unsigned first = 0;
        unsigned last = 0;
        ErrorSink* sink = nullptr;
    };
    // A tick sends one batch, a full draw one or two: this many cover
    // seconds of drawing.
    std::array<Batch, 32> batches_ {};
    std::size_t next_ = 0;
    QCoreApplication* installedOn_ = nullptr;
};

} // namespace

void RequestErrors::note(unsigned first, unsigned last, ErrorSink* sink)
{
    Router::instance().note(first, last, sink);
}

void RequestErrors::forget(ErrorSink* sink)
{
    Router::instance().forget(sink);
}

} // namespace tk::x11
