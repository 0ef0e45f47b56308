// The program in a Wayland session (LANE_WM names its row of
// tests/setups.txt; the first Wayland row, a headless weston that runs
// XWayland, when unset). The program comes up through XWayland and ends
// with its one line when XWayland goes away. XWayland 22.1 under weston
// crashes on synthetic (XTEST) input, so this case clicks and types
// nothing: start-up and the end only.
// Where weston puts the window is weston's choice; the program is judged by
// what it asked for and by what shows.
#include "xsession.h"

#include <QtTest>

#include <csignal>

using model::Window;

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void shouldComeUpThroughXWaylandAndEndWithIt();
    void shouldWarnWhenAskedForWaylandItself();
};

void TestWayland::shouldComeUpThroughXWaylandAndEndWithIt()
{
    xtest::XSession x(
        qEnvironmentVariable("LANE_WM", xtest::defaultSetup(xtest::Setup::Kind::Wayland)));
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    xtest::DescribeOnFailure describe(x);
    // Both displays offered, as a Wayland desktop does, no platform chosen.
    QVERIFY(x.launch({QStringLiteral("WAYLAND_DISPLAY=") + x.waylandDisplay(),
                      QStringLiteral("XDG_SESSION_TYPE=wayland")}));
    const xtest::WindowId panel = *x.window(Window::Form1);

    // What the program asked for: the signal panel itself, at its size,
    // centred on the work area. Where the compositor puts the frame is its
    // own choice (weston 10 now and then leaves it in the screen's corner
    // whatever the hints say), so it is not judged.
    const std::optional<xtest::SizeHints> hints = x.normalHints(panel);
    QVERIFY2(hints, "the signal panel set no WM_NORMAL_HINTS");
    QVERIFY2(hints->position && hints->staticGravity,
             "the signal panel asked for no place of the window itself");
    QVERIFY2(hints->size, "the signal panel asked for no size");
    QCOMPARE(hints->geometry.size(), QSize(650, 643));
    QCOMPARE(hints->geometry.center(), x.workArea().center());

    // What a person sees: the panel mapped whole on the screen, black with
    // every lamp off.
    const QRect screen(QPoint(), x.screenSize());
    QVERIFY2(x.waitUntil([&] {
                 const QRect shown = x.clientGeometry(panel);
                 return x.windows().contains(panel) && shown.size() == QSize(650, 643)
                        && screen.contains(shown);
             }),
             qPrintable(QStringLiteral("the signal panel is not whole on the screen: %1,%2 %3x%4")
                            .arg(x.clientGeometry(panel).x())
                            .arg(x.clientGeometry(panel).y())
                            .arg(x.clientGeometry(panel).width())
                            .arg(x.clientGeometry(panel).height())));
    const auto black = [&] {
        const QImage image = x.windowImage(panel);
        if (image.size() != QSize(650, 643))
            return false;
        for (int y = 0; y < image.height(); ++y) {
            for (int px = 0; px < image.width(); ++px) {
                if ((image.pixel(px, y) & 0xFFFFFF) != 0)
                    return false;
            }
        }
        return true;
    };
    QVERIFY2(x.waitUntil(black), "the signal panel does not show black with every lamp off");
    QVERIFY(x.programRunning());
    x.program().readAllStandardError();  // only what comes after XWayland's end counts

    QCOMPARE(::kill(pid_t(x.serverPid()), SIGKILL), 0);
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "the program outlived its display");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);  // no signal, no core
    QVERIFY(x.program().exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(x.program().readAllStandardError());
    QCOMPARE(errors, QStringLiteral("lane-signal: lost the connection to the display\n"));
}

// Asked by name for Wayland itself, where its windows can be neither placed
// nor brought to the front, the program goes on once it has said so.
void TestWayland::shouldWarnWhenAskedForWaylandItself()
{
    xtest::XSession x(
        qEnvironmentVariable("LANE_WM", xtest::defaultSetup(xtest::Setup::Kind::Wayland)));
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
            + QStringLiteral("/platforms/libqwayland-generic.so")))
        QSKIP("Qt's Wayland plugin is not installed (Debian's qt6-wayland)");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), x.waylandDisplay());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), x.home());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(LANE_SIGNAL_EXE), {});
    QVERIFY(program.waitForStarted());
    QByteArray said;
    const QByteArray warning = "lane-signal: warning: on Wayland itself";
    QVERIFY2(x.waitUntil([&] {
        said += program.readAllStandardError();
        return said.contains('\n') || program.state() == QProcess::NotRunning;
    }),
        "the program said nothing");
    QVERIFY2(said.startsWith(warning) && said.count('\n') == 1, said.constData());
    QVERIFY2(program.state() == QProcess::Running, said.constData());
    program.terminate();
    QVERIFY(program.waitForFinished(xtest::StateTimeoutMs));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
