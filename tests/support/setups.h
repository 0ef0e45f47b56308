// The window managers and sessions the real-display tests run under, as
// tests/setups.txt lists them (compiled in): one row each, and nothing
// about a setup anywhere else in the helper.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace xtest {

struct Setup {
    // X11: a manager on Xvfb. Wayland: a compositor whose XWayland only
    // tst_wayland uses. XWayland: a desktop's compositor session, its own
    // XWayland's manager, under which tst_desktop's cases run.
    enum class Kind { X11, Wayland, XWayland };
    struct File {
        QString path; // with its placeholders, as the row has it
        QString content; // a folder when the path ends in "/"
    };

    QString name;
    Kind kind = Kind::X11;
    QStringList run; // empty: no window manager
    QStringList environment; // NAME=value
    bool bus = false;
    bool pipewire = false;      // a PipeWire daemon of the session's own
    bool unprivileged = false;  // run as nobody when the test runs as root
    QList<File> files;
    QStringList packages;
    // What a second instance is started with to take over from the first
    // (tst_hostile replaces the manager under the program); empty: not tried.
    QStringList replace;
    QString known;
    // The compositor's own input and picture for the tests (compositor.h);
    // empty: XTEST into the X server, and X's pictures.
    QString input;
};

// Every row, in the table's order.
const QList<Setup>& setups();
// The row of that name; "none" and "" both name the session without a
// window manager.
std::optional<Setup> setup(const QString& name);
// The first row of the kind: what a test runs under unless told.
QString defaultSetup(Setup::Kind kind);

} // namespace xtest
