// The program as a separate process on a real X display while another
// client of the display works against its windows: gives them a size far
// beyond the screen, destroys, unmaps, reparents or moves them away, or
// the window manager is replaced under them. Whatever it does, the program
// answers, stays within its memory, brings its windows back at the next
// show and can always be ended with EXIT. LANE_WM names the setup (a row of
// tests/setups.txt; its first X11 row when unset).
#include "modelstacking.h"
#include "oracle.h"
#include "xquery.h"
#include "xsession.h"

#include <QtTest>

using model::Window;
using xtest::WindowId;

namespace {

using oracle::Action;
using xtest::names;

// What the other client does to a window.
enum class Hostile {
    AllOnesHints,     // WM_NORMAL_HINTS with every bit set: sizes of 65533 and more
    HugeConfigure,    // a ConfigureWindow of 32767 x 32767
    TallConfigure,    // of its own width, 32767 high
    WideConfigure,    // 32767 wide, of its own height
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

const std::pair<const char*, Window> Targets[] = {
    {"signal panel", Window::Form1}, {"control panel", Window::Form2}, {"backdrop", Window::Form3}};

}  // namespace

Q_DECLARE_METATYPE(Window)
Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(xtest::XSession::Stranger)
Q_DECLARE_METATYPE(xtest::x::Atom)

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void init() { model_ = model::Model(); }  // each case from start-up

    void shouldStayBoundedUnderHugeGeometry_data();
    void shouldStayBoundedUnderHugeGeometry();
    void shouldBringWindowBackAtNextShow_data();
    void shouldBringWindowBackAtNextShow();
    void shouldPresentAfterManagerReplaced_data();
    void shouldPresentAfterManagerReplaced();
    void shouldPresentUnderManagerThatLeftItsWindows_data();
    void shouldPresentUnderManagerThatLeftItsWindows();
    void shouldPresentAfterManagerEndedHoldingMaps();
    void shouldKeepDesignedSizeOnSmallScreen();
    void shouldPresentAfterStrangerFramedThePanel_data();
    void shouldPresentAfterStrangerFramedThePanel();
    void shouldPresentWhateverStateAnotherClientAsked_data();
    void shouldPresentWhateverStateAnotherClientAsked();
    void shouldKeepLogBoundedUnderJunkMessages();
    void shouldStartBoundedUnderHugeResources();
    void shouldStackInShowOrderWhenAWindowIsDestroyedBeforeItsMap();

private:
    // The signal's red pixels on the screen now.
    int redOnScreen(xtest::XSession& x);
    // A display of the row's own, with the program started on it.
    bool start(xtest::XSession& x);
    // The program's windows front to back as the model has them after the
    // case's actions, less the windows gone (those the case itself took
    // from the screen).
    bool stackedAsModel(xtest::XSession& x, const QList<Window>& gone = {});
    bool activeIs(xtest::XSession& x, Window role);
    // An action the case has just done on the display, for the model.
    void did(Action action) { model_.apply(action); }
    void openConsole(xtest::XSession& x);
    void present(xtest::XSession& x);  // Cruz: the signal panel alone on the backdrop
    // A click on the backdrop: the console in front of the signal panel on it.
    void backFromBackdrop(xtest::XSession& x);
    // The windows as a case starts from: the console opened by a click on
    // the signal panel, and then Cruz presented; false once a step failed.
    enum class Arranged { ConsoleOpen, Presented };
    bool arrange(xtest::XSession& x, Arranged arranged);
    // Where no other window of the program's covers the role's window.
    void clickUncovered(xtest::XSession& x, Window role);
    // The console brought back by a click on the signal panel, then EXIT
    // (where it is at the scale the program shows).
    void endWithExit(xtest::XSession& x, double scale = 1);
    // From a presentation, as a person goes on: the backdrop brings back the
    // console, Cruz presents again, EXIT ends.
    void presentAgainAndEnd(xtest::XSession& x);

    // What the operator has done in the case, from start-up.
    model::Model model_;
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

bool TestHostile::stackedAsModel(xtest::XSession& x, const QList<Window>& gone)
{
    return xtest::stackedAsModel(x, model_, xtest::ManagerList::Unread, gone);
}

bool TestHostile::activeIs(xtest::XSession& x, Window role)
{
    return x.waitUntil([&] { return x.activeWindow() == role && x.inputFocus() == role; });
}

void TestHostile::openConsole(xtest::XSession& x)
{
    // Placed by the window manager once active: a click before then may
    // land on its frame.
    QVERIFY(activeIs(x, *model_.active()));
    clickUncovered(x, Window::Form1);
    did(Action::ClickForm1);
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, *model_.active()));
}

void TestHostile::present(xtest::XSession& x)
{
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    did(Action::Cruz);
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, *model_.active()));
}

void TestHostile::backFromBackdrop(xtest::XSession& x)
{
    clickUncovered(x, Window::Form3);
    did(Action::ClickForm3);
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
}

void TestHostile::clickUncovered(xtest::XSession& x, Window role)
{
    const std::optional<WindowId> target = x.window(role);
    QVERIFY2(target, model::name(role));
    QList<QRect> covers;
    for (Window r : x.stackingFromTree()) {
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
                                    .arg(QLatin1String(model::name(role)))
                                    .arg(at.x())
                                    .arg(at.y())));
            x.click(at);
            return;
        }
    }
    QFAIL("every corner of the window is covered");
}

void TestHostile::presentAgainAndEnd(xtest::XSession& x)
{
    backFromBackdrop(x);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(activeIs(x, *model_.active()));
    present(x);
    if (QTest::currentTestFailed())
        return;
    endWithExit(x);
}

void TestHostile::endWithExit(xtest::XSession& x, double scale)
{
    clickUncovered(x, Window::Form1);
    did(Action::ClickForm1);
    // Only the front is judged: what stands behind it depends on what the
    // case did to the windows.
    QVERIFY2(x.waitUntil([&] {
        const QList<Window> front = x.stackingFromTree();
        return !front.isEmpty() && front.first() == model_.active();
    }), qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, *model_.active()));
    x.clickIn(Window::Form2, oracle::centre(Action::Exit, scale));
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
    QTest::addColumn<Window>("target");
    QTest::addColumn<Hostile>("hostile");
    const std::pair<const char*, Hostile> attacks[] = {{"all-ones size hints", Hostile::AllOnesHints},
        {"a 32767 x 32767 configure", Hostile::HugeConfigure},
        {"a configure of its width x 32767", Hostile::TallConfigure},
        {"a configure of 32767 x its height", Hostile::WideConfigure},
        {"all-ones size hints and a huge configure", Hostile::HintsAndConfigure}};
    for (const auto& [attack, hostile] : attacks) {
        for (const auto& [name, role] : Targets)
            QTest::addRow("%s on the %s", attack, name) << role << hostile;
    }
}

void TestHostile::shouldStayBoundedUnderHugeGeometry()
{
    QFETCH(Window, target);
    QFETCH(Hostile, hostile);
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    // Every window of the program's up: the console in front of the panel
    // on the backdrop.
    if (!arrange(x, Arranged::Presented))
        return;
    backFromBackdrop(x);
    if (QTest::currentTestFailed())
        return;
    const qint64 normalPeak = x.programPeakKb();
    QVERIFY(normalPeak > 0);
    const std::optional<WindowId> w = x.window(target);
    QVERIFY(w);
    const QSize before = x.clientGeometry(*w).size();
    if (hostile == Hostile::AllOnesHints || hostile == Hostile::HintsAndConfigure)
        x.setAllOnesSizeHints(*w);
    if (hostile == Hostile::HugeConfigure || hostile == Hostile::HintsAndConfigure)
        x.configureWindow(*w, QRect(0, 0, 32767, 32767));
    else if (hostile == Hostile::TallConfigure)
        x.configureWindow(*w, QRect(0, 0, before.width(), 32767));
    else if (hostile == Hostile::WideConfigure)
        x.configureWindow(*w, QRect(0, 0, 32767, before.height()));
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
    QTest::addColumn<Window>("target");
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
    QFETCH(Window, target);
    QFETCH(Hostile, hostile);
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, target == Window::Form3 ? Arranged::Presented : Arranged::ConsoleOpen))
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
        x.reparentIntoStranger(*w, hostile == Hostile::ReparentShown
                                       ? xtest::XSession::Stranger::ShownOffScreen
                                       : xtest::XSession::Stranger::Unmapped);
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
    case Window::Form2:
        // The signal panel's click shows the console.
        clickUncovered(x, Window::Form1);
        did(Action::ClickForm1);
        QVERIFY2(x.waitUntil(shownAgain), "the control panel did not come back");
        QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
        QVERIFY(activeIs(x, *model_.active()));
        break;
    case Window::Form1:
        present(x);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shownAgain(), "the signal panel is not on the screen");
        break;
    case Window::Form3:
        // The console in front again, then a presentation shows the backdrop.
        clickUncovered(x, Window::Form1);
        did(Action::ClickForm1);
        // The backdrop is the row's target: only the front is judged.
        QVERIFY2(x.waitUntil([&] {
            const QList<Window> front = x.stackingFromTree();
            return !front.isEmpty() && front.first() == model_.active();
        }), qPrintable(names(x.stackingFromTree())));
        present(x);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shownAgain(), "the backdrop is not on the screen");
        backFromBackdrop(x);
        if (QTest::currentTestFailed())
            return;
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
    // The new manager is the window system's: one that dies under the case
    // leaves nothing of the program's to judge, and is said.
    try {
        const xtest::XSession::Watch watch(x);
        QVERIFY2(x.waitUntil([&] {
            const QList<WindowId> shown = x.windows();
            return shown.size() == 3
                   && std::all_of(shown.begin(), shown.end(), [&](WindowId w) { return x.onScreen(w); });
        }), "the program's windows did not stay on the screen");
        QVERIFY2(x.programAnswers(), "the program no longer answers");
        // The next commands present as before.
        presentAgainAndEnd(x);
    } catch (const xtest::WindowSystemLost& lost) {
        if (!QTest::currentTestFailed())
            QSKIP(qPrintable(QStringLiteral("the window system died under the case: ") + lost.what));
    }
}

// A manager that took over from another and never took in the windows
// already mapped (mutter was seen to, starting while the old one's frames
// still held them) ignores their raises: the next command gives them anew,
// and it presents as before. So too where the old one, ending, took the
// root's name of the new one's check window with it (mutter did): the new
// one is known by the manager selection it owns.
void TestHostile::shouldPresentUnderManagerThatLeftItsWindows_data()
{
    QTest::addColumn<bool>("checkNameLost");
    QTest::newRow("named by its check window") << false;
    QTest::newRow("known by its selection alone, the root's check name lost") << true;
}

void TestHostile::shouldPresentUnderManagerThatLeftItsWindows()
{
    QFETCH(bool, checkNameLost);
    if (!managerName().isEmpty())
        QSKIP("this case brings its own manager: it runs with none");
    xtest::XSession x{QString()};
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::Presented))
        return;
    xtest::StandInManager manager(x.display(),
                                  {.leavesEarlierWindows = true, .checkNameLost = checkNameLost});
    QString why;
    QVERIFY2(manager.start(&why), qPrintable(why));
    presentAgainAndEnd(x);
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
        x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
        did(Action::Cruz);
        // The backdrop's map and the signal panel's new one are held.
        QVERIFY(x.waitUntil([&] { return !x.window(Window::Form1); }));
        QVERIFY(x.programAnswers());
    }
    const QList<Window> held{Window::Form1, Window::Form3};
    QCOMPARE(names(x.stackingFromTree()), names(xtest::modelStacking(model_, held)));
    present(x);
    if (QTest::currentTestFailed())
        return;
    endWithExit(x);
}

int TestHostile::redOnScreen(xtest::XSession& x)
{
    const QImage screen = x.screenshot().convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int i = 0; i < screen.width(); ++i)
            red += (row[i] & 0xFFFFFF) == 0xFF0000;
    }
    return red;
}

// The bound on a window's size never shrinks one below the size it was
// made with: on a screen smaller than the signal panel, the panel keeps
// its size.
void TestHostile::shouldKeepDesignedSizeOnSmallScreen()
{
    xtest::XSession x(managerName(), QSize(640, 480));
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    const std::optional<WindowId> panel = x.window(Window::Form1);
    QVERIFY(panel);
    const QSize designed(650, 643);
    QVERIFY2(x.waitUntil([&] { return x.clientGeometry(*panel).size() == designed; }),
             qPrintable(QStringLiteral("the signal panel is %1 x %2")
                            .arg(x.clientGeometry(*panel).width())
                            .arg(x.clientGeometry(*panel).height())));
    // Presented: shown again, and moved, as the manager places it.
    x.click(QPoint(5, 5));
    did(Action::ClickForm1);
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form2).has_value(); }));
    QVERIFY(activeIs(x, *model_.active()));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    did(Action::Cruz);
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
    QVERIFY(x.programAnswers());
    QCOMPARE(x.clientGeometry(*x.window(Window::Form1)).size(), designed);
}

void TestHostile::shouldPresentAfterStrangerFramedThePanel_data()
{
    // Another client puts the signal panel into a shown window of its own,
    // with no manager's frame around it: a pixel in the middle of the
    // screen, or one of the screen's size below every window; and with
    // WM_STATE on the panel, as a manager puts on the windows it frames.
    QTest::addColumn<xtest::XSession::Stranger>("stranger");
    QTest::addColumn<bool>("forged");
    using Stranger = xtest::XSession::Stranger;
    for (bool forged : {false, true}) {
        const char* state = forged ? ", with a manager's state" : "";
        QTest::addRow("a pixel%s", state) << Stranger::ShownAsPixel << forged;
        QTest::addRow("a window below all%s", state) << Stranger::ShownBelowAll << forged;
    }
}

void TestHostile::shouldPresentAfterStrangerFramedThePanel()
{
    QFETCH(xtest::XSession::Stranger, stranger);
    QFETCH(bool, forged);
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::Presented))
        return;
    // The cross as it shows, before the attack.
    int shown = 0;
    QVERIFY(x.waitUntil([&] { return (shown = redOnScreen(x)) > 0; }));
    backFromBackdrop(x);
    if (QTest::currentTestFailed())
        return;
    const std::optional<WindowId> panel = x.window(Window::Form1);
    QVERIFY(panel);
    if (forged)
        x.forgeManagedState(*panel);
    x.reparentIntoStranger(*panel, stranger);
    QVERIFY(x.programAnswers());
    // Cruz: the cross alone in front of the backdrop, whole.
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    did(Action::Cruz);
    int red = 0;
    QVERIFY2(x.waitUntil([&] { return (red = redOnScreen(x)) == shown; }),
             qPrintable(QStringLiteral("%1 red pixels on the screen, %2 before the attack")
                            .arg(red)
                            .arg(shown)));
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
    endWithExit(x);
}

void TestHostile::shouldPresentWhateverStateAnotherClientAsked_data()
{
    // What another client asks the window manager for, on one of the
    // program's windows, before the next commands: each would keep a show
    // from bringing its window to the front or the next from covering it.
    QTest::addColumn<Window>("target");
    QTest::addColumn<xtest::x::Atom>("state");
    using xtest::x::Atom;
    const std::pair<const char*, Atom> states[] = {{"kept above", Atom::NET_WM_STATE_ABOVE},
        {"kept below", Atom::NET_WM_STATE_BELOW}, {"full screen", Atom::NET_WM_STATE_FULLSCREEN}};
    for (const auto& [state, atom] : states) {
        for (const auto& [name, role] : Targets)
            QTest::addRow("%s %s", name, state) << role << atom;
    }
}

void TestHostile::shouldPresentWhateverStateAnotherClientAsked()
{
    QFETCH(Window, target);
    QFETCH(xtest::x::Atom, state);
    if (managerName().isEmpty())
        QSKIP("no window manager to ask for a state");
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::Presented))
        return;
    backFromBackdrop(x);
    if (QTest::currentTestFailed())
        return;
    const std::optional<WindowId> w = x.window(target);
    QVERIFY(w);
    x.askState(*w, state);
    if (!x.waitUntil([&] { return x.hasState(*w, state); }, 5000))
        QSKIP("the window manager did not grant the state");
    QVERIFY(x.programAnswers());
    // The operator clicks the window in front, whichever it is: the signal
    // panel's click or the backdrop's shows the control panel, which is
    // then in front as ever.
    const QList<Window> front = x.stackingFromTree();
    QVERIFY(!front.isEmpty());
    if (front.first() != Window::Form2) {
        clickUncovered(x, front.first());
        did(front.first() == Window::Form1 ? Action::ClickForm1 : Action::ClickForm3);
        QVERIFY2(x.waitUntil([&] { return x.stackingFromTree().value(0) == model_.active(); }),
                 qPrintable(names(x.stackingFromTree())));
        QVERIFY(activeIs(x, *model_.active()));
    }
    // Cruz presents; the backdrop brings back the console; Cruz again.
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    did(Action::Cruz);
    QVERIFY2(stackedAsModel(x), qPrintable(names(x.stackingFromTree())));
    QVERIFY(activeIs(x, *model_.active()));
    presentAgainAndEnd(x);
}

// Client messages no program asked for, 100,000 of them, of the kinds Qt
// writes a warning for each of: the log they cost stays small.
void TestHostile::shouldKeepLogBoundedUnderJunkMessages()
{
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    if (!arrange(x, Arranged::ConsoleOpen))
        return;
    constexpr int Messages = 100000;
    x.sendJunkMessages(*x.window(Window::Form1), Messages / 2);
    x.sendJunkMessages(*x.window(Window::Form2), Messages / 2);
    // It has read them all once it answers a ping sent after them.
    QVERIFY2(x.programAnswers(), "the program no longer answers");
    QByteArray log = x.program().readAllStandardError();
    qInfo("%lld bytes on stderr for %d messages", qlonglong(log.size()), Messages);
    // A few lines of each kind, and the program's word that it holds back
    // the rest: far less than a line a message.
    QVERIFY2(log.size() < 8192, qPrintable(QStringLiteral("%1 bytes on stderr, ending: %2")
                                              .arg(log.size())
                                              .arg(QString::fromLocal8Bit(log.right(300)))));
    endWithExit(x);
}

// Another client's resource database of 64 MB on the root: read with a
// bound (its first setting, a scale, still taken), at no cost beyond it.
void TestHostile::shouldStartBoundedUnderHugeResources()
{
    xtest::XSession x(managerName());
    const xtest::DescribeOnFailure report(x);
    if (!start(x))
        QSKIP("no X session");
    QVERIFY(x.programAnswers());
    const qint64 normalPeak = x.programPeakKb();
    x.stopProgram();
    QByteArray resources = "Xft.dpi:\t144\n";
    const QByteArray filler = "lane.filler.resource:\tof no use to anyone\n";
    resources.reserve(64 << 20);
    while (resources.size() < (64 << 20))
        resources += filler;
    x.setRootProperty("RESOURCE_MANAGER", resources);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(x.launch());
    const qint64 firstWindow = clock.elapsed();
    QVERIFY(x.programAnswers());
    const qint64 peak = x.programPeakKb();
    qInfo("with a 64 MB resource database: first window after %lld ms, peak resident memory "
          "%lld kB (%lld kB without it)",
          firstWindow, peak, normalPeak);
    const QSize panel = x.clientGeometry(*x.window(Window::Form1)).size();
    QVERIFY2(panel == QSize(975, 965), qPrintable(QStringLiteral("the panel is %1 x %2, not at scale 1.5")
                                                     .arg(panel.width())
                                                     .arg(panel.height())));
    QVERIFY2(peak < 2 * normalPeak, qPrintable(QStringLiteral("peak resident memory %1 kB, "
                                                              "normally %2 kB")
                                                   .arg(peak)
                                                   .arg(normalPeak)));
    if (!arrange(x, Arranged::ConsoleOpen))
        return;
    endWithExit(x, 1.5);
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
    const WindowId panel = *x.window(Window::Form1);
    const WindowId console = *x.window(Window::Form2);
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    did(Action::Cruz);
    QVERIFY2(x.waitUntil([&] { return manager.mapsHeld() == 1; }),
             "the backdrop's map never came to the window manager");
    const QList<WindowId> all = x.allWindows();
    const auto backdrop = std::find_if(all.begin(), all.end(), [&](WindowId w) {
        return w != panel && w != console;
    });
    QVERIFY2(backdrop != all.end(), "no backdrop window");
    x.destroyWindow(*backdrop);
    const QList<Window> destroyed{Window::Form3};
    QVERIFY2(stackedAsModel(x, destroyed),
             qPrintable(names(x.stackingFromTree())
                        + QStringLiteral(" instead of %1, the backdrop destroyed")
                              .arg(names(xtest::modelStacking(model_, destroyed)))));
    QVERIFY(activeIs(x, *model_.active()));
    // The console comes back and EXIT ends the program, the backdrop's new
    // map still held.
    endWithExit(x);
    QCOMPARE(manager.mapsGranted(), 0);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
