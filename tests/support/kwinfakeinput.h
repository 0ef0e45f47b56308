// KWin's input for a test: its fake-input Wayland protocol, which KWin
// offers only to a client whose desktop file names it
// (X-KDE-Wayland-Interfaces; prepareCompositor writes one for the test).
#pragma once

#include "compositor.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace xtest {

class KWinFakeInput final : public CompositorInput {
public:
    KWinFakeInput() = default;
    ~KWinFakeInput() override;
    KWinFakeInput(const KWinFakeInput&) = delete;
    KWinFakeInput& operator=(const KWinFakeInput&) = delete;

    // Connects to the compositor's socket and binds the protocol; false,
    // saying why.
    bool start(const QString& socket, QString* why);

    void moveTo(QPoint onScreen) override;
    void button(bool pressed) override;
    void clicks(int count) override;
    void key(quint32 code, bool pressed) override;

    // The registry's global of the protocol, bound once; the others ignored.
    void offered(wl_registry* registry, quint32 name, const char* interface, quint32 version);

private:
    // Each request handled by KWin before the call returns: its input then
    // goes on to XWayland in the order sent.
    void sent();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
    quint32 version_ = 0;
};

}  // namespace xtest
