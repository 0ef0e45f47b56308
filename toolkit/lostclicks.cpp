// Clicks that a window manager takes from the X server and never passes on.
//
// A window manager's click-to-focus grab takes the master pointer's press
// and then either replays it to the window or keeps it. mutter and muffin
// keep it when the window was mapped a moment ago: they pick the window
// under the pointer from their last composed frame, where it is not yet.
// mutter 48 does so on a focused window too: it puts that grab on the
// client window before its frame exists and, once the window has the focus,
// takes it off the frame instead, so the grab stays. The master's press and
// release then never reach the program, and Qt, which reads the master's,
// has no click to deliver; the physical device's (the slave's) press and
// release do reach the window, since the grab is on the master alone.
//
// Whether the press was kept is known once the server has processed the
// master's release: a grab freezes the master until its holder decides,
// and a replayed press comes before the release. So a slave's click on a
// window of ours with no master press after its press by the time the
// master's raw release arrives (selected on the root window, where the
// server sends it whoever holds the pointer) is a click the manager kept:
// it is delivered here. A manager that replays late (xfwm4 replays only
// once the release is queued behind the press) has its click delivered by
// Qt as ever, after the manager's own raise; so every click arrives once.
//
// A grab may also hold the master frozen from before the press (mutter 48
// under load still held one when the next click came): its raw press then
// comes only once the grab lets go, and meanwhile the server gives the
// slave's press to the window the frozen pointer was last over, which may
// be one the program has since brought another window in front of. The
// click is then the master's, when its press comes, if the program had
// brought the master's window to the front after the slave's and the server
// had said it was on the screen before the press: both known at the press.
#include "lostclicks.h"

#include "stacking.h"
#include "xcbreply.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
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
        if ((generic->response_type & 0x7F) != XCB_GE_GENERIC || generic->extension != opcode_)
            return false;
        if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(message);
            // Sent as the master processes the press: at once, unless a grab
            // holds it frozen.
            if (raw->detail == 1 && raw->deviceid != raw->sourceid && pending_
                && raw->sourceid == pending_->source && raw->time == pending_->time)
                pending_->masterPressed = true;
            return false;
        }
        if (generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
            const auto* raw = static_cast<const xcb_input_raw_button_release_event_t*>(message);
            // The master's release is processed only once whoever held the
            // press has replayed or kept it: a replayed press came first.
            if (raw->detail == 1 && raw->deviceid != raw->sourceid && pending_
                && raw->sourceid == pending_->source) {
                pending_->masterReleased = true;
                deliverIfDone();
            }
            return false;
        }
        if (generic->event_type != XCB_INPUT_BUTTON_PRESS
            && generic->event_type != XCB_INPUT_BUTTON_RELEASE)
            return false;
        const auto* button = static_cast<const xcb_input_button_press_event_t*>(message);
        if (button->detail != 1)
            return false;
        const bool press = button->event_type == XCB_INPUT_BUTTON_PRESS;
        // A master's event names the slave it came from; a slave's names
        // itself.
        if (button->deviceid != button->sourceid) {
            if (!press) {
                const bool drop = dropRelease_;
                dropRelease_ = false;
                return drop;
            }
            // A manager that replays late may do so where the pointer no
            // longer is (muffin was seen to, onto the window under a
            // backdrop that had just been mapped): the slave's window is
            // the one the click was on, and it gets the click here.
            if (pending_ && pending_->source == button->sourceid
                && pending_->window != button->event) {
                if (pending_->frozen && inFrontAtPress(button->event)) {
                    qCDebug(lcLostClicks) << "late pointer press of a click made while the pointer"
                                          << "was frozen, on window" << Qt::hex << button->event
                                          << Qt::dec << "at time" << button->time
                                          << "in front: Qt delivers it there";
                    pending_.reset();
                    return false;
                }
                qCDebug(lcLostClicks) << "late pointer press on window" << Qt::hex << button->event
                                      << Qt::dec << "at time" << button->time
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
            constexpr uint32_t Modifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL
                                           | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
            if (button->mods.effective & Modifiers) {
                qCDebug(lcLostClicks) << "physical press with a modifier: the window manager's";
                pending_.reset();
            } else {
                // The server's time tells this press from others in a report.
                qCDebug(lcLostClicks) << "physical press on window" << Qt::hex << button->event
                                      << Qt::dec << "at time" << button->time
                                      << "watched for a kept click";
                pending_ = Press{button->event,  button->deviceid, button->time,
                                 button->event_x, button->event_y,  button->root_x,
                                 button->root_y,  std::nullopt,     onScreenByRequest()};
            }
            return false;
        }
        // A press and a release far apart were a drag, perhaps the
        // manager's, not a click.
        const int far = QGuiApplication::styleHints()->startDragDistance();
        if (pending_ && !pending_->release && pending_->window == button->event
            && std::abs(button->root_x - pending_->rootX) / 65536 < far
            && std::abs(button->root_y - pending_->rootY) / 65536 < far) {
            pending_->release = Release{button->event_x, button->event_y, button->root_x,
                                        button->root_y};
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
        xcb_input_fp1616_t x, y, rootX, rootY;
    };
    // A slave's press on a window of ours with no master press after it.
    struct Press {
        xcb_window_t window;
        xcb_input_device_id_t source;
        xcb_timestamp_t time;
        xcb_input_fp1616_t x, y, rootX, rootY;
        std::optional<Release> release;  // the slave's
        std::vector<unsigned int> onScreen;  // at the press, by request, the latest last
        bool masterPressed = false;      // the master's raw press came
        bool masterReleased = false;     // the master's raw release came
        bool frozen = false;             // the whole click came before the master's press
    };

    static QWindow* windowOf(xcb_window_t id)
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
    bool inFrontAtPress(xcb_window_t window) const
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
        auto at = [ratio](xcb_input_fp1616_t x, xcb_input_fp1616_t y) {
            return QPointF(x / 65536.0, y / 65536.0) / ratio;
        };
        const QPointF pressAt = at(press.x, press.y);
        const QPointF releaseAt = at(release.x, release.y);
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonPress, pressAt, pressAt,
                                                    at(press.rootX, press.rootY), Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(QEvent::MouseButtonRelease, releaseAt,
                                                    releaseAt, at(release.rootX, release.rootY),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        qCDebug(lcLostClicks) << "delivering a click the window manager kept from"
                              << target->objectName() << "at" << pressAt << "on"
                              << controlAt(target, pressAt);
        activateWithFreshTime();  // Qt never saw this click's time
    }

    uint8_t opcode_;
    std::optional<Press> pending_;
    bool dropRelease_ = false;  // the master's, after a press dropped above
};

}  // namespace

void recoverLostClicks()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static const char name[] = "XInputExtension";
    const auto reply = xReply(xcb_query_extension_reply, connection,
                              xcb_query_extension(connection, uint16_t(strlen(name)), name));
    const bool present = reply && reply->present;
    const uint8_t opcode = present ? reply->major_opcode : 0;
    if (!present)
        return;
    // The masters' raw presses and releases, beside the mask Qt keeps for
    // all devices.
    struct {
        xcb_input_event_mask_t header;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it))
        xcb_input_xi_select_events(connection, it.data->root, 1, &mask.header);
    static LostClicks filter(opcode);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace tk
