// The program as a separate process on a real X display: what stacks in
// front after each command, the backdrop covering the screen, the keyboard
// focus, real clicks, and the pixels on screen. LANE_WM names the setup to
// run it under (a row of tests/setups.txt; its first X11 row when unset),
// since each window manager honours a raise, an activation and a maximise
// in its own way. LANE_LOAD=1 keeps every core busy meanwhile, two
// processes to each core the test may run on. When the window system dies
// under a case (its X server, compositor or window manager ends), the case
// starts the session again, as a person logs in again, and runs once more
// from its start, saying so; a second death fails it, as the program's own
// end always does.
#include "modelstacking.h"
#include "oracle.h"
#include "xsession.h"

#include <QtTest>

#include <algorithm>
#include <set>

#include <csignal>
#include <sys/prctl.h>

using model::Window;

namespace {

constexpr QRgb Black = 0x000000;
constexpr QRgb Red = 0xFF0000;
constexpr QRgb Green = 0x00FF00;
// A lamp that another window of the program's covers.
constexpr QRgb Hidden = 0xFFFFFFFF;

// X's modifier bit where the keyboard's Alt sits (Mod1).
constexpr quint16 AltModifier = 1 << 3;

// What the operator does in a route to one row of the stacking table; what
// each action leaves, the windows front to back and the active one, is the
// model's.
using oracle::Action;
using Route = QList<Action>;
using model::after;
using xtest::ManagerList;

using xtest::names;

// How an operator in a hurry reaches each window the moment it shows.
enum class Haste {
    DoubleClick,           // two clicks 80 ms apart on a console button
    DoubleClickAtOnce,     // two clicks back to back on a console button
    BackdropAtOnce,        // the backdrop clicked the moment it is mapped
    PanelAtStart,          // the signal panel clicked the moment it is mapped
    PanelAtPresentation,   // clicked the moment a presentation raises it
    BackdropAtOnceMoving,  // as BackdropAtOnce, the pointer moving a little meanwhile
    BackdropSwallowed      // clicked after a presentation, a grab taking the press
};

// Empty once the windows stand as the model has them, the one in front
// active and focused; what there is instead otherwise.
QString settledAs(xtest::XSession& x, const model::Model& m)
{
    const QList<Window> front = xtest::modelStacking(m);
    const bool held = x.waitUntil([&] {
        return x.stackingFromTree() == front && x.activeWindow() == m.active()
               && x.inputFocus() == m.active();
    });
    return held ? QString()
                : QStringLiteral("%1 instead of %2; active %3, focus %4")
                      .arg(names(x.stackingFromTree()), names(front), names(x.activeWindow()),
                           names(x.inputFocus()));
}

// Where a click on the role's window at once is aimed: where the backdrop
// is now, near its bottom left corner, away from the other two windows
// (a window manager may not have spread it over the screen yet); the
// middle of the panel.
QPoint quickTarget(xtest::XSession& x, Window role)
{
    const std::optional<xtest::WindowId> w = x.window(role);
    if (!w)
        return {};
    const QRect client = x.clientGeometry(*w);
    if (role == Window::Form3)
        return client.intersected(x.workArea()).bottomLeft() + QPoint(5, -5);
    return client.center();
}

}  // namespace

// A fast click is judged by the window it went to, which the session reads
// with the server held. When the window system moved the pointer under it
// (a Wayland compositor's own pointer entering a window of XWayland's), the
// click was not the one the row is about and where it went is unknown: the
// row says so and is not judged.
#define SKIP_IF_CLICK_DISTURBED()                                          \
    do {                                                                   \
        if (const QString moved = x_->clickDisturbance(); !moved.isEmpty()) \
            QSKIP(qPrintable(moved));                                      \
    } while (false)

// Where the compositor gave no picture of the screen, what a row judged on
// the screen it judged on X's pictures of the windows: said, not passed.
#define SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS()                                        \
    do {                                                                                \
        if (const QString why = x_->screenNotTheCompositors(); !why.isEmpty())          \
            QSKIP(qPrintable(QStringLiteral("the screen was judged on X's pictures of " \
                                            "the windows only: ") + why));              \
    } while (false)

// Under a compositor's input the pointer must come where the test sends
// it over the program's window: sway 1.10 was seen to bring it there as it
// entered a window and, once the program had a window, to put each later
// motion over any framed window off by a constant (docs/desktops.md).
// Where it does not, no click of the row reaches the program: said, not
// judged.
#define SKIP_IF_POINTER_UNAIMABLE(role)                                                 \
    do {                                                                                \
        if (const std::optional<xtest::WindowId> w = x_->window(role)) {                \
            if (const QString why = x_->pointerUnaimableOver(*w); !why.isEmpty())       \
                QSKIP(qPrintable(x_->windowManager() + QStringLiteral(": ") + why));     \
        }                                                                               \
    } while (false)

// Said at once where an earlier case of the session found the pointer
// unaimable: a row that clicks judges nothing there, its start-up included
// (sway 1.10 was seen, in that state, to focus no window of a new program
// under load); the rows that do not click still judge the start-up.
#define SKIP_IF_POINTER_FOUND_UNAIMABLE()                                                  \
    do {                                                                                   \
        if (const QString why = x_->pointerFoundUnaimable(); !why.isEmpty())               \
            QSKIP(qPrintable(x_->windowManager() + QStringLiteral(": ") + why));         \
    } while (false)

// The control panel opened by a click on the signal panel, for a row to
// begin with.
#define OPEN_CONSOLE()                               \
    do {                                             \
        SKIP_IF_POINTER_FOUND_UNAIMABLE();           \
        QVERIFY(activeIs(Window::Form1));            \
        SKIP_IF_POINTER_UNAIMABLE(Window::Form1);    \
        openConsole();                               \
        if (QTest::currentTestFailed())              \
            return;                                  \
    } while (false)

// That the X tree had the click's press on the window it was meant for.
// Under XTEST, the server held still, the tree is where the press went: the
// row's aim. Through a compositor the tree is read as the press shows, a
// moment off (mutter had a press on the signal panel in its tree that the
// program was given on the control panel): there the press's window is the
// one the program logged, which the row judges after its clicks.
#define VERIFY_AIMED(tree, meant)                                                      \
    do {                                                                               \
        if (x_->inputPath() == QLatin1String("XTEST"))                                 \
            QCOMPARE(names(tree), names(meant));                                       \
        else if ((tree) != (meant))                                                    \
            qInfo("the X tree had the press meant for %s on %s: judged by where the "  \
                  "program logged it",                                                 \
                  qPrintable(names(meant)), qPrintable(names(tree)));                  \
    } while (false)

// A case under a stand-in manager of its own, on a display of its own: the
// session `x` and the `manager` of the options given started, the window
// system described should the case fail.
#define START_UNDER_STAND_IN(...)                                                   \
    if (qEnvironmentVariableIsSet("LANE_WM"))                                       \
        QSKIP("this case brings its own manager: it runs in the default setup only"); \
    xtest::XSession x{QString()};                                                   \
    QString why;                                                                    \
    QVERIFY2(x.start(&why), qPrintable(why));                                       \
    xtest::StandInManager manager(x.display(), __VA_ARGS__);                        \
    QVERIFY2(manager.start(&why), qPrintable(why));                                 \
    const xtest::DescribeOnFailure describe(x)

// A row's action, its click judged where the window system gave it.
#define PERFORM(action)                                            \
    do {                                                           \
        perform(action);                                           \
        if (QTest::currentTestFailed())                            \
            return;                                                \
        if (const QString why = misdirected(); !why.isEmpty())     \
            QSKIP(qPrintable(why));                                \
    } while (false)

// Every case's first line: the case run by runWatched, which calls it back,
// under the session's watch for the window system's death.
#define RUN_WATCHED(testCase)                           \
    do {                                                \
        if (attempt_ == 0)                              \
            return runWatched(&TestDesktop::testCase);  \
    } while (false)

// What a test of the recovery does to the session in the middle of a case.
enum class Blow { ServerKilled, ManagerKilled, ProgramKilled };

Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(Window)
Q_DECLARE_METATYPE(Blow)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Haste)

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shouldOpenCentredPanelAlone();
    void shouldStackAsEachCommandSays_data();
    void shouldStackAsEachCommandSays();
    void shouldFollowFastHands_data();
    void shouldFollowFastHands();
    void shouldLeaveAnAltClickOnTheBackdropToTheManager();
    void shouldTakeAClickWhereItWasMadeWhileThePointerWasFrozen();
    void shouldStackInShowOrderUnderAManagerSlowToMap_data();
    void shouldStackInShowOrderUnderAManagerSlowToMap();
    void shouldActivateWithTheServersFreshTime();
    void shouldSettleTheFocusUnderAManagerThatKnowsItLate_data();
    void shouldSettleTheFocusUnderAManagerThatKnowsItLate();
    void shouldKeepTheSignalInFrontUnderAManagerThatShowsNewWindowsLate_data();
    void shouldKeepTheSignalInFrontUnderAManagerThatShowsNewWindowsLate();
    void shouldCoverTheScreenWithBackdropWithoutFrame();
    void shouldEndFromKeyboardOnFirstShowing();
    void shouldActivateFocusedButtonWithReturn();
    void shouldShowPictogramPixels();
    void shouldLeaveNoLampOfTheEarlierPicture();
    void shouldShowBothPhasesWhileWindowsAreRearranged();
    void shouldComeUpOnXInWaylandSession();
    void shouldBringBackMinimisedWindowWhenShown_data();
    void shouldBringBackMinimisedWindowWhenShown();
    void shouldRunACaseAgainWhenTheWindowSystemDiesUnderIt_data();
    void shouldRunACaseAgainWhenTheWindowSystemDiesUnderIt();

private:
    // The program launched on the session for a case (its window manager
    // started again first if it had died since the last case).
    void startCase();
    // After the window system died: the session started again, and the case
    // (a second death fails it).
    // False, the case skipped saying why, if the session did not start.
    bool startAgain();
    // Runs the case, which calls back in; should the window system die
    // under it (WindowSystemLost), starts the session again, as a person
    // logs in again, and runs the case once more from its start, saying so.
    // The case fails when the program was wrong, or when the window system
    // dies again.
    void runWatched(void (TestDesktop::*testCase)());
    int attempt_ = 0;  // of the case running: 1, or 2 once the session died
    qint64 blownPid_ = 0;  // what the recovery test killed in its first run

    // The colours at the 64 lamp centres of a screenshot, lamp 1 first;
    // Hidden where another window is in front.
    // The lamps' colours as the screen shows them, or as the signal panel's
    // window holds them; a lamp behind another window is Hidden either way.
    enum class Seen { OnScreen, InWindow };
    QList<QRgb> lamps(Seen seen = Seen::OnScreen);
    // Where the windows in front of role's, frames included, may be.
    QList<QRect> inFrontOf(Window role);
    QString front();  // what stacks, front first, for a failure's message
    // The program's windows as the model has them, in the server's tree and
    // the manager's list.
    bool stackedAs(const model::Model& m);
    bool activeIs(Window role);
    void openConsole();
    // A row's action; misdirected() then says whether its click went to
    // another window than the one it was made on (see clickMeant).
    void perform(Action action);
    QString misdirected() const { return misdirected_; }
    void clickMeant(QPoint at, Window meant);
    // A click on the role's window at pointOutsideOthers.
    void clickOutsideOthers(Window role);
    std::optional<QPoint> pointOutsideOthers(Window role);

    std::unique_ptr<xtest::XSession> x_;
    QString misdirected_;
    // Two busy processes per core under LANE_LOAD, each stopped by its id.
    std::vector<std::unique_ptr<QProcess>> busy_;
};

void TestDesktop::initTestCase()
{
    const QString manager = qEnvironmentVariable(
        "LANE_WM", xtest::defaultSetup(xtest::Setup::Kind::X11));
    x_ = std::make_unique<xtest::XSession>(manager);
    QString why;
    if (!x_->start(&why))
        QSKIP(qPrintable(why));
    qInfo("window manager: %s (known: %s); its stacking list %s; input through %s; the screen %s",
          qPrintable(manager), qPrintable(x_->setupRow().known),
          x_->managerListTracksStacking() ? "follows restacks" : "is not used",
          qPrintable(x_->inputPath()),
          x_->screenNotTheCompositors().isEmpty() ? "as shown" : "from X's pictures of the windows");
    if (qEnvironmentVariableIntValue("LANE_LOAD")) {
        // idealThreadCount counts the cores of the process's affinity: a run
        // pinned to a few cores loads those, not the whole machine.
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
            auto& p = busy_.emplace_back(std::make_unique<QProcess>());
            // Gone with the test, should it end before cleanupTestCase.
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            QVERIFY(p->waitForStarted());
        }
        qInfo("every core busy: %d processes on %d cores", int(busy_.size()),
              QThread::idealThreadCount());
    }
}

void TestDesktop::cleanupTestCase()
{
    for (auto& p : busy_) {
        p->kill();
        p->waitForFinished();
    }
    busy_.clear();
}

void TestDesktop::init()
{
    try {
        const xtest::XSession::Watch watch(*x_);
        startCase();
    } catch (const xtest::WindowSystemLost& lost) {
        qWarning("the window system died as the case started (%s): starting the session again",
                 qPrintable(lost.what));
        startAgain();
    }
}

bool TestDesktop::startAgain()
{
    // A new session is the window system's alone, before the program runs:
    // one that does not come up (a sway refusing what the setup needs) is
    // said, as at the start of the run.
    QString why;
    if (!x_->restartSession(&why)) {
        QTest::qSkip(qPrintable(QStringLiteral("the session did not start again: ") + why),
                     __FILE__, __LINE__);
        return false;
    }
    try {
        const xtest::XSession::Watch watch(*x_);
        startCase();
    } catch (const xtest::WindowSystemLost& lost) {
        QTest::qFail(qPrintable(QStringLiteral("the window system died again: ") + lost.what),
                     __FILE__, __LINE__);
    }
    return true;
}

void TestDesktop::startCase()
{
    // A window manager or a display that died since the last case is the
    // window system's failure, not the program's: restarted, as a person
    // would.
    if (const QString lost = x_->windowSystemLoss(true); !lost.isEmpty() || !x_->windowManagerAlive()) {
        qWarning("the window manager (%s) or its display had died since the last case (%s): "
                 "restarting it",
                 qPrintable(x_->windowManager().isEmpty() ? QStringLiteral("none")
                                                          : x_->windowManager()),
                 qPrintable(lost.isEmpty() ? x_->windowManagerEnd() : lost));
        QString why;
        QVERIFY2(x_->restartWindowManager(&why), qPrintable(why));
    }
    // The program's log of presses, which the fast hands read, beside any
    // categories the run itself switches on.
    QString rules = qEnvironmentVariable("QT_LOGGING_RULES");
    if (!rules.isEmpty())
        rules += QLatin1Char(';');
    rules += QStringLiteral("lane.lostclicks.debug=true");
    QVERIFY(x_->launch({QStringLiteral("QT_LOGGING_RULES=") + rules}));
}

void TestDesktop::runWatched(void (TestDesktop::*testCase)())
{
    const auto attempt = [&](int n) -> std::optional<QString> {
        attempt_ = n;
        try {
            const xtest::XSession::Watch watch(*x_);
            (this->*testCase)();
        } catch (const xtest::WindowSystemLost& lost) {
            attempt_ = 0;
            return lost.what;
        }
        attempt_ = 0;
        return std::nullopt;
    };
    const std::optional<QString> lost = attempt(1);
    if (!lost)
        return;
    if (QTest::currentTestFailed()) {
        qWarning("the window system died after the failure above: %s", qPrintable(*lost));
        return;
    }
    qWarning("the window system died under the case (%s): starting the session again and "
             "running the case once more from its start",
             qPrintable(*lost));
    const bool started = startAgain();
    if (!started || QTest::currentTestFailed())
        return;
    if (const std::optional<QString> again = attempt(2))
        QFAIL(qPrintable(QStringLiteral("the window system died again under the case: ") + *again));
}

void TestDesktop::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "the window system held:\n" + x_->describe();
    x_->stopProgram();
    // metacity now and then dies of an X error after a program is killed:
    // known before the next case starts.
    x_->settleWindowManager();
}

// A lamp's colour as a person tells it on the screen: a compositor's shadow
// of a window in front darkens the lamps beside it a little (KWin's took
// 0xFF to 0xF5), so each channel within a quarter of full or of none is
// taken as that; anything else stays as it is.
static QRgb asSeen(QRgb pixel)
{
    QRgb snapped = 0;
    for (int shift : {16, 8, 0}) {
        const int channel = (pixel >> shift) & 0xFF;
        if (channel >= 0xC0)
            snapped |= QRgb(0xFF) << shift;
        else if (channel > 0x40)
            return pixel & 0xFFFFFF;
    }
    return snapped;
}

QList<QRgb> TestDesktop::lamps(Seen seen)
{
    const std::optional<xtest::WindowId> panel = x_->window(Window::Form1);
    if (!panel)
        return {};
    const QPoint corner = x_->clientGeometry(*panel).topLeft();
    const QPoint origin = seen == Seen::OnScreen ? corner : QPoint();
    QList<QRect> covers = inFrontOf(Window::Form1);
    for (QRect& r : covers)
        r.translate(origin - corner);
    const QImage screen =
        seen == Seen::OnScreen ? x_->screenshot() : x_->windowImage(*panel);
    QList<QRgb> colours;
    for (int row = 1; row <= 8; ++row) {
        for (int column = 1; column <= 8; ++column) {
            const QPoint at = origin + oracle::lampCentre(row, column).toPoint();
            const bool hidden = std::any_of(covers.begin(), covers.end(),
                                            [at](const QRect& r) { return r.contains(at); });
            colours.append(hidden ? Hidden
                           : seen == Seen::OnScreen ? asSeen(screen.pixel(at))
                                                     : screen.pixel(at) & 0xFFFFFF);
        }
    }
    return colours;
}

QList<QRect> TestDesktop::inFrontOf(Window role)
{
    QList<QRect> outlines;
    for (Window r : x_->stackingFromTree()) {
        if (r == role)
            break;
        if (const std::optional<xtest::WindowId> w = x_->window(r))
            outlines.append(x_->outline(*w));
    }
    return outlines;
}

QString TestDesktop::front()
{
    return QStringLiteral("%1 (the manager's list: %2)")
        .arg(names(x_->stackingFromTree()), names(x_->stackingFromManager()));
}

bool TestDesktop::stackedAs(const model::Model& m)
{
    return xtest::stackedAsModel(*x_, m, ManagerList::MustAgree);
}

bool TestDesktop::activeIs(Window role)
{
    // Active for the window manager, and where the keys go.
    return x_->waitUntil([&] { return x_->activeWindow() == role && x_->inputFocus() == role; });
}

void TestDesktop::openConsole()
{
    // The signal panel too is placed once it is active: a click before then
    // may land on its frame while the window manager puts it in.
    QVERIFY(activeIs(Window::Form1));
    // mutter 48 under load was seen to make it active a moment before the
    // server had it under that point (the click reached another window,
    // and the pointer entered the panel only after it): clicked once it is.
    const QPoint at = x_->clientGeometry(*x_->window(Window::Form1)).topLeft() + QPoint(20, 20);
    if (x_->roleAt(at) != Window::Form1)
        qInfo("the signal panel is active but not yet under %d,%d", at.x(), at.y());
    QVERIFY(x_->waitUntil([&] { return x_->roleAt(at) == Window::Form1; }));
    QVERIFY(x_->waitUntil([&] { return x_->shownAt(at, Window::Form1); }));
    x_->click(at);
    QVERIFY(x_->waitUntil([&] { return x_->window(Window::Form2).has_value(); }));
    // Once it is active the window manager has placed it: a click on one of
    // its buttons before then may land where it is about to move from.
    QVERIFY2(activeIs(Window::Form2),
             qPrintable(QStringLiteral("%1; active %2, focus %3")
                            .arg(front(), names(x_->activeWindow()), names(x_->inputFocus()))));
    // And, as for the panel above, clicked once the server has it there.
    const QPoint middle = x_->clientGeometry(*x_->window(Window::Form2)).center();
    if (x_->roleAt(middle) != Window::Form2)
        qInfo("the control panel is active but not yet under %d,%d", middle.x(), middle.y());
    QVERIFY(x_->waitUntil([&] { return x_->roleAt(middle) == Window::Form2; }));
}

// A point of the role's window where no other window of the program's, nor
// its frame, could be in front of it, once the server has the window there;
// none if every corner is covered.
std::optional<QPoint> TestDesktop::pointOutsideOthers(Window role)
{
    const std::optional<xtest::WindowId> target = x_->window(role);
    if (!target)
        return std::nullopt;
    const QRect client = x_->clientGeometry(*target);
    const QList<QRect> others = inFrontOf(role);
    const QRect area = client.intersected(x_->workArea());
    for (QPoint at : {area.topLeft() + QPoint(5, 5), area.topRight() + QPoint(-5, 5),
                      area.bottomLeft() + QPoint(5, -5), area.bottomRight() + QPoint(-5, -5)}) {
        const auto covers = [at](const QRect& r) { return r.contains(at); };
        if (std::none_of(others.begin(), others.end(), covers)) {
            // A window just opened may be active before the server has it
            // there (see openConsole).
            if (x_->roleAt(at) != role)
                qInfo("%s is not yet under %d,%d", model::name(role), at.x(), at.y());
            if (!x_->waitUntil([&] { return x_->roleAt(at) == role; }))
                return std::nullopt;
            // And where the screen shows it, as a person clicks.
            if (!x_->waitUntil([&] { return x_->shownAt(at, role); }))
                return std::nullopt;
            return at;
        }
    }
    return std::nullopt;
}

void TestDesktop::clickOutsideOthers(Window role)
{
    const std::optional<QPoint> at = pointOutsideOthers(role);
    QVERIFY2(at, "no corner of the window is uncovered where the server has it");
    clickMeant(*at, role);
}

void TestDesktop::clickMeant(QPoint at, Window meant)
{
    misdirected_.clear();
    if (x_->inputPath() == QLatin1String("XTEST")) {
        x_->click(at);
        return;
    }
    // Through a compositor's input, XWayland gives a press to the window of
    // the surface the compositor has under its pointer: mutter, a moment
    // after mapping the control panel, gave a click on its EXIT, shown on
    // its picture and in X's tree, to the signal panel behind it. A click
    // the program logged on another of its windows is not the row's case.
    x_->clickNow(at);
    const std::optional<Window> took = x_->pressLoggedAt(x_->lastPressTime());
    if (took && *took != meant) {
        misdirected_ = QStringLiteral("the compositor gave the click on %1 at %2,%3 to %4: not this row's case")
                           .arg(QLatin1String(model::name(meant)))
                           .arg(at.x())
                           .arg(at.y())
                           .arg(QLatin1String(model::name(*took)));
        return;
    }
    // mutter under load was also seen to focus the signal panel, the window
    // clicked a moment before, between the press and the release of a click
    // on the control panel: a Qt button that loses the focus while pressed
    // drops its click, as in any Qt program. The program acts on a click
    // only at its release, so a focus moved before then is the compositor's.
    if (const std::optional<Window> took = x_->focusTakenDuringLastClick(meant))
        misdirected_ = QStringLiteral("the compositor gave the focus to %1 during the click on "
                                      "%2, which drops a button's click: not this row's case")
                           .arg(QLatin1String(model::name(*took)),
                                QLatin1String(model::name(meant)));
}

void TestDesktop::perform(Action action)
{
    switch (action) {
    case Action::ClickForm1:
        clickOutsideOthers(Window::Form1);
        return;
    case Action::ClickForm3:
        clickOutsideOthers(Window::Form3);
        return;
    default: {
        const std::optional<xtest::WindowId> console = x_->window(Window::Form2);
        QVERIFY(console);
        const QPoint at = x_->clientGeometry(*console).topLeft() + oracle::centre(action);
        if (x_->roleAt(at) != Window::Form2)
            qInfo("the control panel is not yet under %d,%d", at.x(), at.y());
        QVERIFY(x_->waitUntil([&] { return x_->roleAt(at) == Window::Form2; }));
        // And once the screen shows it there, as a person clicks.
        QVERIFY(x_->waitUntil([&] { return x_->shownAt(at, Window::Form2); }));
        clickMeant(at, Window::Form2);
        return;
    }
    }
}

void TestDesktop::shouldOpenCentredPanelAlone()
{
    RUN_WATCHED(shouldOpenCentredPanelAlone);
    // Once the window manager has made it active it has also placed it.
    QVERIFY(activeIs(Window::Form1));
    const xtest::WindowId panel = *x_->window(Window::Form1);
    QCOMPARE(x_->windows().size(), 1);
    QVERIFY(x_->title(panel).trimmed().isEmpty());
    // Placed once it is active: a window manager that frames it may show it
    // elsewhere for a moment first.
    QVERIFY(activeIs(Window::Form1));
    QCOMPARE(x_->clientGeometry(panel).size(), QSize(650, 643));
    // Centred by the program itself: no window manager need do it. Where
    // the manager put the frame at the client's place, the program asks
    // once more once it sees that, which may come after the activation.
    const QPoint areaCentre = x_->workArea().center();
    const auto centred = [&] {
        return (x_->clientGeometry(panel).center() - areaCentre).manhattanLength() <= 2;
    };
    if (!x_->waitUntil(centred)) {
        const QPoint at = x_->clientGeometry(panel).topLeft();
        QFAIL(qPrintable(QStringLiteral("panel at %1,%2").arg(at.x()).arg(at.y())));
    }
    // A compositing manager fades a new window in: judged once it shows.
    QVERIFY2(x_->waitUntil([&] { return lamps() == QList<QRgb>(64, Black); }),
             qPrintable(QStringLiteral("lamp 1 %1").arg(lamps().value(0), 6, 16)));
    SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS();
}

void TestDesktop::shouldStackAsEachCommandSays_data()
{
    using A = Action;
    const Action open = A::ClickForm1;
    const Action present = A::Cruz;
    const Action back = A::ClickForm3;
    QTest::addColumn<Route>("route");

    QTest::newRow("start-up") << Route{};
    QTest::newRow("click on the signal panel") << Route{open};
    QTest::newRow("click on the signal panel, backdrop loaded")
        << Route{open, present, A::ClickForm1};
    const std::pair<const char*, Action> presentations[] = {
        {"Esq.", A::Esquerda}, {"Dir.", A::Direita}, {"Frente", A::Frente},
        {"Cruz", A::Cruz},     {"Intermitente", A::Intermitente}};
    for (const auto& [name, action] : presentations) {
        QTest::newRow(name) << Route{open, action};
        // The windows are all mapped already: only raises and activations.
        QTest::addRow("%s, backdrop in the back", name) << Route{open, present, back, action};
    }
    QTest::newRow("Apagar tudo") << Route{open, present, back, A::ApagarTudo};
    QTest::newRow("click on the backdrop") << Route{open, present, back};
    QTest::newRow("EXIT") << Route{open, A::Exit};
}

void TestDesktop::shouldStackAsEachCommandSays()
{
    RUN_WATCHED(shouldStackAsEachCommandSays);
    QFETCH(Route, route);
    if (!route.isEmpty())
        SKIP_IF_POINTER_FOUND_UNAIMABLE();
    model::Model m;
    QVERIFY2(stackedAs(m), qPrintable(front()));
    const bool active = activeIs(*m.active());
    // sway 1.10, in a session whose pointer then lands off, was also seen to
    // give no window the focus at start-up: such a session is said, not
    // judged (docs/desktops.md, note 5).
    if (!active || !route.isEmpty())
        SKIP_IF_POINTER_UNAIMABLE(Window::Form1);
    QVERIFY(active);
    for (const Action action : route) {
        PERFORM(action);
        m.apply(action);
        if (m.ended()) {
            QVERIFY(x_->waitForExit(xtest::StateTimeoutMs));
            QCOMPARE(x_->program().exitStatus(), QProcess::NormalExit);
            QCOMPARE(x_->program().exitCode(), 0);
            return;
        }
        if (action == Action::ApagarTudo) {
            // Its effect shows on the lamps; the windows must not have moved.
            const auto allOff = [this](Seen seen) {
                const QList<QRgb> colours = lamps(seen);
                return std::all_of(colours.begin(), colours.end(),
                                   [](QRgb c) { return c == Black || c == Hidden; });
            };
            QVERIFY2(x_->waitUntil([&] { return allOff(Seen::InWindow); }),
                     "the signal panel's window still holds lit lamps");
            // What the window holds is the program's part; a compositing
            // manager under load was seen to keep the screen at an older
            // picture for good, which is its own failure, said but not
            // charged to the program.
            if (!x_->waitUntil([&] { return allOff(Seen::OnScreen); }))
                qWarning().noquote()
                    << "the window manager kept showing lit lamps that the signal panel's "
                       "window no longer holds; the window system held:\n"
                           + x_->describe();
        }
        QVERIFY2(stackedAs(m),
                 qPrintable(QStringLiteral("%1 instead of %2").arg(front(), names(m.stacking()))));
        QVERIFY2(activeIs(*m.active()),
                 qPrintable(QStringLiteral("active %1, focus %2")
                                .arg(names(x_->activeWindow()), names(x_->inputFocus()))));
    }
}

void TestDesktop::shouldFollowFastHands_data()
{
    QTest::addColumn<Haste>("haste");
    QTest::addColumn<Action>("button");
    QTest::addColumn<bool>("backdropNew");
    const std::pair<const char*, Action> presentations[] = {
        {"Esq.", Action::Esquerda}, {"Dir.", Action::Direita}, {"Frente", Action::Frente},
        {"Cruz", Action::Cruz},     {"Intermitente", Action::Intermitente}};
    for (const auto& [name, action] : presentations)
        QTest::addRow("double-click on %s", name) << Haste::DoubleClick << action << true;
    QTest::newRow("double-click on Cruz with no pause")
        << Haste::DoubleClickAtOnce << Action::Cruz << true;
    QTest::newRow("backdrop clicked the moment it first shows")
        << Haste::BackdropAtOnce << Action::Cruz << true;
    QTest::newRow("backdrop clicked the moment it first shows, the pointer moving 2 px")
        << Haste::BackdropAtOnceMoving << Action::Cruz << true;
    // What mutter's and muffin's focus grab does now and then to a click on
    // a window without the focus, done every time: the session takes the
    // master pointer's press and release, and only the physical device's
    // reach the backdrop.
    QTest::newRow("backdrop clicked after a presentation, the click swallowed, the pointer moving 2 px")
        << Haste::BackdropSwallowed << Action::Cruz << true;
    QTest::newRow("signal panel clicked the moment it is active at start-up")
        << Haste::PanelAtStart << Action::Cruz << true;
    QTest::newRow("signal panel clicked the moment a presentation raises it")
        << Haste::PanelAtPresentation << Action::Intermitente << false;
}

void TestDesktop::shouldFollowFastHands()
{
    RUN_WATCHED(shouldFollowFastHands);
    QFETCH(Haste, haste);
    QFETCH(Action, button);
    QFETCH(bool, backdropNew);
    using R = Window;
    // Which window took the last click decides the end: the console's
    // button presents again, the backdrop or the panel call the console.
    // Each fast click is sent where the X tree, held still, has the window
    // meant; where its press went is read afterwards from the program's log
    // of the physical device's presses, the server's own delivery: under
    // KWin's XWayland a press was seen to reach the backdrop while the tree
    // had only KWin's frame of it under the pointer.
    struct Sent {
        std::optional<Window> tree;   // under the pointer at the press
        std::optional<Window> meant;  // the window the row is about, if one
        xtest::PressTime time;
    };
    QList<Sent> sent;
    // The operator's actions before the last click.
    model::Model m;
    const auto record = [&](std::optional<Window> tree, std::optional<Window> meant = std::nullopt) {
        sent.append({tree, meant, x_->lastPressTime()});
        return tree;
    };
    if (haste == Haste::PanelAtStart) {
        QVERIFY(activeIs(R::Form1));  // placed
        // Active may come a moment before the server has it there (see
        // openConsole): clicked the moment it has.
        const QPoint at = quickTarget(*x_, R::Form1);
        QVERIFY(x_->waitUntilFast([&] { return x_->roleAt(at) == R::Form1; }));
        const std::optional<Window> tree = record(x_->clickNow(at), R::Form1);
        SKIP_IF_CLICK_DISTURBED();
        // Checked after the click, which must come the moment the panel is
        // active.
        SKIP_IF_POINTER_UNAIMABLE(R::Form1);
        VERIFY_AIMED(tree, R::Form1);
    } else {
        OPEN_CONSOLE();
        m.apply(Action::ClickForm1);
        if (!backdropNew) {
            PERFORM(button);
            m.apply(button);
            QVERIFY(stackedAs(m));
            PERFORM(Action::ClickForm3);
            m.apply(Action::ClickForm3);
            QVERIFY(stackedAs(m));
            QVERIFY(activeIs(*m.active()));
        }
        const QPoint at = x_->clientGeometry(*x_->window(R::Form2)).topLeft() + oracle::centre(button);
        // The button clicked once the screen shows it (a compositor picks a
        // click's window from its last frame): what is fast is what follows.
        QVERIFY(x_->waitUntil([&] { return x_->shownAt(at, R::Form2); }));
        if (haste == Haste::DoubleClickAtOnce) {
            const std::optional<Window> tree = record(x_->doubleClickNow(at), R::Form2);
            SKIP_IF_CLICK_DISTURBED();
            // Back to back means nothing of the first click's presentation
            // came before the second press: the server's times say whether
            // it did (a loaded machine's presses can be that far apart).
            const QList<xtest::PressTime> presses = x_->pressTimes();
            if (presses.size() == 2) {
                const QStringList between = x_->windowSystemChangesBetween(presses[0], presses[1]);
                if (!between.isEmpty())
                    QSKIP(qPrintable(QStringLiteral("the presses at %1 and %2 were not back to back: "
                                                    "the window manager changed %3 between them")
                                         .arg(presses[0].from)
                                         .arg(presses[1].to)
                                         .arg(between.join(QStringLiteral(", ")))));
            }
            VERIFY_AIMED(tree, R::Form2);
        } else {
            const std::optional<Window> tree = record(x_->clickNow(at), R::Form2);
            SKIP_IF_CLICK_DISTURBED();
            VERIFY_AIMED(tree, R::Form2);
        }
        m.apply(button);
        switch (haste) {
        case Haste::DoubleClick:
            QTest::qSleep(80);  // the operator's pace, not a wait for the program
            record(x_->clickNow(at));
            SKIP_IF_CLICK_DISTURBED();
            break;
        case Haste::BackdropAtOnce:
            QVERIFY(x_->waitUntilFast([&] { return x_->window(R::Form3).has_value(); }));
            record(x_->clickNow(quickTarget(*x_, R::Form3)));
            SKIP_IF_CLICK_DISTURBED();
            break;
        case Haste::PanelAtPresentation: {
            QVERIFY(x_->waitUntilFast([&] { return x_->stackingFromTree().value(0) == *m.active(); }));
            const std::optional<Window> tree = record(x_->clickNow(quickTarget(*x_, R::Form1)), R::Form1);
            SKIP_IF_CLICK_DISTURBED();
            VERIFY_AIMED(tree, R::Form1);
            break;
        }
        case Haste::BackdropAtOnceMoving:
            QVERIFY(x_->waitUntilFast([&] { return x_->window(R::Form3).has_value(); }));
            record(x_->clickNowMoving(quickTarget(*x_, R::Form3), QPoint(2, -1)));
            SKIP_IF_CLICK_DISTURBED();
            break;
        case Haste::BackdropSwallowed: {
            QVERIFY2(stackedAs(m), qPrintable(front()));
            QVERIFY(activeIs(*m.active()));
            const std::optional<Window> tree = record(
                x_->clickNowSwallowed(quickTarget(*x_, R::Form3), QPoint(2, -1)), R::Form3);
            SKIP_IF_CLICK_DISTURBED();
            VERIFY_AIMED(tree, R::Form3);
            break;
        }
        case Haste::DoubleClickAtOnce:
        case Haste::PanelAtStart:
            break;
        }
    }
    std::optional<Window> last;
    for (const Sent& click : sent) {
        last = x_->pressLoggedAt(click.time);
        if (last != click.tree)
            qInfo("the press the X tree had on %s went to %s, as the program logged it",
                  qPrintable(names(click.tree)), qPrintable(names(last)));
        // A click meant for one window that the window system gave another
        // is not the case the row is about.
        if (click.meant && last != click.meant)
            QSKIP(qPrintable(QStringLiteral("the click meant for %1 went to %2: not this row's case")
                                 .arg(names(click.meant), names(last))));
    }
    // The last click does what a click on the window that took it does; where
    // no window of the program's took it, it changes nothing.
    if (last)
        m.apply(*last == R::Form1   ? Action::ClickForm1
                : *last == R::Form2 ? button
                                    : Action::ClickForm3);
    qInfo("the last click went to %s", qPrintable(names(last)));
    QVERIFY2(stackedAs(m),
             qPrintable(QStringLiteral("%1 instead of %2 after a click on %3")
                            .arg(front(), names(m.stacking()), names(last))));
    QVERIFY2(activeIs(*m.active()),
             qPrintable(QStringLiteral("active %1, focus %2")
                            .arg(names(x_->activeWindow()), names(x_->inputFocus()))));
}

// A manager that keeps a click-to-focus press holds the pointer frozen until
// it decides; mutter 48 under load still held one when the next click came,
// on a button of the control panel in front of the signal panel. The
// physical device's press then went to the signal panel, the window the
// frozen pointer was last over, and the pointer's own press, once thawed,
// to the button: the click is the button's, where it was made.
void TestDesktop::shouldTakeAClickWhereItWasMadeWhileThePointerWasFrozen()
{
    RUN_WATCHED(shouldTakeAClickWhereItWasMadeWhileThePointerWasFrozen);
    OPEN_CONSOLE();
    const QPoint cruz = x_->clientGeometry(*x_->window(Window::Form2)).topLeft()
                        + oracle::centre(Action::Cruz);
    const std::optional<QPoint> panel = pointOutsideOthers(Window::Form1);
    QVERIFY(panel);
    QString why;
    if (!x_->clickWhileFrozen(*panel, cruz, &why))
        QSKIP(qPrintable(why + QStringLiteral(": no frozen pointer to click with")));
    const model::Model m = after({Action::ClickForm1, Action::Cruz});
    QVERIFY2(stackedAs(m),
             qPrintable(front() + QStringLiteral(" after Cruz clicked with the pointer frozen")));
    QVERIFY(activeIs(*m.active()));
}

// Alt with button 1 is a window manager's move: on the backdrop after a
// presentation it is the manager's, and the control panel stays behind.
void TestDesktop::shouldLeaveAnAltClickOnTheBackdropToTheManager()
{
    RUN_WATCHED(shouldLeaveAnAltClickOnTheBackdropToTheManager);
    OPEN_CONSOLE();
    PERFORM(Action::Cruz);
    const model::Model m = after({Action::ClickForm1, Action::Cruz});
    QVERIFY2(stackedAs(m), qPrintable(front()));
    QVERIFY(activeIs(*m.active()));
    // Not every manager moves with Alt (mutter's modifier is Super): the
    // session binds Alt with button 1 on the backdrop as such a manager
    // does. One that binds it on its frame takes the press first; one that
    // binds it on the window itself already holds it.
    if (!x_->bindButtonAsManager(*x_->window(Window::Form3), AltModifier))
        qInfo("the window manager holds Alt with button 1 on the backdrop itself");
    x_->clickWithKeyHeld(quickTarget(*x_, Window::Form3), QStringLiteral("Alt_L"));
    // Each answer is a turn of the program's event loop after the one
    // before: by the third, a click it took, the handler and the
    // activations that handler asks for have all gone out, and the probe
    // window the manager maps next comes after them.
    for (int turn = 0; turn < 3; ++turn)
        QVERIFY(x_->programAnswers());
    x_->settleWindowManager();
    // The manager may raise the backdrop for its move; the control panel
    // stays behind both.
    const QList<Window> order = x_->stackingFromTree();
    QVERIFY2(order.size() == 3 && order.last() == Window::Form2,
             qPrintable(QStringLiteral("%1 after an Alt+click on the backdrop").arg(front())));
}

// A manager's stand-in that maps each window late, as on a remote display
// or under a loaded compositor: the windows still come to the front in the
// order of the shows, each once it is mapped, however late that is (mutter
// on a loaded machine took over a second, longer than the program once
// waited before going on with the windows after it).
void TestDesktop::shouldStackInShowOrderUnderAManagerSlowToMap_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("300 ms") << 300;
    QTest::newRow("1.5 s") << 1500;
}

void TestDesktop::shouldStackInShowOrderUnderAManagerSlowToMap()
{
    RUN_WATCHED(shouldStackInShowOrderUnderAManagerSlowToMap);
    QFETCH(int, delayMs);
    START_UNDER_STAND_IN({.mapDelayMs = delayMs});
    QVERIFY(x.launch());
    const auto focusOn = [&x](Window role) {
        return x.waitUntil([&] { return x.inputFocus() == role; });
    };
    QVERIFY(focusOn(Window::Form1));
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form2).has_value(); }));
    const model::Model opened = after({Action::ClickForm1});
    QVERIFY2(xtest::stackedAsModel(x, opened), qPrintable(names(x.stackingFromTree())));
    QVERIFY(focusOn(*opened.active()));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    // Judged once the backdrop is mapped: until then it is in front of
    // nothing, whatever the program did.
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form3).has_value(); }));
    const model::Model m = after({Action::ClickForm1, Action::Cruz});
    QVERIFY2(xtest::stackedAsModel(x, m),
             qPrintable(QStringLiteral("%1 instead of %2")
                            .arg(names(x.stackingFromTree()), names(m.stacking()))));
    QVERIFY2(focusOn(*m.active()), qPrintable(names(x.inputFocus())));
    QCOMPARE(manager.mapsGranted(), 3);
}

// A manager that prevents focus stealing refuses an activation whose time
// is older than what the person last did. Under a stand-in that records
// the times, and maps each window 300 ms late as a loaded manager does: the
// activation at start-up carries a time from after the signal panel's map
// (one from before it, the last the program had seen, would lose to any
// input made meanwhile), and the one after a click that a manager's grab
// kept from the program (delivered by the program itself) a time from
// after that click.
void TestDesktop::shouldActivateWithTheServersFreshTime()
{
    RUN_WATCHED(shouldActivateWithTheServersFreshTime);
    START_UNDER_STAND_IN({.mapDelayMs = 300, .keepsActivations = true});
    // The person's last input a click in a corner of the screen, away from
    // where the signal panel comes: nothing the program sees before its map
    // has a later time.
    x.click(QPoint(1, 1));
    QVERIFY(x.launch());
    const auto activated = [&](std::size_t from, Window role) {
        std::optional<xtest::StandInManager::Activation> found;
        x.waitUntil([&] {
            const auto all = manager.activations();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (x.window(role) == all[i].window)
                    found = all[i];
            }
            return found.has_value();
        });
        return found;
    };
    const std::optional<xtest::WindowId> panel = x.window(Window::Form1);
    QVERIFY(panel);
    const auto atStart = activated(0, Window::Form1);
    QVERIFY2(atStart, "the signal panel was never activated");
    const quint32 mapped = manager.mappedAt(*panel);
    QVERIFY2(atStart->time >= mapped && mapped,
             qPrintable(QStringLiteral("the start-up activation carries time %1, the signal panel "
                                       "was mapped at %2")
                            .arg(atStart->time)
                            .arg(mapped)));

    // The windows as a presentation leaves them, by ordinary clicks.
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(activated(0, Window::Form2));
    QVERIFY(x.waitUntil([&] { return x.inputFocus() == Window::Form2; }));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    const model::Model presented = after({Action::ClickForm1, Action::Cruz});
    QVERIFY(xtest::stackedAsModel(x, presented));
    QVERIFY(x.waitUntil([&] { return x.inputFocus() == presented.active(); }));
    // A click on the backdrop kept from the program as mutter's grab keeps
    // one: only the physical device's press and release reach it.
    const std::size_t before = manager.activations().size();
    const std::optional<Window> tree
        = x.clickNowSwallowed(quickTarget(x, Window::Form3), QPoint(2, -1));
    QCOMPARE(names(tree), names(Window::Form3));
    const auto afterClick = activated(before, Window::Form2);
    QVERIFY2(afterClick, "the control panel was not activated after the kept click");
    const quint32 pressed = x.lastPressTime().from;
    QVERIFY2(afterClick->time >= pressed,
             qPrintable(QStringLiteral("the activation after the kept click carries time %1, "
                                       "the click was pressed at %2")
                            .arg(afterClick->time)
                            .arg(pressed)));
}

// xfwm4 under load was seen to leave the focus on the signal panel clicked
// while the control panel it showed came in front: it had taken the raise
// of the window clicked and the activation of the new one in one go, knowing
// the focus only as the server had last told it. A stand-in does that after
// every map: each window shown must end in front and focused all the same.
// The program asks the activation again only once a gesture: a client that
// gives the focus back to the window clicked again and again keeps it there
// at last.
void TestDesktop::shouldSettleTheFocusUnderAManagerThatKnowsItLate_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::newRow("each window shown ends in front and focused") << false;
    QTest::newRow("a stranger giving the focus back keeps it at last") << true;
}

void TestDesktop::shouldSettleTheFocusUnderAManagerThatKnowsItLate()
{
    RUN_WATCHED(shouldSettleTheFocusUnderAManagerThatKnowsItLate);
    QFETCH(bool, stranger);
    START_UNDER_STAND_IN({.keepsActivations = true, .knowsFocusLate = true});
    QVERIFY(x.launch());
    QString wrong = settledAs(x, model::Model());
    QVERIFY2(wrong.isEmpty(), qPrintable("at start-up: " + wrong));
    // Pressed and released back to back, as xfwm4 passes a click on: the
    // raise of the window clicked goes out after the new window's map.
    QCOMPARE(names(x.clickNow(quickTarget(x, Window::Form1))), names(Window::Form1));
    wrong = settledAs(x, model::after({Action::ClickForm1}));
    QVERIFY2(wrong.isEmpty(), qPrintable("after a click on the signal panel: " + wrong));
    if (!stranger) {
        x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
        wrong = settledAs(x, model::after({Action::ClickForm1, Action::Cruz}));
        QVERIFY2(wrong.isEmpty(), qPrintable("after Cruz: " + wrong));
        // All three mapped: no busy spell, only raises and activations.
        x.click(quickTarget(x, Window::Form3));
        wrong = settledAs(x, model::after({Action::ClickForm1, Action::Cruz, Action::ClickForm3}));
        QVERIFY2(wrong.isEmpty(), qPrintable("after a click on the backdrop: " + wrong));
        return;
    }
    const xtest::WindowId panel = *x.window(Window::Form1);
    const xtest::WindowId console = *x.window(Window::Form2);
    const auto consoleActivations = [&] {
        const auto all = manager.activations();
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& a) { return a.window == console; });
    };
    const auto before = consoleActivations();
    for (int move = 0; move < 10; ++move) {
        const auto asked = consoleActivations();
        x.giveFocus(panel);
        // Each move answered before the next: it held, or the program asked
        // the control panel's activation again.
        QVERIFY(x.waitUntil([&] {
            return x.inputFocus() == Window::Form1 || consoleActivations() > asked;
        }));
    }
    QVERIFY2(x.waitUntil([&] { return x.inputFocus() == Window::Form1; }),
             qPrintable(QStringLiteral("the focus on %1 after the stranger's last move")
                            .arg(names(x.inputFocus()))));
    QVERIFY2(consoleActivations() - before <= 1,
             qPrintable(QStringLiteral("the control panel's activation asked %1 times again")
                            .arg(consoleActivations() - before)));
}

// sway under load was seen to show the backdrop a presentation maps only
// once it had honoured the signal panel's activation, and then to focus the
// backdrop as it showed it, in front of the signal. A stand-in shows every
// new window that way: each step must end as the model has it all the same.
// A task bar giving the focus to the backdrop such a manager showed without
// it (its activation dropped) makes the same sequence: it is never fought.
void TestDesktop::shouldKeepTheSignalInFrontUnderAManagerThatShowsNewWindowsLate_data()
{
    QTest::addColumn<bool>("taskBar");
    QTest::newRow("the manager focusing the backdrop as it shows it") << false;
    QTest::newRow("a task bar focusing the backdrop shown unfocused keeps it") << true;
}

void TestDesktop::shouldKeepTheSignalInFrontUnderAManagerThatShowsNewWindowsLate()
{
    RUN_WATCHED(shouldKeepTheSignalInFrontUnderAManagerThatShowsNewWindowsLate);
    QFETCH(bool, taskBar);
    START_UNDER_STAND_IN({.keepsActivations = true, .showsNewWindowsLate = true});
    QVERIFY(x.launch());
    // Judged once the manager has shown each window the step mapped.
    const auto settled = [&](int shown, const model::Model& m) {
        if (!x.waitUntil([&] { return manager.windowsShown() == shown; }))
            return QStringLiteral("the stand-in showed %1 windows, not %2")
                .arg(manager.windowsShown())
                .arg(shown);
        return settledAs(x, m);
    };
    QString wrong = settled(1, model::Model());
    QVERIFY2(wrong.isEmpty(), qPrintable("at start-up: " + wrong));
    x.click(quickTarget(x, Window::Form1));
    wrong = settled(2, model::after({Action::ClickForm1}));
    QVERIFY2(wrong.isEmpty(), qPrintable("after a click on the signal panel: " + wrong));
    if (taskBar)
        manager.showQuietlyFromNow();
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    wrong = settled(3, model::after({Action::ClickForm1, Action::Cruz}));
    QVERIFY2(wrong.isEmpty(), qPrintable("after Cruz: " + wrong));
    if (taskBar) {
        const xtest::WindowId panel = *x.window(Window::Form1);
        const auto panelActivations = [&] {
            const auto all = manager.activations();
            return std::count_if(all.begin(), all.end(),
                                 [&](const auto& a) { return a.window == panel; });
        };
        const auto before = panelActivations();
        x.activateAsPager(*x.window(Window::Form3));
        QVERIFY(x.waitUntil([&] { return x.inputFocus() == Window::Form3; }));
        // Once the program answers, it has seen that focus and done all it
        // would about it.
        QVERIFY(x.programAnswers());
        QVERIFY2(panelActivations() == before && x.inputFocus() == Window::Form3,
                 qPrintable(QStringLiteral("the signal panel's activation asked %1 times again; "
                                           "focus %2")
                                .arg(panelActivations() - before)
                                .arg(names(x.inputFocus()))));
        return;
    }
    // All three shown: nothing is new to the manager.
    x.click(quickTarget(x, Window::Form3));
    wrong = settled(3, model::after({Action::ClickForm1, Action::Cruz, Action::ClickForm3}));
    QVERIFY2(wrong.isEmpty(), qPrintable("after a click on the backdrop: " + wrong));
    x.clickIn(Window::Form2, oracle::centre(Action::Intermitente));
    wrong = settled(3, model::after({Action::ClickForm1, Action::Cruz, Action::ClickForm3,
                                        Action::Intermitente}));
    QVERIFY2(wrong.isEmpty(), qPrintable("after Intermitente: " + wrong));
}

void TestDesktop::shouldCoverTheScreenWithBackdropWithoutFrame()
{
    RUN_WATCHED(shouldCoverTheScreenWithBackdropWithoutFrame);
    OPEN_CONSOLE();
    PERFORM(Action::Esquerda);
    QVERIFY(x_->waitUntil([&] { return x_->window(Window::Form3).has_value(); }));
    const xtest::WindowId backdrop = *x_->window(Window::Form3);
    // Where nothing reserves part of the screen, the work area is all of it.
    QVERIFY2(x_->waitUntil([&] { return x_->clientGeometry(backdrop) == x_->workArea(); }),
             qPrintable(QStringLiteral("backdrop %1,%2 %3x%4")
                            .arg(x_->clientGeometry(backdrop).x())
                            .arg(x_->clientGeometry(backdrop).y())
                            .arg(x_->clientGeometry(backdrop).width())
                            .arg(x_->clientGeometry(backdrop).height())));
    QVERIFY(!x_->hasFrame(backdrop));
    QVERIFY(x_->title(backdrop).trimmed().isEmpty());
    // Nothing of the console shows through: outside the panel all is black,
    // once a compositing manager's fade-in is over.
    const QRect console = x_->clientGeometry(*x_->window(Window::Form2));
    const QRect area = x_->workArea();
    const QPoint probes[] = {console.center(), area.topLeft() + QPoint(2, 2),
                             area.bottomRight() - QPoint(2, 2)};
    QImage screen;
    const bool black = x_->waitUntil([&] {
        screen = x_->screenshot();
        return std::all_of(std::begin(probes), std::end(probes),
                           [&](QPoint p) { return (screen.pixel(p) & 0xFFFFFF) == Black; });
    });
    QVERIFY2(black, qPrintable(QStringLiteral("console's centre %1, corners %2 %3")
                                   .arg(screen.pixel(probes[0]) & 0xFFFFFF, 6, 16)
                                   .arg(screen.pixel(probes[1]) & 0xFFFFFF, 6, 16)
                                   .arg(screen.pixel(probes[2]) & 0xFFFFFF, 6, 16)));
    SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS();
}

void TestDesktop::shouldEndFromKeyboardOnFirstShowing()
{
    RUN_WATCHED(shouldEndFromKeyboardOnFirstShowing);
    OPEN_CONSOLE();
    QVERIFY(x_->waitUntil([&] { return x_->inputFocus() == Window::Form2; }));
    x_->key(QStringLiteral("space"));
    QVERIFY(x_->waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x_->program().exitCode(), 0);
}

void TestDesktop::shouldActivateFocusedButtonWithReturn()
{
    RUN_WATCHED(shouldActivateFocusedButtonWithReturn);
    OPEN_CONSOLE();
    QVERIFY(x_->waitUntil([&] { return x_->inputFocus() == Window::Form2; }));
    x_->key(QStringLiteral("Tab"));  // from EXIT to Esq.
    x_->key(QStringLiteral("Return"));
    QVERIFY(x_->waitUntil([&] { return x_->window(Window::Form3).has_value(); }));
    QVERIFY(x_->waitUntil([&] { return lamps().value(32) != Black; }));  // lamp 33
    QVERIFY(x_->programRunning());
}

void TestDesktop::shouldShowPictogramPixels()
{
    RUN_WATCHED(shouldShowPictogramPixels);
    OPEN_CONSOLE();
    PERFORM(Action::Cruz);
    const auto cross = [](const QList<QRgb>& seen) {
        for (int k = 1; k <= 64; ++k) {
            if (seen.value(k - 1) != (oracle::lit(oracle::Cruz, k) ? Red : Black))
                return false;
        }
        return true;
    };
    // A busy mutter was seen to show some lamps still on their way up from
    // black once lamp 1 was red: judged once the screen holds it all, and
    // where it never does, the lamp that differs is said.
    QList<QRgb> seen;
    if (!x_->waitUntil([&] { return cross(seen = lamps()); })) {
        for (int k = 1; k <= 64; ++k)
            QCOMPARE(seen.value(k - 1), oracle::lit(oracle::Cruz, k) ? Red : Black);
    }
    SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS();
}

// One picture after another, the control panel called back in between:
// what the later one leaves out of the earlier is put out, in the signal
// panel's window and on the screen.
void TestDesktop::shouldLeaveNoLampOfTheEarlierPicture()
{
    RUN_WATCHED(shouldLeaveNoLampOfTheEarlierPicture);
    OPEN_CONSOLE();
    PERFORM(Action::Cruz);
    model::Model m = after({Action::ClickForm1, Action::Cruz});
    QVERIFY2(stackedAs(m), qPrintable(front()));
    QVERIFY(x_->waitUntil([&] { return lamps(Seen::InWindow).value(0) == Red; }));
    PERFORM(Action::ClickForm3);
    m.apply(Action::ClickForm3);
    QVERIFY2(stackedAs(m), qPrintable(front()));
    QVERIFY(activeIs(*m.active()));
    PERFORM(Action::Frente);
    m.apply(Action::Frente);
    QVERIFY2(stackedAs(m), qPrintable(front()));
    QList<QRgb> arrow;
    for (int k = 1; k <= 64; ++k)
        arrow.append(oracle::lit(oracle::Frente, k) ? Green : Black);
    const auto differences = [&arrow](const QList<QRgb>& seen) {
        QStringList out;
        for (int k = 1; k <= 64 && k <= seen.size(); ++k) {
            if (seen[k - 1] != arrow[k - 1])
                out << QStringLiteral("lamp %1 %2").arg(k).arg(seen[k - 1], 6, 16, QLatin1Char('0'));
        }
        return out.join(QStringLiteral(", "));
    };
    QList<QRgb> seen;
    QVERIFY2(x_->waitUntil([&] { return (seen = lamps(Seen::InWindow)) == arrow; }),
             qPrintable(QStringLiteral("the window holds ") + differences(seen)));
    // A compositing manager shows the window's picture late, not never.
    QVERIFY2(x_->waitUntil([&] { return (seen = lamps(Seen::OnScreen)) == arrow; }),
             qPrintable(QStringLiteral("the screen shows ") + differences(seen)));
    SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS();
}

void TestDesktop::shouldShowBothPhasesWhileWindowsAreRearranged()
{
    RUN_WATCHED(shouldShowBothPhasesWhileWindowsAreRearranged);
    OPEN_CONSOLE();
    PERFORM(Action::Intermitente);
    // The colour of lamp 1 in a complete phase, black for anything else.
    auto phaseOf = [](const QList<QRgb>& colours) {
        if (colours.size() != 64)
            return Black;
        const QRgb block = colours[0];
        const QRgb field = colours[2];
        if (!((block == Red && field == Green) || (block == Green && field == Red)))
            return Black;
        for (int k = 1; k <= 64; ++k) {
            if (colours[k - 1] != Hidden && colours[k - 1] != (oracle::lit(oracle::Xadrez, k) ? block : field))
                return Black;
        }
        return block;
    };
    std::set<QRgb> seen;
    auto sawBoth = [&] {
        seen.insert(phaseOf(lamps()));
        return seen.count(Red) && seen.count(Green);
    };
    QVERIFY(x_->waitUntil(sawBoth));

    // The console comes back in front while the flashing goes on.
    PERFORM(Action::ClickForm3);
    QVERIFY(stackedAs(after({Action::ClickForm1, Action::Intermitente, Action::ClickForm3})));
    seen.clear();
    QVERIFY(x_->waitUntil(sawBoth));
    SKIP_UNLESS_SCREEN_WAS_THE_COMPOSITORS();
}

void TestDesktop::shouldComeUpOnXInWaylandSession()
{
    RUN_WATCHED(shouldComeUpOnXInWaylandSession);
    // A Wayland session that also offers a DISPLAY, with no platform chosen
    // (launch clears QT_QPA_PLATFORM): the compositor named does not exist,
    // so a window can only come up through X.
    QVERIFY(x_->launch({QStringLiteral("WAYLAND_DISPLAY=wayland-test-nonexistent"),
                        QStringLiteral("XDG_SESSION_TYPE=wayland")}));
    QVERIFY(x_->window(Window::Form1));
    QVERIFY(x_->programRunning());
    const QByteArray errors = x_->program().readAllStandardError();
    QVERIFY2(!errors.contains("ayland"), errors.constData());
}

void TestDesktop::shouldBringBackMinimisedWindowWhenShown_data()
{
    QTest::addColumn<Window>("minimised");
    QTest::addColumn<Action>("shownBy");
    QTest::newRow("control panel, shown by a click on the signal panel")
        << Window::Form2 << Action::ClickForm1;
    QTest::newRow("signal panel, shown by Cruz") << Window::Form1 << Action::Cruz;
}

void TestDesktop::shouldBringBackMinimisedWindowWhenShown()
{
    RUN_WATCHED(shouldBringBackMinimisedWindowWhenShown);
    QFETCH(Window, minimised);
    QFETCH(Action, shownBy);
    OPEN_CONSOLE();
    const xtest::WindowId w = *x_->window(minimised);
    // As a person minimises a window once it has come up: the program's own
    // raise and activation of it have gone out (by the third answered ping,
    // as after the Alt+click above) and the manager has handled them. (On two cores with the
    // sanitizers, mutter 43 took an activation that came after the minimise
    // and brought the window straight back.)
    for (int turn = 0; turn < 3; ++turn)
        QVERIFY(x_->programAnswers());
    x_->settleWindowManager();
    const QList<xtest::WindowId> overlaysBefore = x_->overlays();
    x_->iconify(w);
    // A tiling manager (i3, sway) has no minimised state and leaves the
    // request be: once it has handled what came after (a window of the
    // session's own, mapped and managed), a window it minimises has at
    // least begun to go.
    x_->settleWindowManager();
    if (!x_->minimised(w))
        QSKIP(qPrintable(x_->windowManager()
                         + QStringLiteral(" did not minimise the window on the ICCCM request, "
                                          "having handled what came after it: nothing to bring back")));
    // Iconified once unmapped and marked so: metacity unmaps first, and a
    // click before the mark would come to the program before the news.
    QVERIFY(x_->waitUntil([&] { return x_->iconified(w); }));
    // metacity then shows the window shrinking away as an outline in a
    // window of its own, above all others, which takes a click on that
    // outline: a person clicks once it has gone.
    const auto newOverlays = [&] {
        QList<xtest::WindowId> now = x_->overlays();
        now.removeIf([&](xtest::WindowId o) { return overlaysBefore.contains(o); });
        return now;
    };
    if (!newOverlays().isEmpty())
        qInfo("waiting for the window manager's minimise animation to end");
    QVERIFY2(x_->waitUntil([&] { return newOverlays().isEmpty(); }),
             "a window the window manager mapped on the minimise stayed on the screen");
    PERFORM(shownBy);
    QVERIFY2(x_->waitUntil([&] { return !x_->minimised(w); }),
             "the window stayed minimised when shown");
}

// A test of the recovery itself: the window system killed in the middle of
// a case is recovered from, the case run once more on a new session; the
// program's own end is not taken for the window system's.
void TestDesktop::shouldRunACaseAgainWhenTheWindowSystemDiesUnderIt_data()
{
    QTest::addColumn<Blow>("blow");
    QTest::newRow("its X server killed") << Blow::ServerKilled;
    QTest::newRow("its window manager or compositor killed") << Blow::ManagerKilled;
    QTest::newRow("the program killed") << Blow::ProgramKilled;
}

void TestDesktop::shouldRunACaseAgainWhenTheWindowSystemDiesUnderIt()
{
    RUN_WATCHED(shouldRunACaseAgainWhenTheWindowSystemDiesUnderIt);
    QFETCH(Blow, blow);
    if (blow == Blow::ManagerKilled && x_->windowManager().isEmpty())
        QSKIP("no window manager to kill");
    QVERIFY(activeIs(Window::Form1));
    if (attempt_ == 2) {
        QVERIFY2(blow != Blow::ProgramKilled, "the program's end was taken for the window system's");
        // On a new session, from the start.
        QVERIFY(blownPid_ != (blow == Blow::ServerKilled ? x_->serverPid()
                                                         : x_->windowManagerPid()));
        QVERIFY(x_->programRunning());
        return;
    }
    blownPid_ = 0;
    switch (blow) {
    case Blow::ServerKilled:
        blownPid_ = x_->serverPid();
        QCOMPARE(::kill(pid_t(blownPid_), SIGKILL), 0);
        // The program ends with its display: not the program's end.
        x_->waitForExit(xtest::StateTimeoutMs);
        QFAIL("the X server's death was taken for the program's end");
    case Blow::ManagerKilled:
        blownPid_ = x_->windowManagerPid();
        QCOMPARE(::kill(pid_t(blownPid_), SIGKILL), 0);
        x_->waitUntil([&] { return !x_->windowManagerRunning(); });
        QFAIL("the window manager's death was not seen");
    case Blow::ProgramKilled:
        QCOMPARE(::kill(pid_t(x_->program().processId()), SIGKILL), 0);
        QVERIFY(x_->waitForExit(xtest::StateTimeoutMs));
        QCOMPARE(x_->program().exitStatus(), QProcess::CrashExit);
        QCOMPARE(x_->windowSystemLoss(), QString());
        return;
    }
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
