// The program as a separate process on a private X display, under what an
// operator and a window system can do to it: random actions whose stacking
// (read from the window manager) must match the reference model, a storm of
// input anywhere on the screen, the X server dying under it, and no display
// at all.
//
// DISPLAY_SEQUENCES and DISPLAY_STEPS lengthen the model run, MODEL_SEED
// picks its first seed; STORM_SECONDS the storm.
#include "model.h"
#include "xsession.h"

#include <QtTest>

#include <csignal>
#include <optional>
#include <random>
#include <sys/types.h>

using model::Action;
using model::Model;
using xtest::Role;

namespace {

// The buttons' centres in the control panel's client area, in pixels, in
// the order of model::Action.
const QPoint ButtonCentre[]
    = {{32, 20}, {88, 20}, {32, 52}, {88, 52}, {60, 84}, {60, 112}, {60, 144}};
// The keyboard focus moves in this order, starting on EXIT.
const Action TabOrder[] = {Action::Exit, Action::Esquerda, Action::Direita, Action::Frente,
    Action::ApagarTudo, Action::Cruz, Action::Intermitente};
// Bare background of the control panel, outside every button.
const QPoint ConsoleBackground[] = {{3, 3}, {120, 3}, {3, 100}, {120, 100}, {60, 164}};
const char* const ActivationKeys[] = {"space", "Return", "KP_Enter"};

Role roleOf(model::Window w)
{
    switch (w) {
    case model::Form1:
        return Role::Panel;
    case model::Form2:
        return Role::Console;
    default:
        return Role::Backdrop;
    }
}

QString names(const QList<Role>& roles)
{
    QStringList out;
    for (Role r : roles)
        out << QString::fromLatin1(xtest::roleName(r));
    return out.isEmpty() ? QStringLiteral("(none)") : out.join(QLatin1Char(' '));
}

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

int tabPosition(Action a)
{
    for (int i = 0; i < 7; ++i) {
        if (TabOrder[i] == a)
            return i;
    }
    return 0;
}

QStringList nonEmptyLines(const QByteArray& text)
{
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

}  // namespace

class TestReliability : public QObject {
    Q_OBJECT

private slots:
    void shouldReportMissingDisplay();
    void shouldActivateFocusedButtonWithEveryKey_data();
    void shouldActivateFocusedButtonWithEveryKey();
    void shouldStackAsModelSaysUnderRandomActions_data();
    void shouldStackAsModelSaysUnderRandomActions();
    void shouldSurviveInputStormAndStillEnd();
    void shouldExitAtOnceWhenDisplayDies();

private:
    bool startSession(xtest::XSession& x);
    // The window on top at a point of the screen, by the real stacking.
    std::optional<Role> topAt(xtest::XSession& x, QPoint onScreen);
    QRect outline(xtest::XSession& x, Role role);
    bool clickIfOnTop(xtest::XSession& x, Role role, QPoint inClient);
    bool reachExit(xtest::XSession& x);
};

bool TestReliability::startSession(xtest::XSession& x)
{
    QString why;
    if (!x.start(&why)) {
        qWarning("no X session: %s", qPrintable(why));
        return false;
    }
    return true;
}

QRect TestReliability::outline(xtest::XSession& x, Role role)
{
    const std::optional<xtest::WindowId> w = x.window(role);
    if (!w)
        return {};
    const QRect client = x.clientGeometry(*w);
    // The window manager's frame: the title bar above, thin borders around.
    return x.hasFrame(*w) ? client.adjusted(-8, -32, 8, 8) : client;
}

std::optional<Role> TestReliability::topAt(xtest::XSession& x, QPoint onScreen)
{
    for (Role r : x.stackingFromManager()) {
        if (outline(x, r).contains(onScreen))
            return r;
    }
    return std::nullopt;
}

bool TestReliability::clickIfOnTop(xtest::XSession& x, Role role, QPoint inClient)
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

void TestReliability::shouldReportMissingDisplay()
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

void TestReliability::shouldActivateFocusedButtonWithEveryKey_data()
{
    // As the X server delivers them: the keypad's Enter comes with the
    // keypad modifier.
    QTest::addColumn<QString>("keysym");
    QTest::newRow("space") << QStringLiteral("space");
    QTest::newRow("return") << QStringLiteral("Return");
    QTest::newRow("keypad enter") << QStringLiteral("KP_Enter");
}

void TestReliability::shouldActivateFocusedButtonWithEveryKey()
{
    QFETCH(QString, keysym);
    xtest::XSession x;
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    x.clickIn(Role::Panel, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.inputFocus() == Role::Console; }));
    x.key(keysym);  // the focus starts on EXIT
    QVERIFY2(x.waitForExit(5000), "the focused EXIT did not end the program");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
}

void TestReliability::shouldStackAsModelSaysUnderRandomActions_data()
{
    // Weights in the order of model::Action; no tick, the timer runs by
    // itself here.
    QTest::addColumn<std::uint32_t>("seed");
    QTest::addColumn<QList<int>>("weights");
    QTest::newRow("every action alike")
        << std::uint32_t(5'000'000) << QList<int> {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    QTest::newRow("rearranging, endings rare")
        << std::uint32_t(6'000'000) << QList<int> {3, 3, 3, 3, 3, 3, 0, 5, 2, 5, 1, 1, 0};
}

void TestReliability::shouldStackAsModelSaysUnderRandomActions()
{
    QFETCH(std::uint32_t, seed);
    QFETCH(QList<int>, weights);
    xtest::XSession x;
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
                    acted = clickIfOnTop(x, Role::Console, ButtonCentre[int(a)]);
                    how = QStringLiteral(" (mouse)");
                    if (acted)
                        focus = tabPosition(a);
                } else {
                    // Activate the panel on its bare background, Tab to the
                    // button, press it.
                    acted = clickIfOnTop(x, Role::Console, ConsoleBackground[variant % 5]);
                    if (acted) {
                        if (!x.waitUntil([&] { return x.inputFocus() == Role::Console; })) {
                            replay();
                            QFAIL(qPrintable(QStringLiteral("the control panel took no focus")));
                        }
                        for (int t = focus; t != tabPosition(a); t = (t + 1) % 7)
                            x.key(QStringLiteral("Tab"));
                        focus = tabPosition(a);
                        const char* key = ActivationKeys[(variant / 2) % 3];
                        x.key(QString::fromLatin1(key));
                        how = QStringLiteral(" (%1)").arg(QLatin1String(key));
                    }
                }
            } else if (a == Action::CloseForm1 || a == Action::CloseForm2) {
                x.closeThroughFrame(a == Action::CloseForm1 ? Role::Panel : Role::Console);
                acted = true;
            } else if (a == Action::ClickForm2) {
                acted = clickIfOnTop(x, Role::Console, ConsoleBackground[variant % 5]);
            } else {
                const Role r = a == Action::ClickForm1 ? Role::Panel : Role::Backdrop;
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
                if (!x.waitForExit(5000)) {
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
            QList<Role> expected;
            for (model::Window w : m.stacking())
                expected << roleOf(w);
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

bool TestReliability::reachExit(xtest::XSession& x)
{
    const QString pid = QString::number(x.program().processId());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    auto xdotool = [&env](const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), arguments);
        p.waitForFinished(3000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    };
    // An xdotool of the storm cut short under load may have left a modifier
    // or a button down: Alt held turns every later click into the window
    // manager's move, which the program never sees.
    xdotool({QStringLiteral("keyup"), QStringLiteral("Alt_L"), QStringLiteral("Alt_R"),
             QStringLiteral("Shift_L"), QStringLiteral("Shift_R"), QStringLiteral("Control_L"),
             QStringLiteral("Control_R"), QStringLiteral("Super_L")});
    for (const char* button : {"1", "2", "3"})
        xdotool({QStringLiteral("mouseup"), QString::fromLatin1(button)});
    QString found;
    for (int tries = 0; tries < 20 && x.programRunning(); ++tries) {
        // Iconified or shaded by stray clicks on a frame, a window comes
        // back when activated, as from a task bar.
        found = xdotool({QStringLiteral("search"), QStringLiteral("--pid"), pid});
        for (const QString& id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            xdotool({QStringLiteral("windowactivate"), id});
        x.waitUntil([] { return false; }, 200);
        if (clickIfOnTop(x, Role::Console, ButtonCentre[int(Action::Exit)])) {
            if (x.waitForExit(3000))
                break;
            continue;
        }
        // Bring the control panel forward the operator's way.
        if (!clickIfOnTop(x, Role::Panel, QPoint(20, 20))) {
            const QRect backdrop = outline(x, Role::Backdrop);
            for (QPoint p : {QPoint(3, 3), QPoint(backdrop.width() - 3, backdrop.height() - 3),
                     QPoint(3, backdrop.height() - 3)}) {
                if (clickIfOnTop(x, Role::Backdrop, p))
                    break;
            }
        }
        x.waitUntil([] { return false; }, 300);
    }
    if (x.programRunning()) {
        QStringList seen;
        for (xtest::WindowId w : x.windows()) {
            const QRect g = x.clientGeometry(w);
            seen << QStringLiteral("%1 \"%2\" %3x%4+%5+%6")
                        .arg(w)
                        .arg(x.title(w))
                        .arg(g.width())
                        .arg(g.height())
                        .arg(g.x())
                        .arg(g.y());
        }
        qWarning().noquote() << "still running; windows on screen:"
                             << seen.join(QStringLiteral(", "))
                             << "front to back:" << names(x.stackingFromManager())
                             << "windows of the process:" << found;
    }
    return !x.programRunning();
}

void TestReliability::shouldSurviveInputStormAndStillEnd()
{
    xtest::XSession x;
    if (!startSession(x))
        QSKIP("no X session");
    const int seconds = fromEnvironment("STORM_SECONDS", 15);
    std::mt19937 random(fromEnvironment("MODEL_SEED", 7'000'000));
    const QSize screen = x.screenSize();
    const char* const keys[]
        = {"Tab", "shift+Tab", "space", "Return", "KP_Enter", "Escape", "a", "Up", "alt+F4"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());

    QVERIFY(x.launch());
    x.clickIn(Role::Panel, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.window(Role::Console).has_value(); }));
    x.clickIn(Role::Console, ButtonCentre[int(Action::Intermitente)]);  // flashing throughout

    qint64 clicks = 0;
    qint64 keyPresses = 0;
    qint64 closes = 0;
    int ends = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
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
        xdotool.waitForFinished(5000);
        if (random() % 8 == 0) {
            x.closeThroughFrame(random() % 2 ? Role::Panel : Role::Console);
            ++closes;
        }
        // Let the program and the window manager catch up a little.
        x.waitUntil([] { return false; }, 20);
    }
    const qint64 elapsed = clock.elapsed();
    qInfo().noquote() << QStringLiteral("storm of %1 ms: %2 events (%3 clicks, %4 keys, %5 frame "
                                        "closes), %6 normal ends and restarts")
                             .arg(elapsed)
                             .arg(clicks + keyPresses + closes)
                             .arg(clicks)
                             .arg(keyPresses)
                             .arg(closes)
                             .arg(ends);

    if (!x.programRunning()) {
        QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(x.program().exitCode(), 0);
        return;
    }
    QVERIFY2(reachExit(x), "EXIT did not end the program after the storm");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
}

void TestReliability::shouldExitAtOnceWhenDisplayDies()
{
    xtest::XSession x;
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    x.clickIn(Role::Panel, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.window(Role::Console).has_value(); }));
    x.clickIn(Role::Console, ButtonCentre[int(Action::Intermitente)]);
    QVERIFY(x.waitUntil([&] { return x.window(Role::Backdrop).has_value(); }));
    x.program().readAllStandardError();  // only what comes after the death counts

    const qint64 pid = x.program().processId();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(x.serverPid()), SIGKILL), 0);
    QVERIFY2(x.waitForExit(10000), "the program outlived its display");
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

QTEST_GUILESS_MAIN(TestReliability)
#include "tst_reliability.moc"
