// Clicks a window manager's grab kept from the pointer (the master) while
// the physical device (the slave) reached one of the program's windows:
// each is delivered here once, and never one that Qt delivers too.
// docs/history.md, "Lost clicks", says which managers keep them and how
// each case below was told apart.
#include "lostclicks.h"

#include "debug_p.h"
#include "stacking.h"
#include "x11/pointerevents_p.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tk {

namespace {

using x11::ButtonEvent;
using x11::NativeWindow;

class LostClicks final : public x11::ButtonSink {
public:
    bool button(const ButtonEvent& event) override
    {
        if (event.kind == ButtonEvent::RawPress) {
            // Sent as the master processes the press: at once, unless a grab
            // holds it frozen.
            if (event.ofMaster && pending_ && event.source == pending_->source
                && event.time == pending_->time)
                pending_->masterPressed = true;
            return false;
        }
        if (event.kind == ButtonEvent::RawRelease) {
            // The master's release is processed only once whoever held the
            // press has replayed or kept it: a replayed press came first.
            if (event.ofMaster && pending_ && event.source == pending_->source) {
                pending_->masterReleased = true;
                deliverIfDone();
            }
            return false;
        }
        const bool press = event.kind == ButtonEvent::Press;
        if (event.ofMaster) {
            if (!press) {
                const bool drop = dropRelease_;
                dropRelease_ = false;
                return drop;
            }
            // A manager that replays late may do so where the pointer no
            // longer is: the slave's window is the one the click was on,
            // and it gets the click here.
            if (pending_ && pending_->source == event.source && pending_->window != event.window) {
                if (pending_->frozen && inFrontAtPress(event.window)) {
                    qCDebug(lcLostClicks) << "late pointer press of a click made while the pointer"
                                          << "was frozen, on window" << Qt::hex << event.window
                                          << Qt::dec << "at time" << event.time
                                          << "in front: Qt delivers it there";
                    pending_.reset();
                    return false;
                }
                qCDebug(lcLostClicks) << "late pointer press on window" << Qt::hex << event.window
                                      << Qt::dec << "at time" << event.time
                                      << "(another than the click's): dropped, the click goes"
                                      << "to its own window";
                dropRelease_ = true;
                return true;
            }
            if (pending_)
                qCDebug(lcLostClicks) << "the pointer's own press came: Qt delivers the click";
            pending_.reset();  // Qt has the click itself
            return false;
        }
        if (press) {
            // With a modifier held the press is the manager's own (a move
            // with Alt, say): not a click it dropped.
            if (event.modified) {
                qCDebug(lcLostClicks) << "physical press with a modifier: the window manager's";
                pending_.reset();
            } else {
                // The server's time tells this press from others in a report.
                qCDebug(lcLostClicks) << "physical press on window" << Qt::hex << event.window
                                      << Qt::dec << "at time" << event.time
                                      << "watched for a kept click";
                pending_ = Press{event.window, event.source,   event.time,
                                 event.at,     event.rootAt,   std::nullopt,
                                 onScreenByRequest()};
            }
            return false;
        }
        // A press and a release far apart were a drag, perhaps the
        // manager's, not a click.
        const int far = QGuiApplication::styleHints()->startDragDistance();
        if (pending_ && !pending_->release && pending_->window == event.window
            && std::abs(event.rootAt.x() - pending_->rootAt.x()) < far
            && std::abs(event.rootAt.y() - pending_->rootAt.y()) < far) {
            pending_->release = Release{event.at, event.rootAt};
            pending_->frozen = !pending_->masterPressed;
            deliverIfDone();
        } else {
            if (pending_)
                qCDebug(lcLostClicks) << "physical release away from its press: a drag, not a click";
            pending_.reset();
        }
        return false;
    }

private:
    struct Release {
        QPointF at, rootAt;  // in device pixels
    };
    // A slave's press on a window of ours with no master press after it.
    struct Press {
        NativeWindow window;
        std::uint16_t source;
        std::uint32_t time;
        QPointF at, rootAt;  // in device pixels
        std::optional<Release> release;  // the slave's
        std::vector<unsigned int> onScreen;  // at the press, by request, the latest last
        bool masterPressed = false;      // the master's raw press came
        bool masterReleased = false;     // the master's raw release came
        bool frozen = false;             // the whole click came before the master's press
    };

    static QWindow* windowOf(NativeWindow id)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->handle() && w->winId() == id)
                return w;
        }
        return nullptr;
    }

    // Which of the window's controls a delivered click lands on, for the log.
    static QString controlAt(QWindow* window, QPointF at)
    {
        if (!lcLostClicks().isDebugEnabled())
            return {};
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() == window) {
                const QWidget* control = w->childAt(at.toPoint());
                return (control ? control : w)->objectName();
            }
        }
        return {};
    }

    // Whether the program had brought the window to the front after the
    // slave's, and had it on the screen, when the slave's press came.
    bool inFrontAtPress(NativeWindow window) const
    {
        const auto& order = pending_->onScreen;
        const auto at = std::find(order.begin(), order.end(), window);
        const auto slave = std::find(order.begin(), order.end(), pending_->window);
        return at != order.end() && (slave == order.end() || at > slave);
    }

    void deliverIfDone()
    {
        if (pending_->release && pending_->masterReleased) {
            deliver(*pending_);
            pending_.reset();
        }
    }

    void deliver(const Press& press)
    {
        const Release& release = *press.release;
        QWindow* target = windowOf(press.window);
        if (!target)
            return;
        const qreal ratio = target->devicePixelRatio();
        const QPointF pressAt = press.at / ratio;
        const QPointF releaseAt = release.at / ratio;
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonPress, pressAt, pressAt,
                                                    press.rootAt / ratio, Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonRelease, releaseAt,
                                                    releaseAt, release.rootAt / ratio,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        qCDebug(lcLostClicks) << "delivering a click the window manager kept from"
                              << target->objectName() << "at" << pressAt << "on"
                              << controlAt(target, pressAt);
        activateWithFreshTime();  // Qt never saw this click's time
    }

    std::optional<Press> pending_;
    bool dropRelease_ = false;  // the master's, after a press dropped above
};

}  // namespace

void recoverLostClicks()
{
    static LostClicks filter;
    x11::watchButtons(&filter);
}

}  // namespace tk
