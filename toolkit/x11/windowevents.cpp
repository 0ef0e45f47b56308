/*
 * Reports window events to a WindowEventSink before Qt handles them, and makes the server send two
 * kinds of them. watchWindowEvents installs a filter that only observes: it returns false for each
 * event. watchViewable turns on visibility events for a window, and touchTimeProperty provokes a
 * property change that comes back through the filter as timeTouched.
 */
#include "windowevents_p.h"

#include "atoms_p.h"
#include "reply_p.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xcb.h>

namespace tk::x11 {

namespace {

class WindowEvents final : public QAbstractNativeEventFilter {
public:
    WindowEvents(WindowEventSink* sink, xcb_atom_t time) : sink_(sink), time_(time) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // Without the mask, events sent by another client would match no case, as their top bit is
        // set.
        switch (event->response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            auto* notify = static_cast<xcb_property_notify_event_t*>(message);
            // A zero atom means there is no property to watch for, so nothing is reported.
            if (time_ && notify->atom == time_)
                sink_->timeTouched(notify->window);
            break;
        }
        case XCB_UNMAP_NOTIFY:
            sink_->unmapped(static_cast<xcb_unmap_notify_event_t*>(message)->window);
            break;
        case XCB_MAP_NOTIFY:
            sink_->mapped(static_cast<xcb_map_notify_event_t*>(message)->window);
            break;
        case XCB_VISIBILITY_NOTIFY:
            sink_->visible(static_cast<xcb_visibility_notify_event_t*>(message)->window);
            break;
        case XCB_DESTROY_NOTIFY:
            sink_->destroyed(static_cast<xcb_destroy_notify_event_t*>(message)->window);
            break;
        case XCB_FOCUS_IN: {
            // The focus coming to the window itself from elsewhere; not
            // from one of its own children, nor a grab's.
            auto* in = static_cast<xcb_focus_in_event_t*>(message);
            // The details up to NonlinearVirtual describe focus moving between windows; the higher
            // ones concern the pointer or the root. Inferior lies inside that range, so it needs
            // its own test.
            if ((in->mode == XCB_NOTIFY_MODE_NORMAL || in->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
                && in->detail <= XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL
                && in->detail != XCB_NOTIFY_DETAIL_INFERIOR)
                sink_->focused(in->event);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    WindowEventSink* sink_;
    xcb_atom_t time_;
};

} // namespace

bool watchWindowEvents(WindowEventSink* sink)
{
    if (!connection())
        return false;
    // The first successful call fixes the sink and the atom; later calls reuse this filter, so the
    // sink must outlive its use.
    static WindowEvents filter(sink, atom(Atom::_LANE_SIGNAL_TIME));
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    return true;
}

bool watchViewable(NativeWindow window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const auto before
        = xReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window));
    if (!before)
        return false;
    // Setting the event mask replaces all this client selected on the window, so the old bits are
    // carried over; without them Qt would lose its events.
    const uint32_t mask = before->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // Asked after the mask is changed: a window that became viewable earlier shows in this reply,
    // and a later change brings a visibility event. Asking first would leave a gap between the
    // two.
    const auto now
        = xReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window));
    return now && now->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool touchTimeProperty(NativeWindow window)
{
    xcb_connection_t* c = connection();
    const xcb_atom_t time = atom(Atom::_LANE_SIGNAL_TIME);
    if (!c || !time)
        return false;
    // Even an append of zero bytes makes the server send a PropertyNotify, while the property's
    // contents stay as they are.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, time, XCB_ATOM_STRING, 8, 0, nullptr);
    // No reply is awaited that would push the request out, so it is flushed here. True means it
    // was sent, not that the server accepted it.
    xcb_flush(c);
    return true;
}

} // namespace tk::x11
