// The program on a desktop without a session bus: it starts no process of
// its own, so none outlives it. The D-Bus library would otherwise start a
// bus through the X server with dbus-launch; a stand-in for it, first on
// the PATH, records any start and leaves a process running, as the real
// one leaves its bus daemon.
#include "xsession.h"

#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using xtest::Role;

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

}  // namespace

class TestBus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldLeaveNoProcessBehindWithoutABus();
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
        x.closeThroughFrame(Role::Panel);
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

QTEST_GUILESS_MAIN(TestBus)
#include "tst_bus.moc"
