// A wlroots-based compositor's input for a test (sway's): a virtual pointer
// and a virtual keyboard of the seat, the protocols such a compositor offers
// to its clients. The keyboard carries a keymap of its own, a US layout.
#pragma once

#include "compositor.h"

#include <QElapsedTimer>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace xtest {

class WlrVirtualInput final : public CompositorInput {
public:
    WlrVirtualInput() = default;
    ~WlrVirtualInput() override;
    WlrVirtualInput(const WlrVirtualInput&) = delete;
    WlrVirtualInput& operator=(const WlrVirtualInput&) = delete;

    // Connects to the compositor's socket and makes the two devices on its
    // seat; false, saying why. Absolute motion is against the screen's size.
    bool start(const QString& socket, QSize screen, QString* why);

    void moveTo(QPoint onScreen) override;
    void button(bool pressed) override;
    void clicks(int count) override;
    void key(quint32 code, bool pressed) override;

    // A global of the registry's, bound once where it is one of the three.
    void offered(wl_registry* registry, quint32 name, const char* interface, quint32 version);

private:
    // Each request handled by the compositor before the call returns.
    void sent();
    quint32 now() const;  // the devices' clock, in ms
    void sendButton(bool pressed);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    QSize screen_;
    QElapsedTimer clock_;
};

}  // namespace xtest
