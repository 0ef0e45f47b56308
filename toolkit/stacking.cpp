#include "window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <deque>

namespace tk {

namespace {

// How long a shown window may take to be mapped before the windows after
// it are brought forward anyway, so that one lost map cannot hold them.
constexpr int MapTimeoutMs = 1000;

class Stacker final : public QObject {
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
            if (!queue_.empty())
                queue_.front().awaitingMap = false;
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
        while (!queue_.empty()) {
            Entry& front = queue_.front();
            QWidget* window = front.window;
            if (!window || !window->isVisible()) {
                queue_.pop_front();
                continue;
            }
            QWindow* handle = window->windowHandle();
            if (front.awaitingMap && !(handle && handle->isExposed())) {
                if (!mapTimeout_.isActive())
                    mapTimeout_.start();
                return;
            }
            window->raise();
            window->activateWindow();
            queue_.pop_front();
        }
        mapTimeout_.stop();
    }

    std::deque<Entry> queue_;
    bool scheduled_ = false;
    QTimer mapTimeout_;
};

}  // namespace

void requestFront(QWidget* window, bool awaitingMap)
{
    Stacker::instance().request(window, awaitingMap);
}

}  // namespace tk
