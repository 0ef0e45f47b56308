// The program and the session bus. Without one it starts no process of its
// own, so none outlives it: the D-Bus library would otherwise start a bus
// through the X server with dbus-launch; a stand-in for it, first on the
// PATH, records any start and leaves a process running, as the real one
// leaves its bus daemon.
//
// The bus is the user's or none (issue 18): the program joins the bus that
// DBUS_SESSION_BUS_ADDRESS names, or else the one at the user's runtime
// directory, matched on the bus by its process id; it joins no bus of
// another user's (run as nobody with setpriv), and a bus that accepts and
// never answers does not hold its first window. The test runs in a network
// namespace of its own when it can make one (as root), so that its
// abstract sockets touch no other program on the machine; the cases that
// need another user or abstract sockets are skipped otherwise.
#include "xsession.h"

#include <QtDBus>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <cstdio>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using model::Window;

namespace {

// This process's children now: the ones of its own and, as it is their
// subreaper, every orphaned descendant of theirs.
QSet<qint64> ourChildren()
{
    QSet<qint64> found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:") && line.mid(5).trimmed() == self.toLatin1())
                found.insert(pid.toLongLong());
        }
    }
    return found;
}

// Whether main could move the test into a network namespace of its own.
bool privateNetwork = false;

// The name the program once fell back to without a session bus.
const char* const OldFallback = "lane-signal-no-session-bus";

constexpr uid_t Nobody = 65534;

QStringList asNobody(const QStringList& command)
{
    return QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups")}
           + command;
}

// A process of the test's that prints one line when it is ready: a bus
// daemon its address, a helper "ready".
class Helper {
public:
    ~Helper() { stop(); }
    bool start(const QString& program, const QStringList& arguments, QString* line)
    {
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(program, arguments);
        QByteArray out;
        QDeadlineTimer deadline(xtest::StateTimeoutMs);
        while (!out.contains('\n') && !deadline.hasExpired()
               && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        *line = QString::fromLocal8Bit(out.left(out.indexOf('\n')).trimmed());
        return out.contains('\n');
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

// A bus daemon, run by another user when asked: its own configuration lets
// every user connect and own any name, as a hostile user's would.
bool startBus(Helper& bus, const QString& address, const QString& configDir, bool nobody,
              QString* busAddress)
{
    QFile config(configDir + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>\n"
                     "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/></policy></busconfig>\n")
                     .arg(address)
                     .toUtf8());
    config.close();
    if (nobody && ::chown(QFile::encodeName(config.fileName()).constData(), Nobody, Nobody) != 0)
        return false;
    const QStringList daemon {QStringLiteral("dbus-daemon"),
                              QStringLiteral("--config-file=") + config.fileName(),
                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
    return nobody ? bus.start(QStringLiteral("setpriv"), asNobody(daemon), busAddress)
                  : bus.start(daemon.first(), daemon.mid(1), busAddress);
}

// The program's connections on the bus at address: the unique names whose
// process is pid.
QStringList connectionsOf(const QString& address, qint64 pid)
{
    static int probes = 0;
    const QString name = QStringLiteral("probe%1").arg(++probes);
    QStringList found;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            const QStringList names = bus.interface()->registeredServiceNames().value();
            for (const QString& n : names) {
                if (n.startsWith(QLatin1Char(':')) && bus.interface()->servicePid(n).value() == pid)
                    found << n;
            }
        } else {
            found << QStringLiteral("(cannot reach the bus: %1)").arg(bus.lastError().message());
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return found;
}

// A directory owned by another user, mode 0700, for its sockets.
bool giveToNobody(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), Nobody, Nobody) == 0 && ::chmod(p.constData(), 0700) == 0;
}

QString testExecutable()
{
    return QCoreApplication::applicationFilePath();
}

}  // namespace

// The helpers the test runs as other processes, by the test's own
// executable: a listener that accepts and never answers, and a fake
// accessibility registry that owns org.a11y.Bus on a bus.
class FakeRegistry : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    FakeRegistry(QObject* parent, QString address) : QDBusAbstractAdaptor(parent), address_(address) {}

public slots:
    QString GetAddress() { return address_; }

private:
    QString address_;
};

class FakeStatus : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ enabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ enabled)

public:
    explicit FakeStatus(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool enabled() const { return true; }
};

class TestBus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldLeaveNoProcessBehindWithoutABus();
    void shouldJoinTheUsersBus_data();
    void shouldJoinTheUsersBus();
    void shouldJoinNoOtherUsersBus_data();
    void shouldJoinNoOtherUsersBus();
    void shouldShowItsWindowPromptlyWhateverTheBus_data();
    void shouldShowItsWindowPromptlyWhateverTheBus();
    void shouldRefuseBadAccessibilityRequestsQuietly();

private:
    // The program's start, to its first window on the screen, in ms; -1 if
    // it never came.
    qint64 timeToWindow(xtest::XSession& x, const QStringList& environment);
};

void TestBus::initTestCase()
{
    // A daemon that detaches from the program is handed to this process,
    // not to init, when the program ends.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void TestBus::shouldLeaveNoProcessBehindWithoutABus()
{
    QTemporaryDir stand;
    QVERIFY(stand.isValid());
    const QString started = stand.filePath(QStringLiteral("started"));
    QFile launcher(stand.filePath(QStringLiteral("dbus-launch")));
    QVERIFY(launcher.open(QIODevice::WriteOnly));
    launcher.write(QStringLiteral("#!/bin/sh\n"
                                  "echo \"$*\" >>'%1'\n"
                                  "setsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
                                  "exit 1\n")
                       .arg(started)
                       .toUtf8());
    launcher.close();
    QVERIFY(launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner));

    const QSet<qint64> before = ourChildren();
    {
        xtest::XSession x(QStringLiteral("openbox"));
        QString why;
        if (!x.start(&why))
            QSKIP(qPrintable(why));
        // No bus named, none at the runtime directory.
        QVERIFY(x.launch({QStringLiteral("-DBUS_SESSION_BUS_ADDRESS"),
                          QStringLiteral("PATH=") + stand.path() + QLatin1Char(':')
                              + qEnvironmentVariable("PATH")}));
        x.closeThroughFrame(Window::Form1);
        QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
        QCOMPARE(x.program().exitCode(), 0);
    }
    // The display, its window manager and bus have been stopped: whatever
    // is left was started by the program.
    const QSet<qint64> left = ourChildren() - before;
    for (qint64 pid : left)
        ::kill(pid_t(pid), SIGKILL);
    QFile record(started);
    QVERIFY2(!record.open(QIODevice::ReadOnly),
             qPrintable(QStringLiteral("the program ran dbus-launch %1")
                            .arg(QString::fromUtf8(record.readAll().trimmed()))));
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("%1 process(es) outlived the program")
                                            .arg(left.size())));
}

qint64 TestBus::timeToWindow(xtest::XSession& x, const QStringList& environment)
{
    QElapsedTimer clock;
    clock.start();
    if (!x.launch(environment))
        return -1;
    if (!x.waitUntilFast([&] { return x.window(Window::Form1).has_value(); }))
        return -1;
    return clock.elapsed();
}

void TestBus::shouldJoinTheUsersBus_data()
{
    // Where the user's bus is, and how the program is told of it; a bus of
    // the user's at the runtime directory is there in every row.
    QTest::addColumn<QString>("place");
    QTest::newRow("unset variable, the runtime directory's bus") << QStringLiteral("runtime");
    QTest::newRow("the variable naming a bus elsewhere") << QStringLiteral("path");
    QTest::newRow("the variable naming a bus at an abstract name") << QStringLiteral("abstract");
    // The accessibility bus the display names, which Qt joins beside the
    // session bus.
    QTest::newRow("the display's AT_SPI_BUS naming the user's bus") << QStringLiteral("display");
}

void TestBus::shouldJoinTheUsersBus()
{
    QFETCH(QString, place);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    if (place == QLatin1String("abstract") && !privateNetwork)
        QSKIP("no network namespace of the test's own for an abstract socket");
    QTemporaryDir runtime;  // the user's, mode 0700
    QTemporaryDir elsewhere;
    QVERIFY(runtime.isValid() && elsewhere.isValid());
    Helper runtimeBus;
    QString runtimeAddress;
    QVERIFY(startBus(runtimeBus, QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("bus")),
                     elsewhere.path(), false, &runtimeAddress));
    Helper otherBus;
    QString otherAddress;
    if (place != QLatin1String("runtime")) {
        const QString listen = place == QLatin1String("abstract")
                                   ? QStringLiteral("unix:abstract=lane-signal-test-%1")
                                         .arg(QCoreApplication::applicationPid())
                                   : QStringLiteral("unix:path=") + elsewhere.filePath(QStringLiteral("s"));
        QVERIFY(startBus(otherBus, listen, elsewhere.path(), false, &otherAddress));
    }

    xtest::XSession x;
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    QStringList environment {QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()};
    if (place == QLatin1String("runtime") || place == QLatin1String("display"))
        environment << QStringLiteral("-DBUS_SESSION_BUS_ADDRESS");
    else
        environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + otherAddress;
    if (place == QLatin1String("display"))
        x.setRootProperty("AT_SPI_BUS", otherAddress.toUtf8());
    QVERIFY(x.launch(environment));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form1).has_value(); }));
    const qint64 pid = x.program().processId();
    const QString expected = place == QLatin1String("runtime") ? runtimeAddress : otherAddress;
    QStringList on;
    QVERIFY2(x.waitUntil([&] { return !(on = connectionsOf(expected, pid)).isEmpty(); }),
             qPrintable(QStringLiteral("the program (pid %1) is not on %2").arg(pid).arg(expected)));
    QVERIFY2(!on.first().startsWith(QLatin1Char('(')), qPrintable(on.first()));
    if (place == QLatin1String("path") || place == QLatin1String("abstract")) {
        QVERIFY(x.programAnswers());
        const QStringList other = connectionsOf(runtimeAddress, pid);
        QVERIFY2(other.isEmpty(), qPrintable(QStringLiteral("the program is on the runtime "
                                                            "directory's bus too: %1")
                                                 .arg(other.join(QLatin1Char(' ')))));
    }
    x.closeThroughFrame(Window::Form1);
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
    const QByteArray errors = x.program().readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestBus::shouldJoinNoOtherUsersBus_data()
{
    // Where another user's bus (with a fake accessibility registry on it,
    // and letting anyone in) waits for the program, which names no bus or,
    // in the last rows, is told of that one.
    QTest::addColumn<QString>("place");
    QTest::newRow("the abstract name once used without a bus") << QStringLiteral("abstract");
    // Debian's session bus listens at an abstract name, which every user
    // sees in /proc/net/unix: once that bus has gone, anyone may bind it.
    QTest::newRow("the variable still naming an abstract name another user bound")
        << QStringLiteral("named abstract");
    QTest::newRow("the display's AT_SPI_BUS naming another user's bus")
        << QStringLiteral("display");
    QTest::newRow("XDG_RUNTIME_DIR another user's, with its bus") << QStringLiteral("foreign dir");
    QTest::newRow("the user's XDG_RUNTIME_DIR, another user's socket in it")
        << QStringLiteral("foreign socket");
    // A bus of the user's own, but in a directory that another user holds
    // or that anyone may write to: either could swap the socket.
    QTest::newRow("another user's XDG_RUNTIME_DIR, the user's socket in it")
        << QStringLiteral("own socket, foreign dir");
    QTest::newRow("the user's XDG_RUNTIME_DIR open to all, the user's socket in it")
        << QStringLiteral("own socket, open dir");
}

void TestBus::shouldJoinNoOtherUsersBus()
{
    QFETCH(QString, place);
    if (::geteuid() != 0)
        QSKIP("running as another user needs root (setpriv)");
    const bool abstract = place.endsWith(QLatin1String("abstract"));
    if (abstract && !privateNetwork)
        QSKIP("no network namespace of the test's own for an abstract socket");
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    // Told of the bus, the program says once that it does not join it.
    const bool told = place == QLatin1String("named abstract") || place == QLatin1String("display");
    QTemporaryDir theirs;  // nobody's
    QTemporaryDir runtime;  // the user's
    QVERIFY(theirs.isValid() && runtime.isValid());
    QVERIFY(giveToNobody(theirs.path()));
    const bool own = place.startsWith(QLatin1String("own socket"));
    if (place == QLatin1String("own socket, open dir"))
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0777) == 0);
    const QString socket = (place == QLatin1String("own socket, open dir") ? runtime.path()
                                                                            : theirs.path())
                           + QStringLiteral("/bus");
    const QString listen = abstract ? QStringLiteral("unix:abstract=") + QLatin1String(OldFallback)
                                    : QStringLiteral("unix:path=") + socket;
    Helper bus;
    QString address;
    QVERIFY2(startBus(bus, listen, theirs.path(), !own, &address), "the bus did not start");
    Helper registry;
    QString ready;
    const QStringList fake {testExecutable(), QStringLiteral("--fake-registry"), address};
    QVERIFY2(own ? registry.start(fake.first(), fake.mid(1), &ready)
                 : registry.start(QStringLiteral("setpriv"), asNobody(fake), &ready),
             "the fake registry did not start");
    QStringList environment {QStringLiteral("-DBUS_SESSION_BUS_ADDRESS")};
    if (own) {
        environment << QStringLiteral("XDG_RUNTIME_DIR=") + QFileInfo(socket).path();
    } else if (place == QLatin1String("named abstract")) {
        environment = QStringList {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address,
                                   QStringLiteral("-XDG_RUNTIME_DIR")};
    } else if (place == QLatin1String("display")) {
        environment.clear();  // the session's own bus, as a desktop gives
    } else if (place == QLatin1String("abstract")) {
        environment << QStringLiteral("-XDG_RUNTIME_DIR");
    } else if (place == QLatin1String("foreign dir")) {
        environment << QStringLiteral("XDG_RUNTIME_DIR=") + theirs.path();
    } else {
        // Another user's socket moved into the user's own directory.
        QVERIFY(QFile::rename(socket, runtime.filePath(QStringLiteral("bus"))));
        address = QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("bus"));
        environment << QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();
    }
    QVERIFY2(connectionsOf(address, 0).isEmpty(), "the other user's bus does not answer the test");

    xtest::XSession x;
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    if (place == QLatin1String("display"))
        x.setRootProperty("AT_SPI_BUS", address.toUtf8());
    QVERIFY(x.launch(environment));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form1).has_value(); }));
    // Qt joins a bus on its way to the first window; answering a ping, the
    // program is past it.
    QVERIFY(x.programAnswers());
    const QStringList on = connectionsOf(address, x.program().processId());
    QVERIFY2(on.isEmpty(), qPrintable(QStringLiteral("the program joined the bus as %1")
                                          .arg(on.join(QLatin1Char(' ')))));
    x.closeThroughFrame(Window::Form1);
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(x.program().readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (told) {
        QVERIFY2(lines.size() == 1 && lines.first().startsWith(QLatin1String("lane-signal: warning: "))
                     && lines.first().contains(QLatin1String("another user's")),
                 qPrintable(lines.join(QLatin1String(" | "))));
    } else {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1String(" | "))));
    }
}

void TestBus::shouldShowItsWindowPromptlyWhateverTheBus_data()
{
    // Where a listener that accepts every connection and never answers
    // waits: run by another user at an abstract name, or the user's own (a
    // wedged bus) named by the variable, at the runtime directory, as the
    // accessibility bus or by the display; or the user's own that turns the
    // program down and then sends what looks like the start of a reply.
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("nobody");
    QTest::newRow("another user's, at the abstract name once used") << QStringLiteral("abstract") << true;
    QTest::newRow("another user's, at the abstract name the variable still names")
        << QStringLiteral("named abstract") << true;
    QTest::newRow("another user's, named by the display's AT_SPI_BUS") << QStringLiteral("display")
                                                                       << true;
    QTest::newRow("the user's, named by the variable") << QStringLiteral("named") << false;
    QTest::newRow("the user's, at the runtime directory") << QStringLiteral("runtime") << false;
    QTest::newRow("the user's, named as the accessibility bus") << QStringLiteral("a11y") << false;
    QTest::newRow("the user's, named by the display's AT_SPI_BUS") << QStringLiteral("display")
                                                                   << false;
    QTest::newRow("the user's, rejecting the user and then shaped as a reply")
        << QStringLiteral("rejecting") << false;
}

void TestBus::shouldShowItsWindowPromptlyWhateverTheBus()
{
    QFETCH(QString, place);
    QFETCH(bool, nobody);
    const bool abstract = place.endsWith(QLatin1String("abstract"));
    if (nobody && ::geteuid() != 0)
        QSKIP("another user's listener needs root (setpriv)");
    if (abstract && !privateNetwork)
        QSKIP("no network namespace of the test's own for an abstract socket");
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // What another user's listener was sent, written where it may.
    QTemporaryDir theirs;
    QVERIFY(theirs.isValid());
    if (nobody)
        QVERIFY(giveToNobody(theirs.path()));
    const QString record = theirs.filePath(QStringLiteral("received"));
    const QString socket = place == QLatin1String("runtime") ? runtime.filePath(QStringLiteral("bus"))
                           : nobody ? theirs.filePath(QStringLiteral("wedged"))
                                    : runtime.filePath(QStringLiteral("wedged"));
    const QString where = abstract ? QStringLiteral("@") + QLatin1String(OldFallback) : socket;
    const QString address = abstract ? QStringLiteral("unix:abstract=") + QLatin1String(OldFallback)
                                     : QStringLiteral("unix:path=") + socket;
    Helper listener;
    QString ready;
    const QStringList command {testExecutable(),
                               place == QLatin1String("rejecting") ? QStringLiteral("--rejecting-listener")
                                                                   : QStringLiteral("--silent-listener"),
                               where, record};
    QVERIFY2(nobody ? listener.start(QStringLiteral("setpriv"), asNobody(command), &ready)
                    : listener.start(command.first(), command.mid(1), &ready),
             "the listener did not start");

    xtest::XSession x;
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    // The same start with no bus at all, for comparison.
    const qint64 plain = timeToWindow(
        x, {QStringLiteral("-DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("-XDG_RUNTIME_DIR")});
    QVERIFY2(plain >= 0, "no window without a bus");
    x.stopProgram();
    QStringList environment;
    if (place == QLatin1String("abstract"))
        environment << QStringLiteral("-DBUS_SESSION_BUS_ADDRESS") << QStringLiteral("-XDG_RUNTIME_DIR");
    else if (place == QLatin1String("named") || place == QLatin1String("named abstract")
             || place == QLatin1String("rejecting"))
        environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address;
    else if (place == QLatin1String("a11y"))
        environment << QStringLiteral("AT_SPI_BUS_ADDRESS=") + address;
    else if (place == QLatin1String("runtime"))
        environment << QStringLiteral("-DBUS_SESSION_BUS_ADDRESS")
                    << QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();
    // The display's: the session's own bus beside it, as a desktop has.
    if (place == QLatin1String("display"))
        x.setRootProperty("AT_SPI_BUS", address.toUtf8());
    const qint64 held = timeToWindow(x, environment);
    qInfo().noquote() << QStringLiteral("first window after %1 ms with no bus, %2 ms with one that "
                                        "never answers")
                             .arg(plain)
                             .arg(held);
    QVERIFY2(held >= 0, "the program showed no window");
    // The program's part is a bound of 200 ms on its greeting; more than a
    // second beyond the plain start is a start that waited on the bus.
    QVERIFY2(held <= plain + 1000,
             qPrintable(QStringLiteral("the window came %1 ms after the start, %2 ms without a bus")
                            .arg(held)
                            .arg(plain)));
    QVERIFY(x.programAnswers());
    // Another user's socket is sent nothing, not even the user's id.
    QFile received(record);
    if (nobody && received.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = received.readAll();
        QVERIFY2(bytes.isEmpty(), qPrintable(QStringLiteral("another user's listener was sent %1")
                                                 .arg(QString::fromLatin1(bytes.left(80).toPercentEncoding(" ")))));
    }
    x.closeThroughFrame(Window::Form1);
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
}

void TestBus::shouldRefuseBadAccessibilityRequestsQuietly()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    // A private bus as the session bus, with a stand-in registry on it that
    // says accessibility is on and gives the same bus as the accessibility
    // bus: the program's tree is on it as under a screen reader.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Helper a11yBus;
    QString address;
    QVERIFY(startBus(a11yBus, QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")),
                     dir.path(), false, &address));
    Helper registry;
    QString ready;
    QVERIFY2(registry.start(testExecutable(), {QStringLiteral("--fake-registry"), address}, &ready),
             "the stand-in registry did not start");
    xtest::XSession x;
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    QVERIFY(x.launch({QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address}));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form1).has_value(); }));

    const QString client = QStringLiteral("client");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, client);
        QVERIFY(bus.isConnected());
        const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
        // The program's connection that holds the tree: the root answers.
        QString program;
        QString last;
        QVERIFY2(x.waitUntil([&] {
                     for (const QString& name : connectionsOf(address, x.program().processId())) {
                         QDBusMessage count = QDBusMessage::createMethodCall(
                             name, root, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("Get"));
                         count << QStringLiteral("org.a11y.atspi.Accessible")
                               << QStringLiteral("ChildCount");
                         const QDBusMessage counted = bus.call(count, QDBus::Block, 5000);
                         last = name + QLatin1String(": ") + counted.errorMessage();
                         if (counted.type() == QDBusMessage::ReplyMessage) {
                             program = name;
                             return true;
                         }
                     }
                     return false;
                 }),
                 qPrintable(QStringLiteral("the program's tree is not on the bus (%1)").arg(last)));
        // The signal panel: the root's first child, with an action of its own.
        QDBusMessage first = QDBusMessage::createMethodCall(
            program, root, QStringLiteral("org.a11y.atspi.Accessible"),
            QStringLiteral("GetChildAtIndex"));
        first << 0;
        const QDBusMessage child = bus.call(first, QDBus::Block, xtest::StateTimeoutMs);
        QVERIFY2(child.type() == QDBusMessage::ReplyMessage, qPrintable(child.errorMessage()));
        QString panel;
        const QDBusArgument reference = child.arguments().value(0).value<QDBusArgument>();
        reference.beginStructure();
        QString service;
        QDBusObjectPath path;
        reference >> service >> path;
        reference.endStructure();
        panel = path.path();
        QVERIFY2(!panel.isEmpty(), "the root has no child");

        for (int i = 0; i < 200; ++i) {
            // A made-up object, then an action index the panel has not.
            const bool madeUp = i % 2 == 0;
            QDBusMessage call = QDBusMessage::createMethodCall(
                program,
                madeUp ? QStringLiteral("/org/a11y/atspi/accessible/%1").arg(1000000 + i) : panel,
                QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
            call << 1000 + i;
            const QDBusMessage reply = bus.call(call, QDBus::Block, xtest::StateTimeoutMs);
            const QString expected = madeUp ? QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")
                                            : QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
            QVERIFY2(reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == expected,
                     qPrintable(QStringLiteral("DoAction(%1) on %2 answered %3 %4, not %5")
                                    .arg(1000 + i)
                                    .arg(call.path(), reply.errorName(),
                                         reply.arguments().value(0).toString(), expected)));
        }

        // Calls whose arguments are missing or of the wrong type, and calls
        // to interfaces the object has not: each one refused, none read.
        struct Malformed {
            const char* what;
            QString path;
            QString interface;
            QString member;
            QVariantList arguments;
            QString error;
        };
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        const QString action = QStringLiteral("org.a11y.atspi.Action");
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        const QString noInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
        const std::vector<Malformed> calls {
            {"DoAction with no index", panel, action, QStringLiteral("DoAction"), {}, invalid},
            {"DoAction with a text for its index", panel, action, QStringLiteral("DoAction"),
             {QStringLiteral("0")}, invalid},
            {"GetChildAtIndex with no index", root, accessible, QStringLiteral("GetChildAtIndex"),
             {}, invalid},
            {"a property asked for with no name", root, properties, QStringLiteral("Get"), {},
             invalid},
            {"GetExtents with no coordinate type", panel,
             QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {}, invalid},
            {"DoAction on the root, which has no actions", root, action, QStringLiteral("DoAction"),
             {0}, noInterface},
            {"a text property of the root, which has no text", root, properties,
             QStringLiteral("Get"),
             {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CaretOffset")}, noInterface},
        };
        for (const Malformed& m : calls) {
            QDBusMessage call = QDBusMessage::createMethodCall(program, m.path, m.interface, m.member);
            call.setArguments(m.arguments);
            const QDBusMessage reply = bus.call(call, QDBus::Block, xtest::StateTimeoutMs);
            QVERIFY2(reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == m.error,
                     qPrintable(QStringLiteral("%1: answered %2 %3, not %4")
                                    .arg(QLatin1String(m.what), reply.errorName(),
                                         reply.errorMessage(), m.error)));
        }
        // The tree still answers.
        const QDBusMessage again = bus.call(first, QDBus::Block, xtest::StateTimeoutMs);
        QVERIFY2(again.type() == QDBusMessage::ReplyMessage, qPrintable(again.errorMessage()));
    }
    QDBusConnection::disconnectFromBus(client);
    QVERIFY(x.programAnswers());
    x.program().setReadChannel(QProcess::StandardError);
    QByteArray log = x.program().readAllStandardError();
    while (x.program().waitForReadyRead(0))
        log += x.program().readAllStandardError();
    const QString text = QString::fromLocal8Bit(log);
    QVERIFY2(!text.contains(QLatin1String("accessibility"), Qt::CaseInsensitive)
                 && !text.contains(QLatin1String("AtSpi")),
             qPrintable(QStringLiteral("%1 bytes on stderr from 200 requests: %2")
                            .arg(log.size())
                            .arg(text.left(300))));
    x.closeThroughFrame(Window::Form1);
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
}

namespace {

int listenAt(const char* where)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const bool abstract = where[0] == '@';
    const size_t length = std::strlen(where);
    if (length >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, where, length);
    if (abstract)
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0)
        return -1;
    return fd;
}

// Listens at a path or, after "@", an abstract name; accepts every
// connection and never writes; what it is sent goes to record. With
// rejecting, it answers the first line of the first connection as a bus
// turning the client down would, then with the fixed part of a method
// return's header, and is silent after, and on every later connection.
int listener(const char* where, const char* record, bool rejecting)
{
    const int fd = listenAt(where);
    if (fd < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<pollfd> watched {{fd, POLLIN, 0}};
    std::vector<QByteArray> heard {QByteArray()};
    for (;;) {
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0)
            continue;
        if (watched[0].revents & POLLIN) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0) {
                watched.push_back({client, POLLIN, 0});
                heard.emplace_back();
            }
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP)))
                continue;
            char bytes[512];
            const ssize_t n = ::read(watched[i].fd, bytes, sizeof bytes);
            if (n <= 0) {
                watched[i].events = 0;  // held open, no more to read
                continue;
            }
            if (FILE* out = std::fopen(record, "ab")) {
                std::fwrite(bytes, 1, size_t(n), out);
                std::fclose(out);
            }
            const bool lineDone = !heard[i].contains("\r\n");
            heard[i].append(bytes, n);
            if (rejecting && i == 1 && lineDone && heard[i].contains("\r\n")) {
                const char reply[] = "REJECTED EXTERNAL\r\nl\2\1\1\0\0\0\0\1\0\0\0\0\0\0\0";
                [[maybe_unused]] auto written = ::write(watched[i].fd, reply, sizeof reply - 1);
            }
        }
    }
}

int fakeRegistry(int argc, char** argv, const QString& address)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("hostile"));
    QObject root;
    new FakeRegistry(&root, address);
    new FakeStatus(&root);
    if (!bus.isConnected() || !bus.registerObject(QStringLiteral("/org/a11y/bus"), &root)
        || !bus.registerService(QStringLiteral("org.a11y.Bus")))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--silent-listener"))
        return listener(argv[2], argv[3], false);
    if (argc == 4 && !std::strcmp(argv[1], "--rejecting-listener"))
        return listener(argv[2], argv[3], true);
    if (argc == 3 && !std::strcmp(argv[1], "--fake-registry"))
        return fakeRegistry(1, argv, QString::fromLocal8Bit(argv[2]));
    // Abstract sockets live in the network namespace: one of the test's
    // own keeps its listeners from every other program on the machine.
    privateNetwork = ::unshare(CLONE_NEWNET) == 0;
    QCoreApplication app(argc, argv);
    TestBus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bus.moc"
