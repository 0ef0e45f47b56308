// The program as a separate process on a private X display, under an
// operator's input: every key that activates the focused button, random
// actions whose stacking (read from the window manager) must match the
// reference model, and a storm of input anywhere on the screen.
//
// DISPLAY_SEQUENCES and DISPLAY_STEPS lengthen the model run, MODEL_SEED
// picks its first seed; STORM_BATCHES the storm (of 40 events each).
#include "model.h"
#include "oracle.h"
#include "programrun.h"
#include "xsession.h"

#include <QtTest>

#include <algorithm>
#include <optional>
#include <random>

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

}  // namespace

class TestOperatorInput : public QObject {
    Q_OBJECT

private slots:
    void shouldActivateFocusedButtonWithEveryKey_data();
    void shouldActivateFocusedButtonWithEveryKey();
    void shouldStackAsModelSaysUnderRandomActions_data();
    void shouldStackAsModelSaysUnderRandomActions();
    void shouldSurviveInputStormAndStillEnd();

private:
    // The window on top at a point of the screen, by the real stacking.
    std::optional<Window> topAt(xtest::XSession& x, QPoint onScreen);
    QRect outline(xtest::XSession& x, Window role);
    bool clickIfOnTop(xtest::XSession& x, Window role, QPoint inClient);
    // After the storm: the input given back, by restarting a wedged window
    // manager if need be, then EXIT reached the operator's way.
    bool recoverInput(xtest::XSession& x);
    bool reachExit(xtest::XSession& x);
};

QRect TestOperatorInput::outline(xtest::XSession& x, Window role)
{
    const std::optional<xtest::WindowId> w = x.window(role);
    if (!w)
        return {};
    return x.outline(*w);
}

std::optional<Window> TestOperatorInput::topAt(xtest::XSession& x, QPoint onScreen)
{
    for (Window r : x.stackingFromManager()) {
        if (outline(x, r).contains(onScreen))
            return r;
    }
    return std::nullopt;
}

bool TestOperatorInput::clickIfOnTop(xtest::XSession& x, Window role, QPoint inClient)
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

void TestOperatorInput::shouldActivateFocusedButtonWithEveryKey_data()
{
    // As the X server delivers them: the keypad's Enter comes with the
    // keypad modifier.
    QTest::addColumn<QString>("keysym");
    QTest::newRow("space") << QStringLiteral("space");
    QTest::newRow("return") << QStringLiteral("Return");
    QTest::newRow("keypad enter") << QStringLiteral("KP_Enter");
}

void TestOperatorInput::shouldActivateFocusedButtonWithEveryKey()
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

void TestOperatorInput::shouldStackAsModelSaysUnderRandomActions_data()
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

void TestOperatorInput::shouldStackAsModelSaysUnderRandomActions()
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

bool TestOperatorInput::recoverInput(xtest::XSession& x)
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

bool TestOperatorInput::reachExit(xtest::XSession& x)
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

void TestOperatorInput::shouldSurviveInputStormAndStillEnd()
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

QTEST_GUILESS_MAIN(TestOperatorInput)
#include "tst_operatorinput.moc"
