// A test's connection to a Wayland compositor, the globals it offers each
// handed to the client's offered() as the registry announces them.
#pragma once

#include <QFile>
#include <QString>

#include <wayland-client.h>

namespace xtest {

// Connected to `socket` with the registry read once (one round trip); null,
// saying why, when no compositor answers there. `registry` is the client's
// to destroy, and the display its to disconnect.
template <class Client>
wl_display* connectForGlobals(const QString& socket, Client* client, wl_registry** registry,
                              QString* why)
{
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
            static_cast<Client*>(data)->offered(r, name, interface, version);
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_display* display = wl_display_connect(QFile::encodeName(socket).constData());
    if (!display) {
        *why = QStringLiteral("no Wayland compositor answers at ") + socket;
        return nullptr;
    }
    *registry = wl_display_get_registry(display);
    wl_registry_add_listener(*registry, &listener, client);
    wl_display_roundtrip(display);
    return display;
}

}  // namespace xtest
