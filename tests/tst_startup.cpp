// The program's start refused, as a separate process: no display at all,
// a bad command line or environment, a display name with a screen it lacks,
// a display that refuses it, and a Wayland session with no X server. Each
// ends with status 1 and the one line that says why (or --help and
// --version their text).
#include "programrun.h"
#include "xsession.h"

#include <QtTest>

namespace {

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

class TestStartup : public QObject {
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
};

void TestStartup::shouldReportMissingDisplay()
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

void TestStartup::shouldRefuseBadStart_data()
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

void TestStartup::shouldRefuseBadStart()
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

void TestStartup::shouldRefuseBadDisplayName_data()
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

void TestStartup::shouldRefuseBadDisplayName()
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

void TestStartup::shouldSayWhyTheDisplayRefused()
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

void TestStartup::shouldNeedXOnWayland_data()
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

void TestStartup::shouldNeedXOnWayland()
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

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
