#include "heldscale_p.h"

#include "atoms_p.h"
#include "connection_p.h"
#include "debug_p.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xcb.h>

namespace tk::x11 {

namespace {

class SettingsHeld final : public QAbstractNativeEventFilter {
public:
    explicit SettingsHeld(xcb_atom_t settings) : settings_(settings) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<xcb_property_notify_event_t*>(message);
        if (notify->atom != settings_)
            return false;
        qCDebug(lcScale) << "a change of XSETTINGS on window" << Qt::hex << notify->window
                             << Qt::dec << "not followed";
        return true;
    }

private:
    xcb_atom_t settings_;
};

}  // namespace

void holdDisplayScale()
{
    if (!connection())
        return;
    const xcb_atom_t settings = atom(Atom::_XSETTINGS_SETTINGS);
    if (settings == XCB_ATOM_NONE)
        return;
    static SettingsHeld filter(settings);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace tk::x11
