#include "firstframe.h"

#include "process.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <string>

namespace bench {

FirstFrame::FirstFrame(QWidget* window, std::function<void()> then)
    : QObject(window), then_(std::move(then))
{
    window->installEventFilter(this);
}

bool FirstFrame::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint && !seen_) {
        seen_ = true;
        // Queued: the paint event is only the start of the frame; the
        // backing store is flushed to the window after it returns.
        QMetaObject::invokeMethod(this, [this] {
            // A round trip: the server has handled every request before it,
            // the frame included.
            QGuiApplication::sync();
            then_();
        }, Qt::QueuedConnection);
    }
    return false;
}

void reportFirstFrameAndExit()
{
    const std::string line = "first-frame peak_rss_kib=" + std::to_string(peakResidentKib());
    reportAndExit(line.c_str());
}

}  // namespace bench
