/*
 * Finds Qt's X connection afresh on each call, keeps one remembered display name, and parses
 * screen numbers out of such names.
 */
#include "connection_p.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tk::x11 {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool connectionBroken()
{
    xcb_connection_t* c = connection();
    return c && xcb_connection_has_error(c);
}

namespace {
QByteArray& rememberedDisplay()
{
    static QByteArray name;
    return name;
}
} // namespace

void rememberDisplayName(const QByteArray& name)
{
    rememberedDisplay() = name;
}

QByteArray displayName()
{
    return rememberedDisplay();
}

std::optional<int> screenOfDisplayName(const QByteArray& name)
{
    // For an empty name xcb reads DISPLAY instead, so the screen is then that display's.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    const int parsed = xcb_parse_display(name.constData(), &host, &display, &screen);
    // xcb allocates the host string and leaves it to the caller; free accepts the initial null.
    std::free(host);
    if (!parsed)
        return std::nullopt;
    return screen;
}

} // namespace tk::x11
