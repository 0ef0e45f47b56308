#include "stacking.h"

#include "window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tk {

namespace {

// What the stacker decided, for a report from a user's desktop: switched on
// by QT_LOGGING_RULES="lane.stacking.debug=true".
Q_LOGGING_CATEGORY(lcStacking, "lane.stacking", QtInfoMsg)

// How long a shown window may take to be mapped (or its timestamp to come)
// before the windows after it are brought forward anyway, so that one lost
// map cannot hold them.
constexpr int MapTimeoutMs = 1000;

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
        // Shown again before its first map (a second click in a hurry): it
        // still has that map to wait for, or its activation, held back by
        // Qt until then, would land after the windows shown after it.
        for (const Entry& e : queue_) {
            if (e.window == window)
                awaitingMap = awaitingMap || e.awaitingMap;
        }
        std::erase_if(queue_, [window](const Entry& e) { return e.window == window; });
        queue_.push_back({window, awaitingMap});
        qCDebug(lcStacking) << "to the front after the handler:" << window->objectName()
                            << (awaitingMap ? "once mapped" : "at once");
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(this);
        schedule();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !queue_.empty())
            schedule();
        return false;
    }

private:
    struct Entry {
        QPointer<QWidget> window;
        bool awaitingMap;
    };

    Stacker()
    {
        mapTimeout_.setSingleShot(true);
        mapTimeout_.setInterval(MapTimeoutMs);
        connect(&mapTimeout_, &QTimer::timeout, this, [this] {
            if (!queue_.empty()) {
                qCDebug(lcStacking) << "no map or no timestamp within" << MapTimeoutMs
                                    << "ms: going on with" << queue_.front().window;
                queue_.front().awaitingMap = false;
            }
            if (stampWindow_) {
                stampWindow_ = 0;
                stamped_ = true;
            }
            flush();
        });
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
            if (front.awaitingMap && !(handle && handle->isExposed())) {
                if (!mapTimeout_.isActive()) {
                    qCDebug(lcStacking) << "waiting for the map of" << window->objectName();
                    mapTimeout_.start();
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
        mapTimeout_.stop();
    }

public:
    void needFreshTime() { needsFreshTime_ = true; }

    bool awaitingMap(const QWidget* window) const
    {
        return std::any_of(queue_.begin(), queue_.end(), [window](const Entry& e) {
            return e.window == window && e.awaitingMap;
        });
    }

private:

    bool requestStamp(QWidget* window)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c)
            return false;
        if (!stampAtom_) {
            static const char name[] = "_LANE_SIGNAL_TIME";
            auto* reply = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
            stampAtom_ = reply ? reply->atom : 0;
            free(reply);
            if (!stampAtom_)
                return false;
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        stampWindow_ = xcb_window_t(window->winId());
        xcb_change_property(c, XCB_PROP_MODE_APPEND, stampWindow_, stampAtom_, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(c);
        mapTimeout_.start();
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !stampWindow_)
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        auto* notify = static_cast<xcb_property_notify_event_t*>(message);
        if (notify->window == stampWindow_ && notify->atom == stampAtom_) {
            // Qt reads the time once this filter has let the event through.
            stampWindow_ = 0;
            stamped_ = true;
            schedule();
        }
        return false;
    }

    std::deque<Entry> queue_;
    bool scheduled_ = false;
    xcb_atom_t stampAtom_ = 0;
    xcb_window_t stampWindow_ = 0;  // awaiting its timestamp
    bool stamped_ = false;          // the front entry's time is fresh
    bool needsFreshTime_ = true;    // start-up, or after a click delivered by the toolkit
    QTimer mapTimeout_;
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

}  // namespace tk
