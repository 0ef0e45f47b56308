// The program in a Wayland session (LANE_WM names its row of
// tests/setups.txt; the first Wayland row, a headless weston that runs
// XWayland, when unset). The program comes up through XWayland and ends
// with its one line when XWayland goes away. XWayland 22.1 under weston
// crashes on synthetic (XTEST) input, so this case clicks and types
// nothing: start-up and the end only.
#include "xsession.h"

#include <QtTest>

#include <csignal>

using xtest::Role;

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void shouldComeUpThroughXWaylandAndEndWithIt();
};

void TestWayland::shouldComeUpThroughXWaylandAndEndWithIt()
{
    xtest::XSession x(
        qEnvironmentVariable("LANE_WM", xtest::defaultSetup(xtest::Setup::Kind::Wayland)));
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    // Both displays offered, as a Wayland desktop does, no platform chosen.
    QVERIFY(x.launch({QStringLiteral("WAYLAND_DISPLAY=") + x.waylandDisplay(),
                      QStringLiteral("XDG_SESSION_TYPE=wayland")}));
    const xtest::WindowId panel = *x.window(Role::Panel);
    const QPoint areaCentre = x.workArea().center();
    // The program centres its window as on any X desktop; weston's window
    // manager puts the frame's inside corner where the program asked the
    // window's to be and names no frame extents, so the window lands right
    // and down by the frame's border and title bar (6 and 27 pixels here).
    auto offset = [&] { return x.clientGeometry(panel).center() - areaCentre; };
    QVERIFY2(x.waitUntil([&] {
                 const QPoint d = offset();
                 return d.x() >= 0 && d.x() <= 8 && d.y() >= 0 && d.y() <= 32;
             }),
             qPrintable(QStringLiteral("panel's centre off the screen's by %1,%2")
                            .arg(offset().x())
                            .arg(offset().y())));
    QVERIFY(x.programRunning());
    x.program().readAllStandardError();  // only what comes after XWayland's end counts

    QCOMPARE(::kill(pid_t(x.serverPid()), SIGKILL), 0);
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the program outlived its display");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);  // no signal, no core
    QVERIFY(x.program().exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(x.program().readAllStandardError());
    QCOMPARE(errors, QStringLiteral("lane-signal: lost the connection to the display\n"));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
