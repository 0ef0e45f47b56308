#include "latefocus.h"

#include "stacking.h"
#include "xcbreply.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <unordered_set>

namespace tk::x11 {

namespace {

// The stacker's category: its decisions and these read as one story.
Q_LOGGING_CATEGORY(lcStacking, "lane.stacking", QtInfoMsg)

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

class LateFocus final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {
            const xcb_window_t id = static_cast<xcb_map_notify_event_t*>(message)->window;
            if (programWindow(id))
                firstFocusDue_.insert(id);
            break;
        }
        case XCB_UNMAP_NOTIFY:
            firstFocusDue_.erase(static_cast<xcb_unmap_notify_event_t*>(message)->window);
            break;
        case XCB_DESTROY_NOTIFY:
            firstFocusDue_.erase(static_cast<xcb_destroy_notify_event_t*>(message)->window);
            break;
        case XCB_FOCUS_IN: {
            const auto* focus = static_cast<xcb_focus_in_event_t*>(message);
            // The focus given to the window itself, not one passing under
            // the pointer or taken by a grab.
            if (focus->mode != XCB_NOTIFY_MODE_NORMAL || focus->detail == XCB_NOTIFY_DETAIL_POINTER
                || focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus->detail == XCB_NOTIFY_DETAIL_NONE)
                break;
            if (firstFocusDue_.erase(focus->event))
                firstFocus(focus->event);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    static QWidget* programWindow(xcb_window_t id)
    {
        QWidget* widget = QWidget::find(WId(id));
        return widget && widget->isWindow() ? widget : nullptr;
    }

    // The window's first focus since its map: where the program has since
    // asked a window to the front after it, and the focus still is there
    // (not the program's own activation of it, on its way to the next),
    // those windows are asked again, in their order.
    void firstFocus(xcb_window_t id)
    {
        const std::vector<unsigned int> order = onScreenByRequest();
        const auto at = std::find(order.begin(), order.end(), id);
        if (at == order.end() || at + 1 == order.end())
            return;
        xcb_connection_t* c = connection();
        const auto now = xReply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
        if (!now || now->focus != id)
            return;
        for (auto later = at + 1; later != order.end(); ++later) {
            if (QWidget* window = programWindow(*later)) {
                qCDebug(lcStacking) << "the window manager focused window" << Qt::hex << id
                                    << Qt::dec << "only once it showed it, after"
                                    << window->objectName() << "was asked to the front: again";
                requestFront(window, false);
            }
        }
    }

    std::unordered_set<xcb_window_t> firstFocusDue_;
};

}  // namespace

void keepOrderAgainstLateFocus()
{
    if (!connection())
        return;
    static LateFocus filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace tk::x11
