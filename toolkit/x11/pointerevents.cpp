/*
 * Passes button 1 events from XInput 2 to a ButtonSink ahead of Qt. watchButtons asks the server
 * for the extension's opcode, selects raw events on each root and installs one native event
 * filter. That filter drops what is not a button 1 event, turns the rest into a ButtonEvent, and
 * returns the sink's answer as its own, so a true from the sink keeps the event from Qt.
 */
#include "pointerevents_p.h"

#include "reply_p.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstring>

namespace tk::x11 {

namespace {

// XInput 2 sends coordinates as signed 16.16 fixed point, so 98304 becomes 1.5; dividing by a
// double keeps the fraction.
QPointF pixels(xcb_input_fp1616_t x, xcb_input_fp1616_t y)
{
    return {x / 65536.0, y / 65536.0};
}

class Buttons final : public QAbstractNativeEventFilter {
public:
    Buttons(uint8_t opcode, ButtonSink* sink) : opcode_(opcode), sink_(sink) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* generic = static_cast<xcb_ge_generic_event_t*>(message);
        // The mask drops the bit that marks events sent by a client. Extensions share the generic
        // event code, so the opcode must match too before event_type can be read as an XInput
        // type.
        if ((generic->response_type & 0x7F) != XCB_GE_GENERIC || generic->extension != opcode_)
            return false;
        switch (generic->event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            // The two share their layout.
            const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(message);
            if (raw->detail != 1)
                return false;
            // A master's event names the slave behind it in sourceid, while a slave's own carries
            // the same id twice: device 2 with source 11 is the master's, 11 with 11 the slave's.
            return sink_->button({.kind = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                                              ? ButtonEvent::RawPress
                                              : ButtonEvent::RawRelease,
                                  .ofMaster = raw->deviceid != raw->sourceid,
                                  .source = raw->sourceid,
                                  .time = raw->time});
        }
        case XCB_INPUT_BUTTON_PRESS:
        case XCB_INPUT_BUTTON_RELEASE: {
            const auto* button = static_cast<const xcb_input_button_press_event_t*>(message);
            if (button->detail != 1)
                return false;
            // Lock is left out, so Caps Lock alone (effective 0x02) leaves modified false, while
            // Shift with Control (0x05) sets it.
            constexpr uint32_t Modifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL
                                           | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
            return sink_->button(
                {.kind = button->event_type == XCB_INPUT_BUTTON_PRESS ? ButtonEvent::Press
                                                                      : ButtonEvent::Release,
                 .ofMaster = button->deviceid != button->sourceid,
                 .source = button->sourceid,
                 .time = button->time,
                 .window = button->event,
                 .at = pixels(button->event_x, button->event_y),
                 .rootAt = pixels(button->root_x, button->root_y),
                 .modified = (button->mods.effective & Modifiers) != 0});
        }
        default:
            return false;
        }
    }

private:
    uint8_t opcode_;
    ButtonSink* sink_;
};

} // namespace

bool watchButtons(ButtonSink* sink)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    static const char name[] = "XInputExtension";
    const auto reply
        = xReply(xcb_query_extension_reply, c, xcb_query_extension(c, uint16_t(strlen(name)), name));
    if (!reply || !reply->present)
        return false;
    // The request wants the mask words directly behind the header; the 1 counts them in units of
    // 32 bits.
    struct {
        xcb_input_event_mask_t header;
        uint32_t bits;
    } mask {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        xcb_input_xi_select_events(c, it.data->root, 1, &mask.header);
    // Built once, by the first call that gets here: later calls keep that opcode and sink, so the
    // sink must live as long as events are filtered.
    static Buttons filter(reply->major_opcode, sink);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    return true;
}

} // namespace tk::x11
