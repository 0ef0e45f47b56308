#include "stacking.h"

#include "debug_p.h"
#include "window.h"
#include "x11/activationrequests_p.h"
#include "x11/windowevents_p.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tk {

namespace {

using x11::NativeWindow;

// An activation carries the time of Qt's last event, which a manager that
// prevents focus stealing may refuse: at start-up and after a click that
// lostclicks.cpp delivered, a fresh server time goes with it instead, and
// only then (docs/history.md, "Activation times").
class Stacker final : public QObject, public x11::WindowEventSink {
public:
    static Stacker& instance()
    {
        static Stacker stacker;
        return stacker;
    }

    void request(QWidget* window, bool awaitingMap)
    {
        const NativeWindow id = NativeWindow(window->internalWinId());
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
        // A window just shown is mapped when the window manager has mapped
        // it and its frame: the server then tells its visibility (an expose
        // comes only for a part that shows). Gone: nothing to wait for but
        // the next show.
        if (entry.awaitingMap && !entry.viewable)
            entry.viewable = x11::watchViewable(id);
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
        // A press or a key on one of the program's windows begins a gesture.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
            gestureRaised_.clear();
            gestureShownUnfocused_.clear();
            gestureRetried_ = false;
            endWatch();
        }
        return false;
    }

private:
    struct Entry {
        QPointer<QWidget> window;
        NativeWindow id;  // its native window when it was asked to the front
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

    Stacker() { x11::watchWindowEvents(this); }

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
    // mapped: Qt holds an activation back until the map, which would send
    // it after those of the windows behind it. Nothing here waits for a
    // time: a manager slow to map holds the windows after it just as long
    // (docs/history.md, "Show order").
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
            // A window just mapped is activated once the stamp's notification
            // has passed through Qt too: every event the server sent before
            // it has then been seen, a focus the manager gave the window as
            // it mapped it among them, which is no sign that it honoured
            // the activation (watchFocusAfter).
            // One another client destroyed has no stamp to come back.
            if ((needsFreshTime_ || front.awaitingMap) && !front.gone && !stamped_
                && requestStamp(window)) {
                qCDebug(lcStacking) << "asking the server's time for" << window->objectName();
                return;  // resumed when Qt has the fresh time
            }
            qCDebug(lcStacking) << "raising and activating" << window->objectName()
                                << (stamped_ ? "with a fresh server time" : "with Qt's last time");
            stamped_ = false;
            window->raise();
            window->activateWindow();
            watchFocusAfter(window, front.awaitingMap);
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

    // A manager that knows where the focus is only once the server has told
    // it (xfwm4 under load) may take a raise of the window clicked and the
    // activation of the window the click shows after it in one go, and
    // leave the focus on the window clicked; it then moves the focus there
    // after the activation. So the last window activated in a gesture is
    // watched until it has the focus: the focus going back to a window the
    // gesture raised before it makes the activation go out once more, and
    // only once, so that no other client moving the focus can keep the
    // program at it.
    // A compositor that shows a new window only once its picture has come
    // (sway under load) drops the window's activation until then, honours
    // the next window's, and then focuses the new window as it shows it,
    // in front of the one activated after it. So the watch goes on past the
    // activation honoured while a window newly shown in the gesture has not
    // had the focus: its first focus makes the activation go out once more.
    void watchFocusAfter(QWidget* window, bool newlyShown)
    {
        const auto id = NativeWindow(window->internalWinId());
        std::erase(gestureRaised_, id);
        std::erase(gestureShownUnfocused_, id);
        endWatch();
        if (!gestureRetried_ && !gestureRaised_.empty()) {
            watch_ = Watch{window, id, gestureRaised_};
            // A task bar's activation of a window shown before it gives the
            // same sequence as such a compositor's: another client's request
            // for that window is watched for, and never fought.
            if (!gestureShownUnfocused_.empty())
                watchingRequests_ = x11::watchActivationRequests();
        }
        gestureRaised_.push_back(id);
        if (newlyShown)
            gestureShownUnfocused_.push_back(id);
        // A gesture without a press or a key (an assistive technology's
        // action) forgets the oldest.
        if (gestureRaised_.size() > MaxRemembered)
            gestureRaised_.erase(gestureRaised_.begin());
        if (gestureShownUnfocused_.size() > MaxRemembered)
            gestureShownUnfocused_.erase(gestureShownUnfocused_.begin());
    }

    void focused(NativeWindow id) override
    {
        const bool firstFocusSinceShown = std::erase(gestureShownUnfocused_, id) > 0;
        if (!watch_)
            return;
        const auto before = [this](NativeWindow w) {
            return std::find(watch_->before.begin(), watch_->before.end(), w) != watch_->before.end();
        };
        if (id == watch_->id) {
            // The manager honoured the activation: whoever moves the focus
            // from here on (a task bar, the person) means it, unless it is
            // the manager showing at last a window shown before it.
            watch_->honoured = true;
            watch_->focusBack = 0;
            if (std::none_of(gestureShownUnfocused_.begin(), gestureShownUnfocused_.end(), before))
                endWatch();
            return;
        }
        if (!before(id) || (watch_->honoured && !firstFocusSinceShown)) {
            endWatch();  // elsewhere: not the program's to take back
            return;
        }
        // Judged once the events already come are handled: a focus that
        // goes on to the window activated was only passing by.
        watch_->focusBack = id;
        QMetaObject::invokeMethod(this, [this] { focusWentBack(); }, Qt::QueuedConnection);
    }

    void focusWentBack()
    {
        if (!watch_ || !watch_->focusBack)
            return;
        const Watch watch = *watch_;
        const bool asked = watch.honoured
                           && (!watchingRequests_ || x11::activationRequestedSinceWatch(watch.focusBack));
        endWatch();
        if (!queue_.empty() || !watch.window || !watch.window->isVisible())
            return;  // another request already on its way, or nothing to activate
        if (asked) {
            qCDebug(lcStacking) << "the focus went to window" << Qt::hex << watch.focusBack
                                << Qt::dec << "as another client asked: left there";
            return;
        }
        qCDebug(lcStacking) << "the focus went to window" << Qt::hex << watch.focusBack << Qt::dec
                            << (watch.honoured ? "as it showed, after" : "back, after")
                            << "the activation of" << watch.window->objectName()
                            << "in the same gesture: activating it once more";
        gestureRetried_ = true;
        request(watch.window, false);
    }

    void endWatch()
    {
        watch_.reset();
        if (std::exchange(watchingRequests_, false))
            x11::stopWatchingActivationRequests();
    }

    bool requestStamp(QWidget* window)
    {
        const auto id = NativeWindow(window->winId());
        if (!x11::touchTimeProperty(id))
            return false;
        stampWindow_ = id;
        return true;
    }

    void timeTouched(NativeWindow id) override
    {
        // Qt reads the time once the event has passed on to it.
        if (stampWindow_ && id == stampWindow_) {
            stampWindow_ = 0;
            stamped_ = true;
            schedule();
        }
    }

    void unmapped(NativeWindow id) override { onScreen_.erase(id); }

    // Qt handles the map once the event has passed on to it.
    void mapped(NativeWindow id) override { update(id, &Entry::qtSawMap, "seen by Qt as mapped"); }

    void visible(NativeWindow id) override
    {
        if (requestedAt_.count(id))
            onScreen_.insert(id);
        update(id, &Entry::viewable, "on the screen");
    }

    // Destroyed by another client before its map: no map will come, and no
    // property notification either; the next show makes a new window.
    void destroyed(NativeWindow id) override
    {
        if (id == stampWindow_) {
            stampWindow_ = 0;
            stamped_ = true;  // Qt's last time, then
            schedule();
        }
        onScreen_.erase(id);
        update(id, &Entry::gone, "destroyed before its map");
    }

    void update(NativeWindow id, bool Entry::*flag, const char* what)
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
    NativeWindow stampWindow_ = 0;  // awaiting its timestamp
    bool stamped_ = false;          // the front entry's time is fresh
    bool needsFreshTime_ = true;    // start-up, or after a click delivered by the toolkit
    // When each native window was last asked to the front, by a count of
    // the requests.
    static constexpr std::size_t MaxRemembered = 16;
    std::unordered_map<NativeWindow, quint64> requestedAt_;
    // Of those, the ones the server has said are on the screen (a
    // visibility notification since their last map).
    std::unordered_set<NativeWindow> onScreen_;
    quint64 requests_ = 0;
    // The windows raised since the last press or key on one of them, the
    // latest last; the last activation watched (watchFocusAfter); and
    // whether this gesture's activation went out once more already.
    struct Watch {
        QPointer<QWidget> window;
        NativeWindow id;
        std::vector<NativeWindow> before;
        NativeWindow focusBack = 0;  // the one of those that has the focus
        bool honoured = false;       // the window has had the focus since
    };
    std::vector<NativeWindow> gestureRaised_;
    // Of those, the ones newly shown that have not had the focus since.
    std::vector<NativeWindow> gestureShownUnfocused_;
    bool watchingRequests_ = false;  // other clients' activations, for the watch
    std::optional<Watch> watch_;
    bool gestureRetried_ = false;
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
