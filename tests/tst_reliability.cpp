// The program as a separate process on a private X display, under what an
// operator and a window system can do to it: random actions whose stacking
// (read from the window manager) must match the reference model, a storm of
// input anywhere on the screen, the X server dying under it, and no display
// at all.
//
// DISPLAY_SEQUENCES and DISPLAY_STEPS lengthen the model run, MODEL_SEED
// picks its first seed; STORM_BATCHES the storm (of 40 events each).
#include "displayrelay.h"
#include "model.h"
#include "oracle.h"
#include "xsession.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <optional>
#include <random>
#include <sys/types.h>

using model::Action;
using model::Model;
using model::Window;

namespace {

// Bare background of the control panel, outside every button.
const QPoint ConsoleBackground[] = {{3, 3}, {120, 3}, {3, 100}, {120, 100}, {60, 164}};
const char* const ActivationKeys[] = {"space", "Return", "KP_Enter"};

using model::fromEnvironment;
using xtest::names;

int tabPosition(Action a)
{
    const auto& order = oracle::tabOrder();
    return int(std::find(order.begin(), order.end(), a) - order.begin()) % oracle::ButtonCount;
}

QStringList nonEmptyLines(const QByteArray& text)
{
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

// Waits for the program's end and checks its status; the lines it wrote on
// stderr in *lines. A start that goes on instead is a failure too: it never
// ends.
void checkEnd(QProcess& program, int status, QStringList* lines)
{
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("the program started instead of ending");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    *lines = nonEmptyLines(program.readAllStandardError());
    QVERIFY2(program.exitCode() == status,
             qPrintable(QStringLiteral("status %1: %2")
                            .arg(program.exitCode())
                            .arg(lines->join(QLatin1String(" | ")))));
}

// The lines are the program's one line, and it holds each of the words.
void checkOneLine(const QStringList& lines, const QStringList& words)
{
    QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1String(" | "))));
    QVERIFY2(lines.first().startsWith(QLatin1String("lane-signal: ")), qPrintable(lines.first()));
    for (const QString& w : words)
        QVERIFY2(lines.first().contains(w), qPrintable(lines.first()));
}

// An end of a lost display: status 1 with no signal, and the whole stderr
// the one line that says so.
void checkEndedOfLostDisplay(QProcess& program)
{
    const QStringList lines = nonEmptyLines(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1, having said: %2")
                            .arg(program.exitCode())
                            .arg(lines.join(QLatin1String(" | ")))));
    QVERIFY2(program.exitCode() == 1, qPrintable(lines.join(QLatin1String(" | "))));
    checkOneLine(lines, {QStringLiteral("lost the connection to the display")});
}

// An X display number that no server here serves: no socket, no lock.
QString unservedDisplay()
{
    for (int n = 9400; n < 9500; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return QStringLiteral(":9499");
}

// What --help must print: what the program is (the manual page's NAME
// line), its synopsis without scdoc's marks, one line a paragraph, and
// where the manual is.
QString manualHelp()
{
    QFile page(QStringLiteral(LANE_SOURCE_DIR "/desktop/lane-signal.1.scd"));
    if (!page.open(QIODevice::ReadOnly))
        return QStringLiteral("(no manual page)");
    QString name;
    QStringList synopsis;
    QString section;
    for (const QString& line : QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# "))) {
            section = line.mid(2);
        } else if (line.trimmed().isEmpty()) {
            continue;
        } else if (section == QLatin1String("NAME") && name.isEmpty()) {
            name = line;
        } else if (section == QLatin1String("SYNOPSIS")) {
            synopsis << QString(line).remove(QLatin1Char('*')).remove(QLatin1Char('_'));
        }
    }
    return name + QStringLiteral("\n\n") + synopsis.join(QLatin1Char('\n'))
           + QStringLiteral("\n\nIts manual: man lane-signal\n");
}

// An X server that lets in only the clients that give its cookie, and its
// display's name; none when Xvfb cannot start.
class GuardedServer {
public:
    bool start(QString* why)
    {
        if (!dir_.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        // An authority file of one entry: family FamilyLocal (256), address,
        // display number (any), name and data, each a counted string.
        QByteArray cookie(16, '\0');
        for (char& c : cookie)
            c = char(QRandomGenerator::global()->generate());
        const auto counted = [](const QByteArray& bytes) {
            return QByteArray(1, char(bytes.size() >> 8)) + char(bytes.size() & 0xFF) + bytes;
        };
        QFile authority(dir_.filePath(QStringLiteral("authority")));
        if (!authority.open(QIODevice::WriteOnly)) {
            *why = QStringLiteral("cannot write an authority file");
            return false;
        }
        authority.write(QByteArray("\x01\x00", 2) + counted(QSysInfo::machineHostName().toLatin1())
                        + counted(QByteArray()) + counted("MIT-MAGIC-COOKIE-1") + counted(cookie));
        authority.close();
        const QString number = dir_.filePath(QStringLiteral("display"));
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec Xvfb -displayfd 3 -auth \"$1\" -nolisten tcp 3>\"$0\" "
                                      "2>/dev/null"),
                       number, authority.fileName()});
        QDeadlineTimer deadline(xtest::StateTimeoutMs);
        while (!deadline.hasExpired() && server_.state() != QProcess::NotRunning) {
            QFile f(number);
            if (f.open(QIODevice::ReadOnly) && f.peek(64).endsWith('\n')) {
                display_ = QStringLiteral(":") + QString::fromLatin1(f.readAll().trimmed());
                return true;
            }
            QThread::msleep(20);
        }
        *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    ~GuardedServer()
    {
        server_.kill();
        server_.waitForFinished(3000);
    }
    QString display() const { return display_; }

private:
    QTemporaryDir dir_;
    QProcess server_;
    QString display_;
};

}  // namespace

class TestReliability : public QObject {
    Q_OBJECT

private slots:
    void shouldReportMissingDisplay();
    void shouldRefuseBadStart_data();
    void shouldRefuseBadStart();
    void shouldRefuseBadDisplayName_data();
    void shouldRefuseBadDisplayName();
    void shouldSayWhyTheDisplayRefused();
    void shouldNeedXOnWayland_data();
    void shouldNeedXOnWayland();
    void shouldActivateFocusedButtonWithEveryKey_data();
    void shouldActivateFocusedButtonWithEveryKey();
    void shouldStackAsModelSaysUnderRandomActions_data();
    void shouldStackAsModelSaysUnderRandomActions();
    void shouldSurviveInputStormAndStillEnd();
    void shouldCarryItsIconOnEveryWindow();
    void shouldExitAtOnceWhenDisplayDies_data();
    void shouldExitAtOnceWhenDisplayDies();
    void shouldSayOnceThatConnectionWasClosedMidway();
    void shouldSayOnceThatDisplayStoppedTakingRequests_data();
    void shouldSayOnceThatDisplayStoppedTakingRequests();

private:
    bool startSession(xtest::XSession& x);
    // The console opened by a click on the signal panel, then Intermitente:
    // the backdrop shown and the lamps flashing.
    void startFlashing(xtest::XSession& x);
    // The window on top at a point of the screen, by the real stacking.
    std::optional<Window> topAt(xtest::XSession& x, QPoint onScreen);
    QRect outline(xtest::XSession& x, Window role);
    bool clickIfOnTop(xtest::XSession& x, Window role, QPoint inClient);
    // After the storm: the input given back, by restarting a wedged window
    // manager if need be, then EXIT reached the operator's way.
    bool recoverInput(xtest::XSession& x);
    bool reachExit(xtest::XSession& x);
};

bool TestReliability::startSession(xtest::XSession& x)
{
    QString why;
    if (!x.start(&why)) {
        qWarning("no X session: %s", qPrintable(why));
        return false;
    }
    return true;
}

void TestReliability::startFlashing(xtest::XSession& x)
{
    x.clickIn(Window::Form1, QPoint(20, 20));
    // Active once the window manager has placed it, and its buttons stay.
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    x.clickIn(Window::Form2, oracle::centre(Action::Intermitente));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form3).has_value(); }));
}

QRect TestReliability::outline(xtest::XSession& x, Window role)
{
    const std::optional<xtest::WindowId> w = x.window(role);
    if (!w)
        return {};
    return x.outline(*w);
}

std::optional<Window> TestReliability::topAt(xtest::XSession& x, QPoint onScreen)
{
    for (Window r : x.stackingFromManager()) {
        if (outline(x, r).contains(onScreen))
            return r;
    }
    return std::nullopt;
}

bool TestReliability::clickIfOnTop(xtest::XSession& x, Window role, QPoint inClient)
{
    const std::optional<xtest::WindowId> w = x.window(role);
    if (!w)
        return false;
    const QPoint at = x.clientGeometry(*w).topLeft() + inClient;
    if (topAt(x, at) != role)
        return false;
    x.click(at);
    return true;
}

void TestReliability::shouldReportMissingDisplay()
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LANE_SIGNAL_EXE), {});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QStringList lines = nonEmptyLines(program.readAllStandardError());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().contains(QLatin1String("cannot open a display")), qPrintable(lines.first()));
}

void TestReliability::shouldRefuseBadStart_data()
{
    // The program's arguments and environment (NAME=value, or -NAME to
    // leave one out, over the test's own with no display); then its status,
    // what it must print on stdout, and the words its one line on stderr
    // must hold and must not (none for a line that must not be there).
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("lineHolds");
    QTest::addColumn<QString>("lineLacks");
    const QStringList offscreen {QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    // A scale factor Qt would take and then show nothing with, or idle, or
    // windows of a pixel.
    for (const char* factor : {"0", "nan", "inf", "1e308", "-1", "garbage", "1e-300", "0.001", "0.4"}) {
        QTest::newRow(qPrintable(QStringLiteral("QT_SCALE_FACTOR %1").arg(QLatin1String(factor))))
            << QStringList() << offscreen + QStringList {QStringLiteral("QT_SCALE_FACTOR=") + factor}
            << 1 << QString()
            << QStringList {QStringLiteral("QT_SCALE_FACTOR"),
                            QStringLiteral("\"%1\"").arg(QLatin1String(factor))}
            << QString();
    }
    // The same for each screen's factor, which Qt did not check at all.
    for (const char* factors : {"1e9", "inf", "nan", "0", "-2", "garbage", "1e-300", "0.001",
                                "HDMI-1=1e9", "1;inf", "screen=2;other=0"}) {
        QTest::newRow(qPrintable(QStringLiteral("QT_SCREEN_SCALE_FACTORS %1").arg(QLatin1String(factors))))
            << QStringList()
            << offscreen + QStringList {QStringLiteral("QT_SCREEN_SCALE_FACTORS=") + factors} << 1
            << QString()
            << QStringList {QStringLiteral("QT_SCREEN_SCALE_FACTORS"),
                            QStringLiteral("\"%1\"").arg(QLatin1String(factors))}
            << QString();
    }
    // An option of Qt's that takes a value, given none.
    for (const char* option : {"-display", "-platform", "--display"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 with no value").arg(QLatin1String(option))))
            << QStringList {QString::fromLatin1(option)} << offscreen << 1 << QString()
            << QStringList {QStringLiteral("\"%1\"").arg(QLatin1String(option)),
                            QStringLiteral("needs a value")}
            << QString();
    }
    QTest::newRow("unknown platform")
        << QStringList {QStringLiteral("-platform"), QStringLiteral("nosuch")}
        << QStringList {QStringLiteral("DISPLAY=") + unservedDisplay()} << 1 << QString()
        << QStringList {QStringLiteral("\"nosuch\"")} << QStringLiteral("display");
    QTest::newRow("-display nobody serves")
        << QStringList {QStringLiteral("-display"), QStringLiteral(":nonexistent")} << QStringList()
        << 1 << QString() << QStringList {QStringLiteral("\":nonexistent\"")} << QString();
    const QString unserved = unservedDisplay();
    QTest::newRow("DISPLAY nobody serves")
        << QStringList() << QStringList {QStringLiteral("DISPLAY=") + unserved} << 1 << QString()
        << QStringList {QStringLiteral("cannot open the display \"%1\"").arg(unserved),
                        QStringLiteral("could not connect")}
        << QString();
    // Qt's warnings of the locale and the runtime directory (Qt 6.8 warns
    // of the C locale before it opens the platform; so does Qt 6.4 of a
    // rounding policy it does not know) are not part of the one line, nor
    // lines of the program's own.
    const QStringList bare {QStringLiteral("LC_ALL=C"), QStringLiteral("-XDG_RUNTIME_DIR")};
    QTest::newRow("DISPLAY nobody serves, C locale, no runtime directory, Qt warning first")
        << QStringList()
        << bare
               + QStringList {QStringLiteral("DISPLAY=") + unserved,
                              QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY=unknown")}
        << 1
        << QString()
        << QStringList {QStringLiteral("\"%1\"").arg(unserved), QStringLiteral("could not connect")}
        << QString();
    QTest::newRow("no display, C locale, no runtime directory")
        << QStringList() << bare << 1 << QString()
        << QStringList {QStringLiteral("cannot open a display")} << QString();
    QTest::newRow("unknown argument")
        << QStringList {QStringLiteral("--frobnicate")} << offscreen << 1 << QString()
        << QStringList {QStringLiteral("\"--frobnicate\"")} << QString();
    QTest::newRow("one of Qt's other options")
        << QStringList {QStringLiteral("-stylesheet"), QStringLiteral("/etc/passwd")} << offscreen
        << 1 << QString() << QStringList {QStringLiteral("\"-stylesheet\"")} << QString();
    QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << offscreen << 0
                            << manualHelp() << QStringList() << QString();
    // As GNU programs do: the help, whatever else is asked.
    QTest::newRow("--help then --version")
        << QStringList {QStringLiteral("--help"), QStringLiteral("--version")} << offscreen << 0
        << manualHelp() << QStringList() << QString();
    QTest::newRow("--version then --help")
        << QStringList {QStringLiteral("--version"), QStringLiteral("--help")} << offscreen << 0
        << manualHelp() << QStringList() << QString();
    QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << offscreen << 0
                               << QStringLiteral("lane-signal " LANE_SIGNAL_VERSION "\n")
                               << QStringList() << QString();
}

void TestReliability::shouldRefuseBadStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QStringList, lineHolds);
    QFETCH(QString, lineLacks);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    for (const QString& entry : std::as_const(environment)) {
        if (entry.startsWith(QLatin1Char('-')))
            env.remove(entry.mid(1));
        else
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LANE_SIGNAL_EXE), arguments);
    QStringList lines;
    checkEnd(program, status, &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), output);
    if (lineHolds.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1String(" | "))));
        return;
    }
    checkOneLine(lines, lineHolds);
    if (QTest::currentTestFailed())
        return;
    if (!lineLacks.isEmpty())
        QVERIFY2(!lines.first().contains(lineLacks), qPrintable(lines.first()));
}

void TestReliability::shouldRefuseBadDisplayName_data()
{
    // A display that is served, named with a screen it lacks: Qt took a
    // negative number as it came and crashed (SIGSEGV, no line).
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("option");  // -display, or else DISPLAY
    QTest::addColumn<QString>("lineHolds");
    const QString none = QStringLiteral("no screen");
    for (const char* screen : {"-1", "-2", "2147483648", "4294967295"}) {
        for (bool option : {false, true}) {
            QTest::addRow("%s screen %s", option ? "-display" : "DISPLAY", screen)
                << QString::fromLatin1(screen) << option << none;
        }
    }
    // One the server does not have: Xlib refuses it, and so the program.
    QTest::newRow("DISPLAY screen 1 of one") << QStringLiteral("1") << false
                                             << QStringLiteral("cannot open the display");
}

void TestReliability::shouldRefuseBadDisplayName()
{
    QFETCH(QString, screen);
    QFETCH(bool, option);
    QFETCH(QString, lineHolds);
    xtest::XSession x {QString()};
    if (!startSession(x))
        QSKIP("no X session");
    const QString name = x.display() + QLatin1Char('.') + screen;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), option ? x.display() : name);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LANE_SIGNAL_EXE),
                  option ? QStringList {QStringLiteral("-display"), name} : QStringList());
    QStringList lines;
    checkEnd(program, 1, &lines);
    if (QTest::currentTestFailed())
        return;
    checkOneLine(lines, {QStringLiteral("\"%1\"").arg(name), lineHolds});
}

void TestReliability::shouldSayWhyTheDisplayRefused()
{
    // libxcb writes the server's reason on stderr itself, and Qt's line
    // after it says only that it could not connect.
    GuardedServer server;
    QString why;
    if (!server.start(&why))
        QSKIP(qPrintable(why));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    // No cookie of the server's: neither a file nor the user's own.
    env.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/nonexistent"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LANE_SIGNAL_EXE), {});
    QStringList lines;
    checkEnd(program, 1, &lines);
    if (QTest::currentTestFailed())
        return;
    checkOneLine(lines, {QStringLiteral("cannot open the display \"%1\"").arg(server.display()),
                         QStringLiteral("Authorization required")});
}

void TestReliability::shouldNeedXOnWayland_data()
{
    // The program's arguments, whether Qt's Wayland plugin is there, whether
    // XDG_RUNTIME_DIR is, and the words its one line must hold. Nobody
    // serves the Wayland display: what is judged comes before any
    // connection to it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("plugin");
    QTest::addColumn<bool>("runtimeDir");
    QTest::addColumn<QStringList>("lineHolds");
    const QStringList needsX { QStringLiteral("only WAYLAND_DISPLAY"),
        QStringLiteral("X server or XWayland") };
    QTest::newRow("only WAYLAND_DISPLAY, the Wayland plugin there")
        << QStringList() << true << true << needsX;
    QTest::newRow("only WAYLAND_DISPLAY, no Wayland plugin")
        << QStringList() << false << true << needsX;
    const QStringList native { QStringLiteral("-platform"), QStringLiteral("wayland") };
    // Asked for by name, it is tried; its failure is the one line, with no
    // warning before it, and none of libwayland's.
    const QString cannot = QStringLiteral("cannot start the platform \"wayland\"");
    QTest::newRow("-platform wayland, the plugin there")
        << native << true << true << QStringList { cannot };
    QTest::newRow("-platform wayland, the plugin there, no runtime folder")
        << native << true << false << QStringList { cannot, QStringLiteral("XDG_RUNTIME_DIR") };
    QTest::newRow("-platform wayland, no plugin")
        << native << false << true
        << QStringList { cannot, QStringLiteral("Could not find the Qt platform plugin") };
}

void TestReliability::shouldNeedXOnWayland()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, plugin);
    QFETCH(bool, runtimeDir);
    QFETCH(QStringList, lineHolds);
    const QString platforms
        = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    QString program = QStringLiteral(LANE_SIGNAL_EXE);
    const QTemporaryDir hidden;
    QVERIFY(hidden.isValid());
    if (plugin) {
        if (!QFile::exists(platforms + QStringLiteral("/libqwayland-generic.so")))
            QSKIP("Qt's Wayland plugin is not installed (Debian's qt6-wayland)");
    } else {
        // The program copied beside a qt.conf that points Qt at an empty
        // folder of plugins: Qt's own are not found.
        program = hidden.filePath(QStringLiteral("lane-signal"));
        QVERIFY(QFile::copy(QStringLiteral(LANE_SIGNAL_EXE), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(QDir(hidden.path()).mkdir(QStringLiteral("plugins")));
        QFile conf(hidden.filePath(QStringLiteral("qt.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[Paths]\nPlugins = " + hidden.filePath(QStringLiteral("plugins")).toUtf8()
                   + '\n');
        conf.close();
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("lane-signal-nobody-serves"));
    const QTemporaryDir runtime; // made with mode 0700
    QVERIFY(runtime.isValid());
    if (runtimeDir)
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    else
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    run.setProcessEnvironment(env);
    run.start(program, arguments);
    QStringList lines;
    checkEnd(run, 1, &lines);
    if (QTest::currentTestFailed())
        return;
    checkOneLine(lines, lineHolds);
}

void TestReliability::shouldActivateFocusedButtonWithEveryKey_data()
{
    // As the X server delivers them: the keypad's Enter comes with the
    // keypad modifier.
    QTest::addColumn<QString>("keysym");
    QTest::newRow("space") << QStringLiteral("space");
    QTest::newRow("return") << QStringLiteral("Return");
    QTest::newRow("keypad enter") << QStringLiteral("KP_Enter");
}

void TestReliability::shouldActivateFocusedButtonWithEveryKey()
{
    QFETCH(QString, keysym);
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.inputFocus() == Window::Form2; }));
    x.key(keysym);  // the focus starts on EXIT
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the focused EXIT did not end the program");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
}

void TestReliability::shouldStackAsModelSaysUnderRandomActions_data()
{
    // No tick: the timer runs by itself here.
    using A = Action;
    using oracle::Pictograms;
    using oracle::Weights;
    QTest::addColumn<std::uint32_t>("seed");
    QTest::addColumn<QList<int>>("weights");
    QTest::newRow("every action alike")
        << std::uint32_t(5'000'000) << Weights().setAll(1).set(A::Tick, 0).list();
    QTest::newRow("rearranging, endings rare")
        << std::uint32_t(6'000'000)
        << Weights().set(Pictograms, 3).set({A::Intermitente, A::ApagarTudo}, 3)
               .set({A::ClickForm1, A::ClickForm3}, 5).set(A::ClickForm2, 2)
               .set({A::CloseForm1, A::CloseForm2}, 1).list();
}

void TestReliability::shouldStackAsModelSaysUnderRandomActions()
{
    QFETCH(std::uint32_t, seed);
    QFETCH(QList<int>, weights);
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    const int sequences = fromEnvironment("DISPLAY_SEQUENCES", 6);
    const int steps = fromEnvironment("DISPLAY_STEPS", 25);
    seed = std::uint32_t(fromEnvironment("MODEL_SEED", int(seed)));

    int performed = 0;
    for (int i = 0; i < sequences; ++i) {
        const std::uint32_t s = seed + std::uint32_t(i);
        std::mt19937 random(s);
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        QVERIFY(x.launch());
        Model m;
        int focus = 0;  // EXIT, the first in tab order
        QStringList done;
        // The seed and the steps that led to a failure, to replay it.
        auto replay = [&] {
            qWarning().noquote() << "seed" << s << "steps:" << done.join(QStringLiteral(", "));
        };

        for (int step = 0; step < steps && !m.ended(); ++step) {
            const Action a = Action(pick(random));
            const unsigned variant = unsigned(random());
            if (!m.reachable(a))
                continue;
            const bool consoleWasLoaded = m.loaded(model::Form2);
            bool acted = false;
            QString how;
            if (a <= Action::Exit) {
                if (variant % 2 == 0) {
                    acted = clickIfOnTop(x, Window::Form2, oracle::centre(a));
                    how = QStringLiteral(" (mouse)");
                    if (acted)
                        focus = tabPosition(a);
                } else {
                    // Activate the panel on its bare background, Tab to the
                    // button, press it.
                    acted = clickIfOnTop(x, Window::Form2, ConsoleBackground[variant % 5]);
                    if (acted) {
                        if (!x.waitUntil([&] { return x.inputFocus() == Window::Form2; })) {
                            replay();
                            QFAIL(qPrintable(QStringLiteral("the control panel took no focus")));
                        }
                        for (int t = focus; t != tabPosition(a); t = (t + 1) % oracle::ButtonCount)
                            x.key(QStringLiteral("Tab"));
                        focus = tabPosition(a);
                        const char* key = ActivationKeys[(variant / 2) % 3];
                        x.key(QString::fromLatin1(key));
                        how = QStringLiteral(" (%1)").arg(QLatin1String(key));
                    }
                }
            } else if (a == Action::CloseForm1 || a == Action::CloseForm2) {
                x.closeThroughFrame(a == Action::CloseForm1 ? Window::Form1 : Window::Form2);
                acted = true;
            } else if (a == Action::ClickForm2) {
                acted = clickIfOnTop(x, Window::Form2, ConsoleBackground[variant % 5]);
            } else {
                const Window r = a == Action::ClickForm1 ? Window::Form1 : Window::Form3;
                const std::optional<xtest::WindowId> w = x.window(r);
                const QRect client = w ? x.clientGeometry(*w) : QRect();
                for (int tries = 0; tries < 20 && !acted && client.isValid(); ++tries) {
                    const QPoint p(int(random() % unsigned(client.width())),
                        int(random() % unsigned(client.height())));
                    acted = clickIfOnTop(x, r, p);
                }
            }
            if (!acted)
                continue;  // out of the operator's reach: covered
            ++performed;
            done << QString::fromLatin1(Model::name(a)) + how;
            m.apply(a);
            if (m.loaded(model::Form2) && !consoleWasLoaded)
                focus = 0;  // a fresh control panel starts on EXIT

            if (m.ended()) {
                if (!x.waitForExit(xtest::StateTimeoutMs)) {
                    replay();
                    QFAIL(qPrintable(QStringLiteral("the program did not end")));
                }
                if (x.program().exitStatus() != QProcess::NormalExit
                    || x.program().exitCode() != 0) {
                    replay();
                    QFAIL(qPrintable(QStringLiteral("the program ended with status %1")
                                         .arg(x.program().exitCode())));
                }
                break;
            }
            const QList<Window> expected = m.stacking();
            const bool agreed = x.waitUntil(
                [&] { return x.programRunning() && x.stackingFromManager() == expected; });
            if (!agreed) {
                replay();
                QFAIL(qPrintable(
                    QStringLiteral("front to back: window manager %1, model %2%3")
                        .arg(names(x.stackingFromManager()), names(expected),
                            x.programRunning() ? QString() : QStringLiteral(" (program gone)"))));
            }
        }
        x.stopProgram();
    }
    qInfo().noquote() << QStringLiteral("%1 sequences from seed %2: %3 steps on the real display, "
                                        "stacking compared after each")
                             .arg(sequences)
                             .arg(seed)
                             .arg(performed);
}

bool TestReliability::recoverInput(xtest::XSession& x)
{
    // Hands off the keyboard and mouse first: an xdotool of the storm may
    // have left a modifier or a button down, and Alt held turns every later
    // click into the window manager's move, which the program never sees.
    x.releaseInput();
    // A grab the window manager takes for a click or a key ends with it;
    // one that outlasts every key and button being up is a wedge. Taking a
    // slow manager for a wedged one only costs a restart: what the test
    // then requires of the program is the same.
    QString held;
    if (x.waitUntil([&] { return (held = x.heldInput()).isEmpty(); }, 3000))
        return true;
    qInfo().noquote() << QStringLiteral("the window manager (%1, pid %2) had wedged: %3; "
                                        "restarting it, as a person would")
                             .arg(x.windowManager())
                             .arg(x.windowManagerPid())
                             .arg(held);
    QString why;
    if (!x.restartWindowManager(&why)) {
        qWarning("the window manager did not come back: %s", qPrintable(why));
        return false;
    }
    // Its grabs ended with it; one still held now is the program's own.
    if (!x.waitUntil([&] { return (held = x.heldInput()).isEmpty(); })) {
        qWarning("input still held with the window manager restarted: %s", qPrintable(held));
        return false;
    }
    qInfo("the window manager is back, input free");
    return true;
}

bool TestReliability::reachExit(xtest::XSession& x)
{
    // Iconified windows come back when activated, as from a task bar.
    for (xtest::WindowId w : x.allWindows()) {
        if (x.iconic(w))
            x.activateAsPager(w);
    }
    if (!x.waitUntil([&] {
            const QList<xtest::WindowId> all = x.allWindows();
            return !x.programRunning()
                   || std::none_of(all.begin(), all.end(),
                                   [&](xtest::WindowId w) { return x.iconic(w); });
        })) {
        qWarning("a window stayed iconified when activated");
        return false;
    }
    const QPoint exit = oracle::centre(Action::Exit);
    auto exitOnTop = [&] {
        const std::optional<xtest::WindowId> console = x.window(Window::Form2);
        return console && topAt(x, x.clientGeometry(*console).topLeft() + exit) == Window::Form2;
    };
    // The operator's way to the control panel: a click on the signal panel,
    // or on the backdrop where the signal panel is not in reach.
    auto toConsole = [&]() -> std::optional<QPoint> {
        for (Window r : {Window::Form1, Window::Form3}) {
            const QRect area = outline(x, r);
            for (QPoint p : {area.topLeft() + QPoint(20, 40), area.bottomRight() - QPoint(20, 20),
                             area.bottomLeft() + QPoint(20, -20), area.topRight() + QPoint(-20, 40)}) {
                if (topAt(x, p) == r)
                    return p;
            }
        }
        return std::nullopt;
    };
    // Windows just brought back may still be on their way to the screen.
    std::optional<QPoint> reach;
    if (!x.waitUntil([&] {
            return !x.programRunning() || exitOnTop() || (reach = toConsole()).has_value();
        })) {
        qWarning("neither EXIT, the signal panel nor the backdrop is in reach");
        return false;
    }
    if (x.programRunning() && reach) {
        x.click(*reach);
        if (!x.waitUntil([&] { return !x.programRunning() || exitOnTop(); })) {
            qWarning("the control panel did not come to the front");
            return false;
        }
    }
    if (x.programRunning() && !clickIfOnTop(x, Window::Form2, exit)) {
        qWarning("EXIT went out of reach");
        return false;
    }
    return x.waitForExit(xtest::StateTimeoutMs);
}

// Window lists and frames show each window by its _NET_WM_ICON: every one
// of the three carries the program's icon, at the sizes they ask for.
void TestReliability::shouldCarryItsIconOnEveryWindow()
{
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form1).has_value(); }));
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form2).has_value(); }));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form3).has_value(); }));

    for (Window role : {Window::Form1, Window::Form2, Window::Form3}) {
        const QList<QImage> icons = x.icons(*x.window(role));
        QVERIFY2(!icons.isEmpty(), qPrintable(QStringLiteral("%1 carries no icon").arg(QLatin1String(model::name(role)))));
        for (int size : {16, 32, 48}) {
            const auto found = std::find_if(icons.begin(), icons.end(),
                                            [&](const QImage& i) { return i.width() == size && i.height() == size; });
            QVERIFY2(found != icons.end(), qPrintable(QStringLiteral("%1 has no icon of %2 pixels")
                                                          .arg(QLatin1String(model::name(role))).arg(size)));
            // The image the build drew from the installed SVG, within the
            // rounding of Qt's premultiplied pixmaps.
            const QImage expected = QImage(QStringLiteral(LANE_ICON_DIR "/%1.png").arg(size))
                                        .convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!expected.isNull(), "the build's icon images are missing");
            int worst = 0;
            for (int y = 0; y < size; ++y) {
                for (int x0 = 0; x0 < size; ++x0) {
                    const QRgb a = found->pixel(x0, y), b = expected.pixel(x0, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            }
            QVERIFY2(worst <= 4, qPrintable(QStringLiteral("%1's icon of %2 pixels is not the program's: a channel differs by %3")
                                                .arg(QLatin1String(model::name(role))).arg(size).arg(worst)));
        }
    }
}

void TestReliability::shouldSurviveInputStormAndStillEnd()
{
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    // A number of batches rather than a time, so that a seed replays the
    // same storm on any machine.
    const int batches = fromEnvironment("STORM_BATCHES", 75);
    std::mt19937 random(fromEnvironment("MODEL_SEED", 7'000'000));
    const QSize screen = x.screenSize();
    // The window manager's own bindings among them: what they do to it is
    // part of what the test recovers from.
    const char* const keys[]
        = {"Tab", "shift+Tab", "space", "Return", "KP_Enter", "Escape", "a", "Up", "alt+F4"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());

    QVERIFY(x.launch());
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    x.clickIn(Window::Form2, oracle::centre(Action::Intermitente));  // flashing throughout

    qint64 clicks = 0;
    qint64 keyPresses = 0;
    qint64 closes = 0;
    int ends = 0;
    QElapsedTimer clock;
    clock.start();
    for (int b = 0; b < batches; ++b) {
        if (!x.programRunning()) {
            // EXIT or a close of the last window reached by chance.
            QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
            QCOMPARE(x.program().exitCode(), 0);
            ++ends;
            QVERIFY(x.launch());
        }
        QStringList batch;
        for (int i = 0; i < 40; ++i) {
            const unsigned r = unsigned(random() % 100);
            if (r < 75) {
                batch << QStringLiteral("mousemove")
                      << QString::number(random() % unsigned(screen.width()))
                      << QString::number(random() % unsigned(screen.height()))
                      << QStringLiteral("click") << QStringLiteral("--delay") << QStringLiteral("0")
                      << QStringLiteral("1");
                ++clicks;
            } else {
                batch << QStringLiteral("key") << QStringLiteral("--delay") << QStringLiteral("0")
                      << QString::fromLatin1(keys[random() % std::size(keys)]);
                ++keyPresses;
            }
        }
        QProcess xdotool;
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), batch);
        // Without --sync it never waits on the display.
        QVERIFY2(xdotool.waitForFinished(xtest::StateTimeoutMs), "xdotool did not finish");
        if (random() % 8 == 0) {
            x.closeThroughFrame(random() % 2 ? Window::Form1 : Window::Form2);
            ++closes;
        }
        // The program has caught up once its event loop answers; input the
        // window system holds back does not stop a ping.
        QVERIFY2(x.programAnswers() || !x.programRunning(),
                 "the program stopped answering under the storm");
    }
    const qint64 elapsed = clock.elapsed();
    qInfo().noquote() << QStringLiteral("storm of %1 batches in %2 ms: %3 events (%4 clicks, %5 "
                                        "keys, %6 frame closes), %7 normal ends and restarts")
                             .arg(batches)
                             .arg(elapsed)
                             .arg(clicks + keyPresses + closes)
                             .arg(clicks)
                             .arg(keyPresses)
                             .arg(closes)
                             .arg(ends);

    QVERIFY2(recoverInput(x), "the window system did not give the input back");
    // Input held back by a wedged manager plays out once it is gone, and
    // may end the program as any storm input may: the status tells.
    QVERIFY2(x.programAnswers() || !x.programRunning(),
             "the program does not answer after the storm");
    QVERIFY2(reachExit(x), "EXIT did not end the program after the storm");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
}

void TestReliability::shouldExitAtOnceWhenDisplayDies_data()
{
    // Extra environment of the program: Qt's warnings of the locale and of
    // the runtime directory at start-up are never part of the one line.
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("as the session gives it") << QStringList();
    QTest::newRow("C locale") << QStringList {QStringLiteral("LC_ALL=C")};
    QTest::newRow("no runtime directory") << QStringList {QStringLiteral("-XDG_RUNTIME_DIR")};
}

void TestReliability::shouldExitAtOnceWhenDisplayDies()
{
    QFETCH(QStringList, environment);
    xtest::XSession x;
    std::optional<xtest::DescribeOnFailure> report(x);
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch(environment));
    startFlashing(x);
    if (QTest::currentTestFailed())
        return;
    // Whatever Qt said of the locale or the runtime directory while it
    // started, the whole run's stderr is the one line of the death.
    report.reset();  // nothing of the display is left to describe

    const qint64 pid = x.program().processId();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(x.serverPid()), SIGKILL), 0);
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the program outlived its display");
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);  // no signal, no core
    const int status = x.program().exitCode();
    const QStringList lines = nonEmptyLines(x.program().readAllStandardError());
    qInfo().noquote() << QStringLiteral("the program exited %1 ms after the X server was killed, "
                                        "status %2: %3")
                             .arg(elapsed)
                             .arg(status)
                             .arg(lines.join(QLatin1String(" | ")));
    QVERIFY(status != 0);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("display")), qPrintable(lines.first()));
    QVERIFY2(::kill(pid_t(pid), 0) != 0, "the program's process is still there");
}

// The server closes the program's connection while the program is busy
// with the events it had sent (keymap changes, each of which Qt answers by
// reading the keymap again): Qt handles the rest of them on the dead
// connection and warns of what fails there before it says the connection
// broke. The whole stderr is still the program's one line.
void TestReliability::shouldSayOnceThatConnectionWasClosedMidway()
{
    xtest::XSession x;
    std::optional<xtest::DescribeOnFailure> report(x);
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    QVERIFY(x.programAnswers());
    x.remapKeysThenKillProgram(3000);
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the program outlived its connection");
    report.reset();
    checkEndedOfLostDisplay(x.program());
}

void TestReliability::shouldSayOnceThatDisplayStoppedTakingRequests_data()
{
    // Whether a library the program loads has already put the signal of a
    // failed write aside must not matter.
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("with its session bus") << QStringList();
    QTest::newRow("with no session bus") << QStringList {QStringLiteral("-DBUS_SESSION_BUS_ADDRESS")};
}

// The display stops taking the program's requests while it flashes, as when
// the server has closed the connection and the program writes before it
// reads of it: every tick writes, so the next one fails. The failed write
// is a lost connection, said in the one line, never a death by signal.
void TestReliability::shouldSayOnceThatDisplayStoppedTakingRequests()
{
    QFETCH(QStringList, environment);
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    xtest::DisplayRelay relay(x.display());
    QString why;
    QVERIFY2(relay.start(&why), qPrintable(why));
    QVERIFY(x.launch(environment << QStringLiteral("DISPLAY=") + relay.display()));
    startFlashing(x);
    if (QTest::currentTestFailed())
        return;

    relay.stopTakingRequests();
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the program outlived its display's refusal");
    checkEndedOfLostDisplay(x.program());
}

QTEST_GUILESS_MAIN(TestReliability)
#include "tst_reliability.moc"
