#include "stacking.h"

#include "window.h"
#include "xcbreply.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tk {

namespace {

// What the stacker decided, for a report from a user's desktop: switched on
// by QT_LOGGING_RULES="lane.stacking.debug=true".
Q_LOGGING_CATEGORY(lcStacking, "lane.stacking", QtInfoMsg)

// An activation carries Qt's time of the last event it saw. That is the
// operator's click or key after one that Qt delivered, but none yet at
// start-up, and an older one after a click that lostclicks.cpp delivered: a
// manager that prevents focus stealing may then refuse the focus. In those
// two cases a property of the window is touched before the activation; Qt
// takes the server's time from the change's notification, and the
// activation goes out with that fresh time. (Not after every click: xfwm4,
// preventing focus stealing, then now and then left the focus between two
// windows activated one after the other.)
class Stacker final : public QObject, public QAbstractNativeEventFilter {
public:
    static Stacker& instance()
    {
        static Stacker stacker;
        return stacker;
    }

    void request(QWidget* window, bool awaitingMap)
    {
        const xcb_window_t id = xcb_window_t(window->internalWinId());
        // Shown again before its first map (a second click in a hurry): it
        // still has that map to wait for, or its activation, held back by
        // Qt until then, would land after the windows shown after it.
        Entry entry{window, id, awaitingMap};
        requestedAt_[id] = ++requests_;
        // Windows the program no longer has (given a new native window)
        // are forgotten, oldest first.
        while (requestedAt_.size() > MaxRemembered) {
            const auto oldest = std::min_element(
                requestedAt_.begin(), requestedAt_.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
            onScreen_.erase(oldest->first);
            requestedAt_.erase(oldest);
        }
        for (const Entry& e : queue_) {
            if (e.window == window && e.id == id) {
                entry.awaitingMap = entry.awaitingMap || e.awaitingMap;
                entry.qtSawMap = e.qtSawMap;
                entry.viewable = e.viewable;
                entry.gone = e.gone;
            }
        }
        std::erase_if(queue_, [window](const Entry& e) { return e.window == window; });
        if (entry.awaitingMap && !entry.viewable)
            entry.viewable = watchViewable(id);
        if (entry.viewable)
            onScreen_.insert(id);  // no visibility notification comes for it now
        queue_.push_back(entry);
        qCDebug(lcStacking) << "to the front after the handler:" << window->objectName()
                            << (entry.awaitingMap ? "once mapped" : "at once");
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(this);
        schedule();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if ((event->type() == QEvent::Expose || event->type() == QEvent::Hide) && !queue_.empty())
            schedule();
        return false;
    }

private:
    struct Entry {
        QPointer<QWidget> window;
        xcb_window_t id;  // its native window when it was asked to the front
        bool awaitingMap;
        // Qt holds an activation back until it has seen the window's map,
        // so that map must have passed through Qt; and the window manager
        // must have mapped the frame too, or a manager that shows a window
        // late (mutter) takes the activation before the window shows.
        bool qtSawMap = false;
        bool viewable = false;  // the server has it mapped, its frame too
        bool gone = false;      // destroyed by another client: no map comes
        bool waitLogged = false;

        bool mapped(const QWindow* handle) const
        {
            return !awaitingMap || gone || (qtSawMap && viewable)
                   || (handle && handle->isExposed());
        }
    };

    Stacker()
    {
        if (connection())
            QCoreApplication::instance()->installNativeEventFilter(this);
    }

    static xcb_connection_t* connection()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                            : nullptr;
        return x11 ? x11->connection() : nullptr;
    }

    // A window just shown is mapped when the window manager has mapped it
    // and its frame: the server then tells its visibility, obscured or not
    // (an expose comes only for a part that shows). Qt selects no
    // visibility events, so they are added to its mask; whether the window
    // is already viewable is asked after, so no map is missed in between.
    bool watchViewable(xcb_window_t id)
    {
        xcb_connection_t* c = connection();
        if (!c || !id)
            return false;
        const auto before
            = xReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, id));
        if (!before)
            return false;  // gone: nothing to wait for but the next show
        const uint32_t mask = before->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
        const auto now = xReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, id));
        return now && now->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // After the running handler: never in the middle of one.
    void schedule()
    {
        if (scheduled_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(this, [this] {
            scheduled_ = false;
            flush();
        }, Qt::QueuedConnection);
    }

    // Each window in turn, and none before the ones shown ahead of it are
    // mapped: a window activated before its map has that activation held
    // back by Qt until the map, and sent then, after those of the windows
    // behind it in the queue, which it would cover. Nothing here waits for
    // a time: a window manager slow to map (mutter under load took over a
    // second) holds the windows after it just as long.
    void flush()
    {
        if (stampWindow_)
            return;  // the front entry's timestamp is on its way
        while (!queue_.empty()) {
            Entry& front = queue_.front();
            QWidget* window = front.window;
            if (!window || !window->isVisible()) {
                queue_.pop_front();
                continue;
            }
            QWindow* handle = window->windowHandle();
            if (!front.mapped(handle)) {
                if (!front.waitLogged) {
                    qCDebug(lcStacking) << "waiting for the map of" << window->objectName();
                    front.waitLogged = true;
                }
                return;
            }
            if (needsFreshTime_ && !stamped_ && requestStamp(window)) {
                qCDebug(lcStacking) << "asking the server's time for" << window->objectName();
                return;  // resumed when Qt has the fresh time
            }
            qCDebug(lcStacking) << "raising and activating" << window->objectName()
                                << (stamped_ ? "with a fresh server time" : "with Qt's last time");
            stamped_ = false;
            window->raise();
            window->activateWindow();
            queue_.pop_front();
            if (queue_.empty())
                needsFreshTime_ = false;
        }
    }

public:
    void needFreshTime() { needsFreshTime_ = true; }

    std::vector<unsigned int> onScreenByRequest() const
    {
        std::vector<std::pair<quint64, unsigned int>> shown;
        for (const auto& [id, at] : requestedAt_) {
            if (onScreen_.count(id))
                shown.emplace_back(at, id);
        }
        std::sort(shown.begin(), shown.end());
        std::vector<unsigned int> ids;
        for (const auto& [at, id] : shown)
            ids.push_back(id);
        return ids;
    }

    bool awaitingMap(const QWidget* window) const
    {
        return std::any_of(queue_.begin(), queue_.end(), [window](const Entry& e) {
            return e.window == window && !e.mapped(e.window ? e.window->windowHandle() : nullptr);
        });
    }

private:

    bool requestStamp(QWidget* window)
    {
        xcb_connection_t* c = connection();
        if (!c)
            return false;
        if (!stampAtom_) {
            stampAtom_ = internedAtom(c, "_LANE_SIGNAL_TIME");
            if (!stampAtom_)
                return false;
        }
        stampWindow_ = xcb_window_t(window->winId());
        xcb_change_property(c, XCB_PROP_MODE_APPEND, stampWindow_, stampAtom_, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(c);
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            auto* notify = static_cast<xcb_property_notify_event_t*>(message);
            if (stampWindow_ && notify->window == stampWindow_ && notify->atom == stampAtom_) {
                // Qt reads the time once this filter has let the event through.
                stampWindow_ = 0;
                stamped_ = true;
                schedule();
            }
            break;
        }
        case XCB_UNMAP_NOTIFY:
            onScreen_.erase(static_cast<xcb_unmap_notify_event_t*>(message)->window);
            break;
        case XCB_MAP_NOTIFY:
            // Qt handles it once this filter has let it through.
            update(static_cast<xcb_map_notify_event_t*>(message)->window, &Entry::qtSawMap,
                   "seen by Qt as mapped");
            break;
        case XCB_VISIBILITY_NOTIFY: {
            const xcb_window_t id = static_cast<xcb_visibility_notify_event_t*>(message)->window;
            if (requestedAt_.count(id))
                onScreen_.insert(id);
            update(id, &Entry::viewable, "on the screen");
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            // Destroyed by another client before its map: no map will come,
            // and no property notification either; the next show makes a
            // new window.
            const xcb_window_t id = static_cast<xcb_destroy_notify_event_t*>(message)->window;
            if (id == stampWindow_) {
                stampWindow_ = 0;
                stamped_ = true;  // Qt's last time, then
                schedule();
            }
            onScreen_.erase(id);
            update(id, &Entry::gone, "destroyed before its map");
            break;
        }
        default:
            break;
        }
        return false;
    }

    void update(xcb_window_t id, bool Entry::*flag, const char* what)
    {
        for (Entry& e : queue_) {
            if (e.id == id && e.awaitingMap && !(e.*flag)) {
                qCDebug(lcStacking) << "window" << Qt::hex << id << Qt::dec << what;
                e.*flag = true;
                schedule();
            }
        }
    }

    std::deque<Entry> queue_;
    bool scheduled_ = false;
    xcb_atom_t stampAtom_ = 0;
    xcb_window_t stampWindow_ = 0;  // awaiting its timestamp
    bool stamped_ = false;          // the front entry's time is fresh
    bool needsFreshTime_ = true;    // start-up, or after a click delivered by the toolkit
    // When each native window was last asked to the front, by a count of
    // the requests.
    static constexpr std::size_t MaxRemembered = 16;
    std::unordered_map<xcb_window_t, quint64> requestedAt_;
    // Of those, the ones the server has said are on the screen (a
    // visibility notification since their last map).
    std::unordered_set<xcb_window_t> onScreen_;
    quint64 requests_ = 0;
};

}  // namespace

void requestFront(QWidget* window, bool awaitingMap)
{
    Stacker::instance().request(window, awaitingMap);
}

void activateWithFreshTime()
{
    Stacker::instance().needFreshTime();
}

bool awaitingFirstMap(const QWidget* window)
{
    return Stacker::instance().awaitingMap(window);
}

std::vector<unsigned int> onScreenByRequest()
{
    return Stacker::instance().onScreenByRequest();
}

}  // namespace tk
