// The program as a separate process on a private X display that it loses
// while it flashes: the X server killed, its connection closed by the
// server midway through events, and the display no longer taking its
// requests. Each ends it at once with the one line that says so.
#include "displayrelay.h"
#include "model.h"
#include "oracle.h"
#include "programrun.h"
#include "xsession.h"

#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/types.h>

using model::Action;
using model::Window;

class TestDisplayLoss : public QObject {
    Q_OBJECT

private slots:
    void shouldExitAtOnceWhenDisplayDies_data();
    void shouldExitAtOnceWhenDisplayDies();
    void shouldSayOnceThatConnectionWasClosedMidway();
    void shouldSayOnceThatDisplayStoppedTakingRequests_data();
    void shouldSayOnceThatDisplayStoppedTakingRequests();

private:
    // The console opened by a click on the signal panel, then Intermitente:
    // the backdrop shown and the lamps flashing.
    void startFlashing(xtest::XSession& x);
};

void TestDisplayLoss::startFlashing(xtest::XSession& x)
{
    x.clickIn(Window::Form1, QPoint(20, 20));
    // Active once the window manager has placed it, and its buttons stay.
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    x.clickIn(Window::Form2, oracle::centre(Action::Intermitente));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form3).has_value(); }));
}

void TestDisplayLoss::shouldExitAtOnceWhenDisplayDies_data()
{
    // Extra environment of the program: Qt's warnings of the locale and of
    // the runtime directory at start-up are never part of the one line.
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("as the session gives it") << QStringList();
    QTest::newRow("C locale") << QStringList {QStringLiteral("LC_ALL=C")};
    QTest::newRow("no runtime directory") << QStringList {QStringLiteral("-XDG_RUNTIME_DIR")};
}

void TestDisplayLoss::shouldExitAtOnceWhenDisplayDies()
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
void TestDisplayLoss::shouldSayOnceThatConnectionWasClosedMidway()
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

void TestDisplayLoss::shouldSayOnceThatDisplayStoppedTakingRequests_data()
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
void TestDisplayLoss::shouldSayOnceThatDisplayStoppedTakingRequests()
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

QTEST_GUILESS_MAIN(TestDisplayLoss)
#include "tst_displayloss.moc"
