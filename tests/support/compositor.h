// A person's input and the screen as a desktop's Wayland compositor has
// them. In such a session the program runs through XWayland, and XTEST
// input into XWayland goes around the compositor: it neither raises nor
// focuses what it reaches, and no click of it can be held or dropped by the
// compositor. So the session's tests click, type and look through the
// compositor's own interfaces, named by the setup's row: "mutter" (its
// remote desktop and screen cast over D-Bus, the picture through
// PipeWire), "kwin" (its fake-input protocol and its screenshot interface)
// or "sway" (the virtual pointer and keyboard of wlroots-based compositors,
// and grim's picture).
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>

namespace xtest {

class CompositorInput {
public:
    virtual ~CompositorInput() = default;
    // The pointer to a point of the screen, in the compositor's (and X's)
    // coordinates.
    virtual void moveTo(QPoint onScreen) = 0;
    virtual void button(bool pressed) = 0;  // the left button
    // Clicks of the left button back to back, as fast as hands go: sent at
    // once, without waiting for the compositor to handle each before the
    // next; returns once it has handled them all.
    virtual void clicks(int count) = 0;
    // A key by its Linux input code (X's keycode less 8).
    virtual void key(quint32 code, bool pressed) = 0;
};

class CompositorScreen {
public:
    virtual ~CompositorScreen() = default;
    // What the compositor shows now; null when it gave nothing.
    virtual QImage grab() = 0;
};

// Where the compositor's interfaces are found.
struct CompositorSession {
    QString api;          // the row's input field
    QString home;         // the private home and runtime folder
    QString busAddress;   // the session bus the compositor is on
    QString wayland;      // the Wayland socket, by its full path
    QSize screen;
};

// Before the compositor starts: what it needs to let the test in (KWin
// grants its restricted interfaces by the caller's desktop file).
void prepareCompositor(const CompositorSession& session);
// The compositor's input; none, saying why, when it cannot be had.
std::unique_ptr<CompositorInput> openInput(const CompositorSession& session, QString* why);
// Its picture of the screen; none, saying why, when it cannot be had.
// Opened after the input: mutter's picture is the input's own stream.
std::unique_ptr<CompositorScreen> openScreen(const CompositorSession& session,
                                             CompositorInput* input, QString* why);

// The Linux input code of a key named as xdotool names it (X's keysym
// names); 0 for a key the table lacks.
quint32 inputCode(const QString& keysym);

}  // namespace xtest
