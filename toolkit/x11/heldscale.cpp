/*
 * Keeps Qt from seeing changes of one X property by way of a native event filter on the
 * application. Installing it needs Qt's X connection and the property's atom, and without either
 * Qt is left as it was. Events of other kinds, and changes of other properties, pass through.
 */
#include "heldscale.h"

#include "xcbreply.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <xcb/xcb.h>

namespace tk::x11 {

namespace {

// Switched on by QT_LOGGING_RULES="lane.scale.debug=true".
Q_LOGGING_CATEGORY(lcHeldScale, "lane.scale", QtInfoMsg)

class SettingsHeld final : public QAbstractNativeEventFilter {
public:
    explicit SettingsHeld(xcb_atom_t settings) : settings_(settings) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event another client sent: 0x9C masked gives 0x1C, PropertyNotify,
        // so those are held back too.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<xcb_property_notify_event_t*>(message);
        if (notify->atom != settings_)
            return false;
        qCDebug(lcHeldScale) << "a change of XSETTINGS on window" << Qt::hex << notify->window
                             << Qt::dec << "not followed";
        // True ends the event's handling here, before Qt's own X code acts on it.
        return true;
    }

private:
    xcb_atom_t settings_;
};

}  // namespace

void holdDisplayScale()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_atom_t settings = internedAtom(connection, "_XSETTINGS_SETTINGS");
    if (settings == XCB_ATOM_NONE)
        return;
    // Static because Qt keeps only the pointer, so the filter must outlive this call.
    static SettingsHeld filter(settings);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace tk::x11
