#include "activationrequests_p.h"

#include "atoms_p.h"
#include "reply_p.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tk::x11 {

namespace {

// A request is sent to the root for the window manager, and the server
// passes it on to every client that selects the root's substructure
// notifications: the toolkit's own connection does so while it watches, and
// reads every event as it comes, so that nothing piles up however busy the
// other clients are.
class Watcher {
public:
    bool start()
    {
        if (!open())
            return false;
        asked_.clear();
        overflow_ = false;
        // Every request Qt's connection sent before this one is processed
        // first: the program's own activations are not taken for another
        // client's.
        if (xcb_connection_t* qt = connection())
            xReply(xcb_get_input_focus_reply, qt, xcb_get_input_focus(qt));
        select(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        watching_ = true;
        return true;
    }

    void stop()
    {
        if (!watching_)
            return;
        watching_ = false;
        select(XCB_EVENT_MASK_NO_EVENT);
        read();
        asked_.clear();
    }

    bool askedFor(NativeWindow window)
    {
        if (!watching_ || !c_ || xcb_connection_has_error(c_))
            return true;
        xReply(xcb_get_input_focus_reply, c_, xcb_get_input_focus(c_));
        read();
        return overflow_ || std::find(asked_.begin(), asked_.end(), window) != asked_.end();
    }

private:
    // Windows asked about are few; past this many, nothing can be told.
    static constexpr std::size_t MostAsked = 64;

    bool open()
    {
        if (c_)
            return !xcb_connection_has_error(c_);
        if (!connection())
            return false;
        const QByteArray name = displayName();
        int screen = 0;
        c_ = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
        if (xcb_connection_has_error(c_))
            return false;
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen && roots.rem; ++i)
            xcb_screen_next(&roots);
        if (!roots.rem)
            return false;
        root_ = roots.data->root;
        activate_ = atom(Atom::_NET_ACTIVE_WINDOW, c_);
        // Gone with the application, before the toolkit's statics.
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read,
                                        QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { read(); });
        return true;
    }

    void select(uint32_t mask)
    {
        if (!c_ || xcb_connection_has_error(c_))
            return;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }

    void read()
    {
        if (!c_)
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (watching_ && (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE
                && message->format == 32 && activate_ && message->type == activate_) {
                if (asked_.size() < MostAsked)
                    asked_.push_back(message->window);
                else
                    overflow_ = true;
            }
            std::free(event);
        }
        // A connection the server closed reads as ready for good: no more.
        if (xcb_connection_has_error(c_) && notifier_)
            notifier_->setEnabled(false);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activate_ = XCB_ATOM_NONE;
    QPointer<QSocketNotifier> notifier_;
    std::vector<NativeWindow> asked_;
    bool overflow_ = false;
    bool watching_ = false;
};

Watcher& watcher()
{
    static Watcher w;
    return w;
}

} // namespace

bool watchActivationRequests()
{
    return watcher().start();
}

void stopWatchingActivationRequests()
{
    watcher().stop();
}

bool activationRequestedSinceWatch(NativeWindow window)
{
    return watcher().askedFor(window);
}

} // namespace tk::x11
