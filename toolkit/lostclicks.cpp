// Clicks that a window manager takes from the X server and never passes on.
//
// Under a compositing manager that picks the window under the pointer from
// its last composed frame (mutter and muffin do), a window that was mapped a
// moment ago is not in that frame yet: the manager's click-to-focus grab
// takes the press, finds no window under it and lets the press go instead
// of replaying it. The master pointer's press and release then never reach
// the program, and Qt, which reads the master's, has no click to deliver.
// The physical device's (the slave's) press and release do reach the
// window, since that grab is on the master alone. So a slave's press and
// release on a window of ours with no master press of the same time in
// between is a click the manager swallowed: it is delivered here. Should
// the master's press come after all (a manager that replays late), it and
// its release are dropped, so that every click arrives once.
//
// Only on a window without the focus: that grab is for focusing by click,
// and a manager holds none on the focused window. Some (xfwm4) replay every
// press only after its release; on the focused window Qt must be the one to
// deliver such a click, after the manager has raised the window, or the
// manager's raise would come after the click's own activations.
#include "lostclicks.h"

#include "stacking.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace tk {

namespace {

// What the filter decided, for a report from a user's desktop: switched on
// by QT_LOGGING_RULES="lane.lostclicks.debug=true".
Q_LOGGING_CATEGORY(lcLostClicks, "lane.lostclicks", QtInfoMsg)

class LostClicks final : public QAbstractNativeEventFilter {
public:
    explicit LostClicks(uint8_t inputOpcode) : opcode_(inputOpcode) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* generic = static_cast<xcb_ge_generic_event_t*>(message);
        if ((generic->response_type & 0x7F) != XCB_GE_GENERIC || generic->extension != opcode_
            || (generic->event_type != XCB_INPUT_BUTTON_PRESS
                && generic->event_type != XCB_INPUT_BUTTON_RELEASE))
            return false;
        const auto* button = static_cast<const xcb_input_button_press_event_t*>(message);
        if (button->detail != 1)
            return false;
        const bool press = button->event_type == XCB_INPUT_BUTTON_PRESS;
        // A master's event names the slave it came from; a slave's names
        // itself.
        if (button->deviceid != button->sourceid)
            return fromMaster(*button, press);
        if (press) {
            // With a modifier held the press is the manager's own (a move
            // with Alt, say): not a click it dropped.
            constexpr uint32_t Modifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL
                                           | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
            if ((button->mods.effective & Modifiers) || focused(button->event)) {
                qCDebug(lcLostClicks) << "physical press left to Qt and the window manager:"
                                      << (focused(button->event) ? "focused window" : "modifier held");
                pending_.reset();
            } else {
                qCDebug(lcLostClicks) << "physical press on window" << Qt::hex << button->event
                                      << Qt::dec << "at time" << button->time
                                      << "watched for a lost click";
                pending_ = Press{button->event, button->time, button->event_x, button->event_y,
                                 button->root_x, button->root_y};
            }
            return false;
        }
        // A press and a release far apart were a drag, perhaps the
        // manager's, not a click.
        const int far = QGuiApplication::styleHints()->startDragDistance();
        if (pending_ && pending_->window == button->event
            && std::abs(button->root_x - pending_->rootX) / 65536 < far
            && std::abs(button->root_y - pending_->rootY) / 65536 < far)
            deliver(*pending_, *button);
        else if (pending_)
            qCDebug(lcLostClicks) << "physical release away from its press: a drag, not delivered";
        pending_.reset();
        return false;
    }

private:
    struct Press {
        xcb_window_t window;
        xcb_timestamp_t time;
        xcb_input_fp1616_t x, y, rootX, rootY;
    };

    bool fromMaster(const xcb_input_button_press_event_t& button, bool press)
    {
        if (press && delivered_ && button.time == delivered_->first) {
            qCDebug(lcLostClicks) << "late press of a click delivered already: dropped";
            return true;
        }
        if (!press && delivered_ && button.time == delivered_->second) {
            qCDebug(lcLostClicks) << "late release of a click delivered already: dropped";
            delivered_.reset();
            return true;
        }
        if (press && pending_) {
            qCDebug(lcLostClicks) << "the pointer's own press came: Qt delivers the click";
            pending_.reset();  // Qt has the click itself
        }
        return false;
    }

    static QWindow* windowOf(xcb_window_t id)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->handle() && w->winId() == id)
                return w;
        }
        return nullptr;
    }

    static bool focused(xcb_window_t id)
    {
        const QWindow* w = windowOf(id);
        return w && w == QGuiApplication::focusWindow();
    }

    void deliver(const Press& press, const xcb_input_button_press_event_t& release)
    {
        QWindow* target = windowOf(press.window);
        if (!target)
            return;
        const qreal ratio = target->devicePixelRatio();
        auto at = [ratio](xcb_input_fp1616_t x, xcb_input_fp1616_t y) {
            return QPointF(x / 65536.0, y / 65536.0) / ratio;
        };
        const QPointF pressAt = at(press.x, press.y);
        const QPointF releaseAt = at(release.event_x, release.event_y);
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonPress, pressAt, pressAt,
                                                    at(press.rootX, press.rootY), Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonRelease, releaseAt,
                                                    releaseAt, at(release.root_x, release.root_y),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        qCDebug(lcLostClicks) << "delivering a click the window manager kept from"
                              << target->objectName() << "at" << pressAt;
        delivered_ = {press.time, release.time};
        activateWithFreshTime();  // Qt never saw this click's time
    }

    uint8_t opcode_;
    std::optional<Press> pending_;
    // The press and release times of the last click delivered here.
    std::optional<std::pair<xcb_timestamp_t, xcb_timestamp_t>> delivered_;
};

}  // namespace

void recoverLostClicks()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static const char name[] = "XInputExtension";
    auto* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(strlen(name)), name), nullptr);
    const bool present = reply && reply->present;
    const uint8_t opcode = present ? reply->major_opcode : 0;
    free(reply);
    if (!present)
        return;
    static LostClicks filter(opcode);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace tk
