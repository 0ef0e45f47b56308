#include "application.h"

#include "dispatch.h"
#include "form.h"
#include "icon.h"
#include "lostclicks.h"
#include "sessionbus.h"
#include "window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QStringList>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <unistd.h>

namespace tk {

namespace {

const char* programName = "program";
bool starting = false;
bool failed = false;

// What Qt said while the platform opened, kept until it is known whether it
// opened: on a failure only the reason goes into the program's one line.
struct StartupMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<StartupMessage> startupMessages;

// The platform and display asked for, named in the line of a failed start.
QString platformAsked;
QString displayAsked;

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

// Qt's own message, as Qt would print it: never under the program's name.
void printAsQt(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", qPrintable(formatted));
}

// The AT-SPI bridge writes a warning for each request it cannot answer: any
// accessibility client could fill the log with them.
bool fromAccessibilityBridge(const char* category)
{
    return category && !std::strncmp(category, "qt.accessibility.atspi", 22);
}

QString failedStartLine(const QString& fatal)
{
    // Qt tells why the platform could not be opened in the warnings of its
    // platform categories that come before its fatal message; the others
    // (the locale's, the runtime directory's) have nothing to do with it.
    QString why = firstLine(fatal);
    for (const StartupMessage& m : std::as_const(startupMessages)) {
        if (m.category.startsWith("qt.qpa")) {
            why = m.text;
            break;
        }
    }
    if (!platformAsked.isEmpty() && !platformAsked.startsWith(QLatin1String("xcb")))
        return QStringLiteral("cannot start the platform \"%1\": %2").arg(platformAsked, why);
    return displayAsked.isEmpty() ? QStringLiteral("cannot open a display: %1").arg(why)
                                  : QStringLiteral("cannot open the display \"%1\": %2")
                                        .arg(displayAsked, why);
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
    if (type == QtFatalMsg)
        die(starting ? failedStartLine(message) : firstLine(message));
    if (fromAccessibilityBridge(context.category))
        return;
    if (starting) {
        startupMessages.append({type, QByteArray(context.category), firstLine(message)});
        return;
    }
    // Qt 6 reports a lost X server with a warning and then calls exit(),
    // which would run static destructors under live windows. Before that
    // warning comes, painting on the dead connection may already have made
    // Qt warn of what failed there: the display is lost all the same.
    if (message.startsWith(QLatin1String("The X11 connection broke")) || displayLost())
        die(QStringLiteral("lost the connection to the display"));
    printAsQt(type, context, message);
}

// The value of an option that takes one: "-name value" or "--name value".
bool isOption(const char* argument, const char* name)
{
    if (argument[0] != '-')
        return false;
    const char* bare = argument[1] == '-' ? argument + 2 : argument + 1;
    return !std::strcmp(bare, name);
}

enum class Request { Run, Help, Version };

// The command line: the program takes no arguments of its own, and of Qt's
// only the two that choose where its windows go (README, "Command line").
// Returns the request, or nothing after saying what is wrong.
std::optional<Request> readCommandLine(int argc, char** argv)
{
    Request request = Request::Run;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!std::strcmp(argument, "--help") || !std::strcmp(argument, "-h")) {
            request = Request::Help;
        } else if (!std::strcmp(argument, "--version")) {
            if (request == Request::Run)
                request = Request::Version;
        } else if (isOption(argument, "platform") || isOption(argument, "display")) {
            if (i + 1 >= argc) {
                reportLine(QStringLiteral("the option \"%1\" needs a value")
                               .arg(QString::fromLocal8Bit(argument)));
                return std::nullopt;
            }
            const QString value = QString::fromLocal8Bit(argv[++i]);
            (isOption(argument, "platform") ? platformAsked : displayAsked) = value;
        } else {
            reportLine(QStringLiteral("unknown argument \"%1\"; %2 --help lists the options")
                           .arg(QString::fromLocal8Bit(argument), QString::fromLatin1(programName)));
            return std::nullopt;
        }
    }
    return request;
}

// Qt multiplies every size by QT_SCALE_FACTOR and trusts it: 0 or nan give
// no window, inf and huge values a window too large for any screen, and no
// message. A scale at which the signal panel (650 pixels wide) no longer
// fits in X's 32767 pixels is no scale either.
constexpr double LargestScaleFactor = 32;

bool scaleFactorUsable()
{
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        return true;
    const QByteArray text = qgetenv("QT_SCALE_FACTOR");
    bool ok = false;
    const double factor = text.toDouble(&ok);
    if (ok && std::isfinite(factor) && factor > 0 && factor <= LargestScaleFactor)
        return true;
    reportLine(QStringLiteral("QT_SCALE_FACTOR is \"%1\", not a scale factor: it must be a number "
                              "above 0 and at most %2")
                   .arg(QString::fromLocal8Bit(text))
                   .arg(LargestScaleFactor));
    return false;
}

// Returns false when there is no display to open.
bool choosePlatform()
{
    if (platformAsked.isEmpty())
        platformAsked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (displayAsked.isEmpty())
        displayAsked = qEnvironmentVariable("DISPLAY");
    if (platformAsked.startsWith(QLatin1String("wayland"))) {
        // Where libwayland looks for the display's socket: without it, it
        // prints a line of its own before Qt gives up.
        const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        if (!socket.startsWith(QLatin1Char('/')) && qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
            && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            reportLine(QStringLiteral("cannot start the platform \"%1\": XDG_RUNTIME_DIR, the "
                                      "folder of the Wayland display's socket, is not set")
                           .arg(platformAsked));
            return false;
        }
    }
    if (!platformAsked.isEmpty())
        return true;
    const bool x11 = !displayAsked.isEmpty();
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        reportLine(QStringLiteral("cannot open a display: set DISPLAY to an X server"));
        return false;
    }
    // Wayland lets no client place its windows or bring them to the front,
    // and the presentation is made of nothing else: the backdrop would end
    // over the signal panel. So XWayland, or nothing unless asked for.
    if (!x11) {
        reportLine(QStringLiteral("cannot open a display: only WAYLAND_DISPLAY is set, and the "
                                  "signal needs an X server or XWayland (DISPLAY)"));
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    platformAsked = QStringLiteral("xcb");
    return true;
}

// A Wayland platform asked for by name is the operator's choice: it goes on,
// said once the platform has opened.
void warnOfNativeWayland()
{
    if (platformAsked.startsWith(QLatin1String("wayland")))
        reportLine(QStringLiteral("warning: on Wayland itself the windows can be neither placed "
                                  "nor brought to the front, and the presentation may not hold: "
                                  "use an X server or XWayland (DISPLAY)"));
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

int Run(int argc, char** argv, const char* name, void (*startup)(), const char* desktopFileName,
        const char* version, const char* synopsis)
{
    programName = name;
    std::set_terminate([] { die(QStringLiteral("unexpected failure")); });
    const std::optional<Request> request = readCommandLine(argc, argv);
    if (!request)
        return ExitFailure;
    if (*request != Request::Run) {
        const char* text = *request == Request::Help ? synopsis : version;
        std::printf("%s\n", text ? text : name);
        return std::fflush(stdout) == 0 ? 0 : ExitFailure;
    }
    if (!scaleFactorUsable() || !choosePlatform())
        return ExitFailure;
    chooseSessionBus();
    qInstallMessageHandler(onQtMessage);
    // Before the platform opens: it names the windows' application by it.
    if (desktopFileName)
        QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopFileName));

    starting = true;
    QApplication app(argc, argv);
    starting = false;
    SetProgramIcon();
    // The platform opened: what Qt said on the way was about the environment
    // it found (the locale it switched from, the runtime directory it made
    // up), not about the program, which then says nothing unless it fails.
    startupMessages.clear();
    warnOfNativeWayland();

    QApplication::setQuitOnLastWindowClosed(false);  // the forms decide
    recoverLostClicks();
    dispatch(startup);
    const int status = Ended() ? 0 : QApplication::exec();
    DiscardProgram();
    return failed ? ExitFailure : status;
}

}  // namespace tk
