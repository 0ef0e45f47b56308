#include "application.h"

#include "form.h"
#include "window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace tk {

namespace {

const char* programName = "program";
bool starting = false;
bool failed = false;
QStringList startupMessages;

// One line on stderr, written at once: it may be the last thing the
// process does.
void reportLine(const QString& text)
{
    const QByteArray line = QByteArray(programName) + ": " + text.toLocal8Bit() + '\n';
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

[[noreturn]] void die(const QString& text)
{
    reportLine(text);
    // Qt would abort after a fatal message and leave a core dump.
    std::_Exit(ExitFailure);
}

// The X connection has failed for good (xcb's error flag, which any thread
// may read).
bool displayLost()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection);
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        if (!starting)
            die(firstLine(message));
        // Qt tells why the display could not be opened in the warnings that
        // come before its fatal message.
        QString why = startupMessages.isEmpty() ? firstLine(message) : startupMessages.first();
        const QByteArray display = qgetenv("DISPLAY");
        die(display.isEmpty() ? QStringLiteral("cannot open a display: %1").arg(why)
                              : QStringLiteral("cannot open the display \"%1\": %2")
                                    .arg(QString::fromLocal8Bit(display), why));
    }
    if (starting) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            startupMessages.append(firstLine(message));
        return;
    }
    // Qt 6 reports a lost X server with a warning and then calls exit(),
    // which would run static destructors under live windows. Before that
    // warning comes, painting on the dead connection may already have made
    // Qt warn of what failed there: the display is lost all the same.
    if (message.startsWith(QLatin1String("The X11 connection broke")) || displayLost())
        die(QStringLiteral("lost the connection to the display"));
    const QString formatted = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", qPrintable(formatted));
}

bool platformChosen(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")
            || !std::strncmp(argv[i], "-platform=", 10))
            return true;
    }
    return false;
}

// Returns false when there is no display to open.
bool choosePlatform(int argc, char** argv)
{
    if (platformChosen(argc, argv))
        return true;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        reportLine(QStringLiteral("cannot open a display: set DISPLAY to an X server"));
        return false;
    }
    // Wayland lets no client place its windows or bring them to the front,
    // and the presentation is made of nothing else: use XWayland if it is
    // there.
    if (x11)
        qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// With no session bus named and none at the user's runtime directory, the
// D-Bus library starts one through the X server (dbus-launch --autolaunch):
// a bus daemon and its launcher that outlive the program, and a start-up
// that waits for them. The only user of the bus here is Qt's accessibility,
// which needs the bus the desktop runs for its screen reader, not one of
// its own; so the library is pointed at the desktop's usual place, where it
// finds that bus or fails at once.
void neverLaunchASessionBus()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Without a runtime directory there is no such place: a name that no
    // bus listens on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", runtime.isEmpty()
                                            ? QByteArray("unix:abstract=lane-signal-no-session-bus")
                                            : "unix:path=" + runtime + "/bus");
}

void fail(const QString& what)
{
    reportLine(what);
    failed = true;
    End();
}

}  // namespace

void dispatch(const std::function<void()>& handler)
{
    if (Ended())
        return;
    const HandlerScope running;
    try {
        handler();
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
    } catch (...) {
        fail(QStringLiteral("unexpected failure"));
    }
}

int Run(int argc, char** argv, const char* name, void (*startup)(), const char* desktopFileName)
{
    programName = name;
    std::set_terminate([] { die(QStringLiteral("unexpected failure")); });
    if (!choosePlatform(argc, argv))
        return ExitFailure;
    neverLaunchASessionBus();
    qInstallMessageHandler(onQtMessage);
    // Before the platform opens: it names the windows' application by it.
    if (desktopFileName)
        QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopFileName));

    starting = true;
    QApplication app(argc, argv);
    starting = false;
    for (const QString& message : std::as_const(startupMessages))
        reportLine(message);
    startupMessages.clear();

    QApplication::setQuitOnLastWindowClosed(false);  // the forms decide
    recoverLostClicks();
    dispatch(startup);
    const int status = Ended() ? 0 : QApplication::exec();
    DiscardProgram();
    return failed ? ExitFailure : status;
}

}  // namespace tk
