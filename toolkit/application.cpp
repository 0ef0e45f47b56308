#include "application.h"

#include "debug_p.h"
#include "dispatch.h"
#include "form.h"
#include "icon.h"
#include "lostclicks.h"
#include "scale.h"
#include "sessionbus.h"
#include "window.h"
#include "x11/connection_p.h"
#include "x11/heldscale_p.h"
#include "x11/xcbguard_p.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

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
// More than Qt says on any start, whatever the environment.
constexpr qsizetype MostStartupMessages = 64;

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
    // Before all of them, the X server's own reason for refusing the
    // connection (authorization, say), which Qt leaves unsaid.
    QString why = x11::connectionRefusal();
    for (const StartupMessage& m : std::as_const(startupMessages)) {
        if (!why.isEmpty())
            break;
        if (m.category.startsWith("qt.qpa"))
            why = m.text;
    }
    if (why.isEmpty())
        why = firstLine(fatal);
    if (!platformAsked.isEmpty() && !platformAsked.startsWith(QLatin1String("xcb")))
        return QStringLiteral("cannot start the platform \"%1\": %2").arg(platformAsked, why);
    return displayAsked.isEmpty() ? QStringLiteral("cannot open a display: %1").arg(why)
                                  : QStringLiteral("cannot open the display \"%1\": %2")
                                        .arg(displayAsked, why);
}

// Qt writes a warning for each of some events that any client of the
// display can send (a client message or a protocol it does not know, a
// drop with no target: 100,000 of them made 66,549 lines). Each category
// of Qt's messages is let through a few at a time, then one a minute; the
// first message held back says so once, under the program's name.
class MessageBudget {
public:
    bool take(const char* category)
    {
        const std::lock_guard<std::mutex> locked(lock_);
        const QByteArray key(category ? category : "default");
        const auto now = Clock::now();
        auto found = buckets_.find(key);
        if (found == buckets_.end()) {
            if (buckets_.size() >= MostCategories)
                return false;
            found = buckets_.insert(key, Bucket {double(Burst), now, false});
        }
        Bucket& b = *found;
        b.tokens = std::min(double(Burst),
                            b.tokens + std::chrono::duration<double>(now - b.last) / Refill);
        b.last = now;
        if (b.tokens >= 1) {
            b.tokens -= 1;
            return true;
        }
        if (!b.said) {
            b.said = true;
            reportLine(QStringLiteral("warning: Qt writes more messages of \"%1\" than a log "
                                      "should hold: from now on at most one a minute")
                           .arg(QString::fromLatin1(key)));
        }
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int Burst = 10;
    static constexpr std::chrono::seconds Refill {60};
    // Categories are Qt's own names; more than this is not Qt's doing.
    static constexpr qsizetype MostCategories = 256;
    struct Bucket {
        double tokens;
        Clock::time_point last;
        bool said;
    };
    std::mutex lock_;
    QHash<QByteArray, Bucket> buckets_;
};

MessageBudget& messageBudget()
{
    static MessageBudget budget;
    return budget;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        die(starting ? failedStartLine(message) : firstLine(message));
    if (fromAccessibilityBridge(context.category))
        return;
    if (starting) {
        if (startupMessages.size() < MostStartupMessages)
            startupMessages.append({type, QByteArray(context.category), firstLine(message)});
        return;
    }
    // Qt 6 reports a lost X server with a warning and then calls exit(),
    // which would run static destructors under live windows. Before that
    // warning comes, painting on the dead connection may already have made
    // Qt warn of what failed there: the display is lost all the same.
    if (message.startsWith(QLatin1String("The X11 connection broke")) || x11::connectionBroken())
        die(QStringLiteral("lost the connection to the display"));
    // The program's own categories are switched on by whoever reads them.
    const bool own = context.category && !std::strncmp(context.category, "lane.", 5);
    if (own || messageBudget().take(context.category))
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

// Qt multiplies every size by QT_SCALE_FACTOR and by the screen's factor
// (QT_SCREEN_SCALE_FACTORS, or else the display's DPI) and trusts them: 0
// or nan give no window, inf and huge values a window too large for any
// screen, 1e-300 none and 0.001 windows of a pixel, and no message.

std::optional<double> scaleIn(const QByteArray& text)
{
    bool ok = false;
    const double factor = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(factor) && factor >= SmallestScaleFactor && factor <= LargestScaleFactor)
        return factor;
    return std::nullopt;
}

bool scaleFactorsUsable()
{
    const QString range = QStringLiteral("from %1 to %2").arg(SmallestScaleFactor).arg(LargestScaleFactor);
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") && !scaleIn(qgetenv("QT_SCALE_FACTOR"))) {
        reportLine(QStringLiteral("QT_SCALE_FACTOR is \"%1\", not a scale factor: it must be a "
                                  "number %2")
                       .arg(QString::fromLocal8Bit(qgetenv("QT_SCALE_FACTOR")), range));
        return false;
    }
    // "factor;factor" by the screens' order, or "name=factor;name=factor".
    const QByteArray screens = qgetenv("QT_SCREEN_SCALE_FACTORS");
    for (const QByteArray& entry : screens.split(';')) {
        if (entry.trimmed().isEmpty())
            continue;
        if (!scaleIn(entry.mid(entry.indexOf('=') + 1))) {
            reportLine(QStringLiteral("QT_SCREEN_SCALE_FACTORS is \"%1\", not a list of scale "
                                      "factors: each one, \"factor\" or \"screen=factor\" "
                                      "separated by \";\", must be a number %2")
                           .arg(QString::fromLocal8Bit(screens), range));
            return false;
        }
    }
    return true;
}

// On X, when a screen's scale is one it cannot show: the factors that
// bring each screen back to the nearest one it can, as the environment
// gives them to Qt. The display's DPI (Xft.dpi, XSETTINGS) is any client's
// to set: at 6144 dpi Qt made the signal panel 32767 pixels square.
struct FittingScale {
    QByteArray global;   // QT_SCALE_FACTOR: the smallest of the screens'
    QByteArray screens;  // QT_SCREEN_SCALE_FACTORS, in Qt's order: the rest
};

std::optional<FittingScale> fittingScale()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    bool changed = false;
    std::vector<double> fitting;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const double ratio = screen->devicePixelRatio();
        const double scale = std::isfinite(ratio) && ratio > 0
                                 ? std::clamp(ratio, SmallestScaleFactor, largestScaleOf(screen))
                                 : 1;
        if (!(std::abs(scale - ratio) <= 1e-9 * scale)) {
            changed = true;
            qCDebug(lcScale) << "screen" << screen->name() << "at scale" << ratio
                             << "brought back to" << scale;
        }
        fitting.push_back(scale);
    }
    if (!changed || fitting.empty())
        return std::nullopt;
    // Qt 6.8 takes no screen's factor below 1: each is one at least, over
    // the smallest scale.
    const double smallest = *std::min_element(fitting.begin(), fitting.end());
    QByteArrayList factors;
    for (double scale : fitting)
        factors << QByteArray::number(scale / smallest, 'g', 12);
    return FittingScale {QByteArray::number(smallest, 'g', 12), factors.join(';')};
}

// Qt takes a negative screen number from the display's name (":0.-1",
// ":0.4294967295") and crashes on it; one the server lacks, Xlib refuses.
bool screenNumberUsable()
{
    if (displayAsked.isEmpty())
        return true;
    const std::optional<int> screen = x11::screenOfDisplayName(displayAsked.toLocal8Bit());
    if (!screen || *screen >= 0)
        return true;
    reportLine(QStringLiteral("cannot open the display \"%1\": it has no screen %2, screens are "
                              "numbered from 0")
                   .arg(displayAsked, displayAsked.section(QLatin1Char('.'), -1)));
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
        return !platformAsked.startsWith(QLatin1String("xcb")) || screenNumberUsable();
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
    return screenNumberUsable();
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

// A bus refused (another user's, or one that never answers) is said once:
// the program goes on, and the windows go without a screen reader unless
// another bus serves them.
void warnOfRefusedBus(const QString& refusal)
{
    static bool said = false;
    if (refusal.isEmpty() || std::exchange(said, true))
        return;
    reportLine(QStringLiteral("warning: %1, and no screen reader reaches the windows through it")
                   .arg(refusal));
}

bool accessibilityBusAllowed(const QByteArray& address)
{
    QString refusal;
    const bool usable = accessibilityBusUsable(address, &refusal);
    warnOfRefusedBus(refusal);
    return usable;
}

// The command line as given, for each QApplication made of it: Qt takes
// its own options out of the one it is given.
class Arguments {
public:
    Arguments(int argc, char** argv) : given_(argv, argv + argc) {}
    int& count() { return count_; }
    char** values()
    {
        working_ = given_;
        working_.push_back(nullptr);
        count_ = int(given_.size());
        return working_.data();
    }

private:
    std::vector<char*> given_;
    std::vector<char*> working_;
    int count_ = 0;
};

// Opens the platform; what Qt said on the way was about the environment it
// found (the locale it switched from, the runtime directory it made up),
// not about the program, which then says nothing unless it fails.
void open(std::optional<QApplication>& app, Arguments& arguments, const char* desktopFileName)
{
    // Before the platform opens: it names the windows' application by it.
    if (desktopFileName)
        QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopFileName));
    starting = true;
    char** values = arguments.values();
    app.emplace(arguments.count(), values);
    starting = false;
    startupMessages.clear();
}

}  // namespace

void dispatch(const std::function<void()>& handler)
{
    if (Ended())
        return;
    // A write the display did not take (the last tick's drawing, say)
    // leaves the connection failed with nothing yet read to tell Qt so.
    if (x11::connectionBroken())
        die(QStringLiteral("lost the connection to the display"));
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
        const char* version, const char* help)
{
    programName = name;
    std::set_terminate([] { die(QStringLiteral("unexpected failure")); });
    const std::optional<Request> request = readCommandLine(argc, argv);
    if (!request)
        return ExitFailure;
    if (*request != Request::Run) {
        const char* text = *request == Request::Help ? help : version;
        std::printf("%s\n", text ? text : name);
        return std::fflush(stdout) == 0 ? 0 : ExitFailure;
    }
    // A write on a connection whose other end has gone (the X server, a
    // bus) then fails and is reported as the lost connection it is, rather
    // than end the process by SIGPIPE with nothing said.
    std::signal(SIGPIPE, SIG_IGN);
    if (!scaleFactorsUsable() || !choosePlatform())
        return ExitFailure;
    x11::rememberDisplayName(displayAsked.toLocal8Bit());
    warnOfRefusedBus(chooseSessionBus());
    x11::setAccessibilityBusCheck(accessibilityBusAllowed);
    qInstallMessageHandler(onQtMessage);

    Arguments arguments(argc, argv);
    std::optional<QApplication> app;
    open(app, arguments, desktopFileName);
    // Qt reads the scales once, as it opens the platform: one that no
    // screen can show is brought back by opening it again with the scales
    // given (QT_ENABLE_HIGHDPI_SCALING=0 leaves the display's DPI out, and
    // makes a screen's factor of 1 mean 1).
    if (const std::optional<FittingScale> scale = fittingScale()) {
        app.reset();
        qputenv("QT_SCALE_FACTOR", scale->global);
        qputenv("QT_SCREEN_SCALE_FACTORS", scale->screens);
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
        open(app, arguments, desktopFileName);
        if (fittingScale())
            die(QStringLiteral("the screen's scale is one no screen can show, and could not be "
                               "brought back (QT_SCALE_FACTOR=%1, QT_SCREEN_SCALE_FACTORS=%2)")
                    .arg(QString::fromLatin1(scale->global), QString::fromLatin1(scale->screens)));
    }
    SetProgramIcon();
    warnOfNativeWayland();

    QApplication::setQuitOnLastWindowClosed(false);  // the forms decide
    x11::holdDisplayScale();
    recoverLostClicks();
    dispatch(startup);
    const int status = Ended() ? 0 : QApplication::exec();
    DiscardProgram();
    return failed ? ExitFailure : status;
}

}  // namespace tk
