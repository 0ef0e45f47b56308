#include "firstframe.h"

#include "process.h"

#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

namespace bench {

namespace {

// Once the reply is in, the server has handled every request before it, the
// frame included. Straight on the connection: QGuiApplication::sync() would
// also deliver the events queued meanwhile.
void roundTrip()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

FirstFrame::FirstFrame(QWidget* window, std::function<void()> then)
    : QObject(window), then_(std::move(then))
{
    window->installEventFilter(this);
    // The exposure that leads to the first paint reaches the native window.
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(this);
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (done_)
        return false;
    if (event->type() == QEvent::Paint) {
        painted_ = true;
        return false;
    }
    if (delivering_ || (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest))
        return false;
    // Paint and flush happen inside the delivery of an exposure or an update
    // request: deliver it here, so as to stop right after it.
    delivering_ = true;
    QCoreApplication::sendEvent(watched, event);
    delivering_ = false;
    if (painted_) {
        done_ = true;
        roundTrip();
        then_();
    }
    return true;
}

void reportFirstFrameAndExit()
{
    const std::string line = "first-frame peak_rss_kib=" + std::to_string(peakResidentKib());
    reportAndExit(line.c_str());
}

}  // namespace bench
