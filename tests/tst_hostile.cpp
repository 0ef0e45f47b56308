// The program as a separate process on a real X display while another
// client of the display works against its windows: gives them a size far
// beyond the screen, destroys, unmaps, reparents or moves them away, or
// the window manager is replaced under them. Whatever it does, the program
// answers, stays within its memory, brings its windows back at the next
// show and can always be ended with EXIT. LANE_WM names the setup (a row of
// tests/setups.txt; its first X11 row when unset).
#include "oracle.h"
#include "xsession.h"

#include <QtTest>

using xtest::Role;
using xtest::WindowId;

namespace {

using oracle::Action;
using xtest::names;

// What the other client does to a window.
enum class Hostile {
    AllOnesHints,     // WM_NORMAL_HINTS with every bit set: sizes of 65533 and more
    HugeConfigure,    // a ConfigureWindow of 32767 x 32767
    HintsAndConfigure,
    Destroy,
    Unmap,
    Reparent,         // into an unmapped window of its own
    ReparentShown,    // into a shown window of its own, off the screen: still viewable
    MoveOffScreen
};

QString managerName()
{
    const QString manager =
        qEnvironmentVariable("LANE_WM", xtest::defaultSetup(xtest::Setup::Kind::X11));
    return manager == QLatin1String("none") ? QString() : manager;
}

const std::pair<const char*, Role> Targets[] = {
    {"signal panel", Role::Panel}, {"control panel", Role::Console}, {"backdrop", Role::Backdrop}};

}  // namespace

Q_DECLARE_METATYPE(Role)
Q_DECLARE_METATYPE(Hostile)

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void shouldStayBoundedUnderHugeGeometry_data();
    void shouldStayBoundedUnderHugeGeometry();
    void shouldBringWindowBackAtNextShow_data();
    void shouldBringWindowBackAtNextShow();
    void shouldPresentAfterManagerReplaced_data();
    void shouldPresentAfterManagerReplaced();
    void shouldPresentUnderManagerThatLeftItsWindows();
    void shouldPresentAfterManagerEndedHoldingMaps();
    void shouldStackInShowOrderWhenAWindowIsDestroyedBeforeItsMap();

private:
    // A display of the row's own, with the program started on it.
    bool start(xtest::XSession& x);
    bool stacked(xtest::XSession& x, const QList<Role>& expected);
    bool activeIs(xtest::XSession& x, Role role);
    void openConsole(xtest::XSession& x);
    void present(xtest::XSession& x);  // Cruz: the signal panel alone on the backdrop
    // The windows as a case starts from: the console opened by a click on
    // the signal panel, and then Cruz presented; false once a step failed.
    enum class Arranged { ConsoleOpen, Presented };
    bool arrange(xtest::XSession& x, Arranged arranged);
    // Where no other window of the program's covers the role's window.
    void clickUncovered(xtest::XSession& x, Role role);
    // The console brought back by a click on the signal panel, then EXIT.
    void endWithExit(xtest::XSession& x);
};

bool TestHostile::start(xtest::XSession& x)
{
    QString why;
    if (!x.start(&why)) {
        qWarning("no X session: %s", qPrintable(why));
        return false;
    }
    return x.launch();
}

bool TestHostile::stacked(xtest::XSession& x, const QList<Role>& expected)
{
    return x.waitUntil([&] { return x.stackingFromTree() == expected; });
}

bool TestHostile::activeIs(xtest::XSession& x, Role role)
{
    return x.waitUntil([&] { return x.activeWindow() == role && x.inputFocus() == role; });
}

void TestHostile::openConsole(xtest::XSession& x)
{
    // Placed by the window manager once active: a click before then may
    // land on its frame.
    QVERIFY(activeIs(x, Role::Panel));
    clickUncovered(x, Role::Panel);
    QVERIFY2(stacked(x, {Role::Console, Role::Panel})
                 || stacked(x, {Role::Console, Role::Panel, Role::Backdrop}),
             qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, Role::Console));
}

void TestHostile::present(xtest::XSession& x)
{
    x.clickIn(Role::Console, oracle::centre(Action::Cruz));
    QVERIFY2(stacked(x, {Role::Panel, Role::Backdrop, Role::Console}),
             qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, Role::Panel));
}

void TestHostile::clickUncovered(xtest::XSession& x, Role role)
{
    const std::optional<WindowId> target = x.window(role);
    QVERIFY2(target, xtest::roleName(role));
    QList<QRect> covers;
    for (Role r : x.stackingFromTree()) {
        if (r == role)
            break;
        if (const std::optional<WindowId> w = x.window(r))
            covers.append(x.outline(*w));
    }
    const QRect area = x.clientGeometry(*target).intersected(x.workArea());
    for (QPoint at : {area.topLeft() + QPoint(5, 5), area.topRight() + QPoint(-5, 5),
                      area.bottomLeft() + QPoint(5, -5), area.bottomRight() + QPoint(-5, -5)}) {
        if (std::none_of(covers.begin(), covers.end(),
                         [at](const QRect& r) { return r.contains(at); })) {
            // As a person clicks what they see: once the server has the
            // window there (a manager that has just started is still
            // framing the windows it took over).
            QVERIFY2(x.waitUntil([&] { return x.roleAt(at) == role; }),
                     qPrintable(QStringLiteral("%1 never under %2,%3")
                                    .arg(QLatin1String(xtest::roleName(role)))
                                    .arg(at.x())
                                    .arg(at.y())));
            x.click(at);
            return;
        }
    }
    QFAIL("every corner of the window is covered");
}

void TestHostile::endWithExit(xtest::XSession& x)
{
    clickUncovered(x, Role::Panel);
    QVERIFY2(x.waitUntil([&] {
        const QList<Role> front = x.stackingFromTree();
        return !front.isEmpty() && front.first() == Role::Console;
    }), qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, Role::Console));
    x.clickIn(Role::Console, oracle::centre(Action::Exit));
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "EXIT did not end the program");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
}

bool TestHostile::arrange(xtest::XSession& x, Arranged arranged)
{
    openConsole(x);
    if (!QTest::currentTestFailed() && arranged == Arranged::Presented)
        present(x);
    return !QTest::currentTestFailed();
}

void TestHostile::shouldStayBoundedUnderHugeGeometry_data()
{
    QTest::addColumn<Role>("target");
    QTest::addColumn<Hostile>("hostile");
    const std::pair<const char*, Hostile> attacks[] = {{"all-ones size hints", Hostile::AllOnesHints},
        {"a 32767 x 32767 configure", Hostile::HugeConfigure},
        {"all-ones size hints and a huge configure", Hostile::HintsAndConfigure}};
    for (const auto& [attack, hostile] : attacks) {
        for (const auto& [name, role] : Targets)
            QTest::addRow("%s on the %s", attack, name) << role << hostile;
    }
}

void TestHostile::shouldStayBoundedUnderHugeGeometry()
{
    QFETCH(Role, target);
    QFETCH(Hostile, hostile);
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    // Every window of the program's up: the console in front of the panel
    // on the backdrop.
    if (!arrange(x, Arranged::Presented))
        return;
    clickUncovered(x, Role::Backdrop);
    QVERIFY2(stacked(x, {Role::Console, Role::Panel, Role::Backdrop}),
             qPrintable(names(x.stackingFromTree())));
    const qint64 normalPeak = x.programPeakKb();
    QVERIFY(normalPeak > 0);
    const std::optional<WindowId> w = x.window(target);
    QVERIFY(w);
    if (hostile != Hostile::HugeConfigure)
        x.setAllOnesSizeHints(*w);
    if (hostile != Hostile::AllOnesHints)
        x.configureWindow(*w, QRect(0, 0, 32767, 32767));
    // It has seen the attack once it answers a ping sent after it.
    QVERIFY2(x.programAnswers(), "the program no longer answers");
    QVERIFY2(x.waitUntil([&] { return x.onScreen(*w); }),
             qPrintable(QStringLiteral("the window stays at %1 x %2; peak resident memory %3 kB, "
                                       "%4 kB before the attack")
                            .arg(x.clientGeometry(*w).width())
                            .arg(x.clientGeometry(*w).height())
                            .arg(x.programPeakKb())
                            .arg(normalPeak)));
    QVERIFY2(x.programAnswers(), "the program no longer answers");
    const qint64 peak = x.programPeakKb();
    qInfo("peak resident memory: %lld kB before the attack, %lld kB after it", normalPeak, peak);
    QVERIFY2(peak > 0, "the program is gone");
    QVERIFY2(peak < 4 * normalPeak,
             qPrintable(QStringLiteral("peak resident memory %1 kB, normally %2 kB")
                            .arg(peak)
                            .arg(normalPeak)));
    endWithExit(x);
}

void TestHostile::shouldBringWindowBackAtNextShow_data()
{
    QTest::addColumn<Role>("target");
    QTest::addColumn<Hostile>("hostile");
    const std::pair<const char*, Hostile> attacks[] = {{"destroyed", Hostile::Destroy},
        {"unmapped", Hostile::Unmap}, {"reparented", Hostile::Reparent},
        {"reparented into a shown window", Hostile::ReparentShown},
        {"moved off the screen", Hostile::MoveOffScreen}};
    for (const auto& [attack, hostile] : attacks) {
        for (const auto& [name, role] : Targets)
            QTest::addRow("%s %s", name, attack) << role << hostile;
    }
}

void TestHostile::shouldBringWindowBackAtNextShow()
{
    QFETCH(Role, target);
    QFETCH(Hostile, hostile);
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, target == Role::Backdrop ? Arranged::Presented : Arranged::ConsoleOpen))
        return;
    const std::optional<WindowId> w = x.window(target);
    QVERIFY(w);
    switch (hostile) {
    case Hostile::Destroy:
        x.destroyWindow(*w);
        break;
    case Hostile::Unmap:
        x.unmapWindow(*w);
        break;
    case Hostile::Reparent:
    case Hostile::ReparentShown:
        x.reparentIntoStranger(*w, hostile == Hostile::ReparentShown);
        break;
    case Hostile::MoveOffScreen: {
        const QRect client = x.clientGeometry(*w);
        x.configureWindow(*w, QRect(QPoint(x.screenSize().width() + 200, 100), client.size()));
        break;
    }
    default:
        QFAIL("not a row of this case");
    }
    // Gone from the screen before the program's next show. A window
    // manager may refuse the move (openbox keeps a maximised window put).
    if (!x.waitUntil([&] { return !x.onScreen(*w); }, 5000)) {
        QVERIFY2(hostile == Hostile::MoveOffScreen, "the attack did not take");
        QSKIP("the window manager kept the window on the screen");
    }
    QVERIFY2(x.programAnswers(), "the program no longer answers");
    const auto shownAgain = [&] {
        const std::optional<WindowId> again = x.window(target);
        return again && x.onScreen(*again);
    };
    switch (target) {
    case Role::Console:
        // The signal panel's click shows the console.
        clickUncovered(x, Role::Panel);
        QVERIFY2(x.waitUntil(shownAgain), "the control panel did not come back");
        QVERIFY2(stacked(x, {Role::Console, Role::Panel}), qPrintable(names(x.stackingFromTree())));
        QVERIFY(activeIs(x, Role::Console));
        break;
    case Role::Panel:
        present(x);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shownAgain(), "the signal panel is not on the screen");
        break;
    case Role::Backdrop:
        // The console in front again, then a presentation shows the backdrop.
        clickUncovered(x, Role::Panel);
        QVERIFY2(x.waitUntil([&] {
            const QList<Role> front = x.stackingFromTree();
            return !front.isEmpty() && front.first() == Role::Console;
        }), qPrintable(names(x.stackingFromTree())));
        present(x);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shownAgain(), "the backdrop is not on the screen");
        clickUncovered(x, Role::Backdrop);
        QVERIFY2(stacked(x, {Role::Console, Role::Panel, Role::Backdrop}),
                 qPrintable(names(x.stackingFromTree())));
        break;
    }
    endWithExit(x);
    // Nothing the other client did is the program's to report.
    const QByteArray errors = x.program().readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestHostile::shouldPresentAfterManagerReplaced_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("replaced by a second one") << false;
    QTest::newRow("killed and started again") << true;
}

void TestHostile::shouldPresentAfterManagerReplaced()
{
    QFETCH(bool, kill);
    if (managerName().isEmpty())
        QSKIP("no window manager to replace");
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::Presented))
        return;
    QString why;
    QVERIFY2(kill ? x.killAndRestartWindowManager(&why) : x.replaceWindowManager(&why),
             qPrintable(why));
    QVERIFY2(x.waitUntil([&] {
        const QList<WindowId> shown = x.windows();
        return shown.size() == 3
               && std::all_of(shown.begin(), shown.end(), [&](WindowId w) { return x.onScreen(w); });
    }), "the program's windows did not stay on the screen");
    QVERIFY2(x.programAnswers(), "the program no longer answers");
    // The next commands present as before: a click on the backdrop brings
    // back the console, Cruz presents.
    clickUncovered(x, Role::Backdrop);
    QVERIFY2(stacked(x, {Role::Console, Role::Panel, Role::Backdrop}),
             qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, Role::Console));
    present(x);
    if (QTest::currentTestFailed())
        return;
    endWithExit(x);
}

// A manager that took over from another and never took in the windows
// already mapped (mutter was seen to, starting while the old one's frames
// still held them) ignores their raises: the next command gives them anew,
// and it presents as before.
void TestHostile::shouldPresentUnderManagerThatLeftItsWindows()
{
    if (!managerName().isEmpty())
        QSKIP("this case brings its own manager: it runs with none");
    xtest::XSession x{QString()};
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::Presented))
        return;
    xtest::StandInManager manager(x.display(), {.leavesEarlierWindows = true});
    QString why;
    QVERIFY2(manager.start(&why), qPrintable(why));
    clickUncovered(x, Role::Backdrop);
    QVERIFY2(stacked(x, {Role::Console, Role::Panel, Role::Backdrop}),
             qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, Role::Console));
    present(x);
    if (QTest::currentTestFailed())
        return;
    endWithExit(x);
    QCOMPARE(manager.mapsGranted(), 3);
}

// A manager that ends while it holds the program's map requests (one
// replaced at that moment does) never maps those windows: the next command
// gives them anew, and it presents as before.
void TestHostile::shouldPresentAfterManagerEndedHoldingMaps()
{
    if (!managerName().isEmpty())
        QSKIP("this case brings its own manager: it runs with none");
    xtest::XSession x{QString()};
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::ConsoleOpen))
        return;
    {
        // Holds every map for longer than the case lasts.
        xtest::StandInManager manager(x.display(),
                                      {.mapDelayMs = 3600 * 1000, .leavesEarlierWindows = true});
        QString why;
        QVERIFY2(manager.start(&why), qPrintable(why));
        x.clickIn(Role::Console, oracle::centre(Action::Cruz));
        // The backdrop's map and the signal panel's new one are held.
        QVERIFY(x.waitUntil([&] { return !x.window(Role::Panel); }));
        QVERIFY(x.programAnswers());
    }
    QCOMPARE(names(x.stackingFromTree()), names(QList<Role>{Role::Console}));
    present(x);
    if (QTest::currentTestFailed())
        return;
    endWithExit(x);
}

// Another client destroys a window while the window manager holds its map
// request: no map comes for it, and the windows shown after it come to the
// front all the same. (Cruz shows the backdrop, then brings the signal
// panel in front of it; the backdrop is destroyed before it is mapped.)
void TestHostile::shouldStackInShowOrderWhenAWindowIsDestroyedBeforeItsMap()
{
    if (!managerName().isEmpty())
        QSKIP("this case brings its own manager: it runs with none");
    xtest::XSession x{QString()};
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::ConsoleOpen))
        return;
    // Holds every map for longer than the case lasts, and honours raises.
    xtest::StandInManager manager(x.display(), {.mapDelayMs = 3600 * 1000});
    QString why;
    QVERIFY2(manager.start(&why), qPrintable(why));
    const WindowId panel = *x.window(Role::Panel);
    const WindowId console = *x.window(Role::Console);
    x.clickIn(Role::Console, oracle::centre(Action::Cruz));
    QVERIFY2(x.waitUntil([&] { return manager.mapsHeld() == 1; }),
             "the backdrop's map never came to the window manager");
    const QList<WindowId> all = x.allWindows();
    const auto backdrop = std::find_if(all.begin(), all.end(), [&](WindowId w) {
        return w != panel && w != console;
    });
    QVERIFY2(backdrop != all.end(), "no backdrop window");
    x.destroyWindow(*backdrop);
    QVERIFY2(stacked(x, {Role::Panel, Role::Console}),
             qPrintable(names(x.stackingFromTree())
                        + QStringLiteral(" instead of Form1 Form2, the backdrop destroyed")));
    QVERIFY(activeIs(x, Role::Panel));
    // The console comes back and EXIT ends the program, the backdrop's new
    // map still held.
    endWithExit(x);
    QCOMPARE(manager.mapsGranted(), 0);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
