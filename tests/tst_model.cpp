// Random sequences of operator actions against the real forms, compared
// with the reference model after every step. Stacking cannot be read under
// the offscreen platform and is left to the run on a real display.
//
// Longer runs: MODEL_SEQUENCES (per row), MODEL_STEPS (per sequence) and
// MODEL_SEED (the first sequence's seed; sequence i uses MODEL_SEED + i).
// A failure prints the seed and the shortest failing sequence found.
#include "model.h"
#include "offscreen.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "startup.h"

#include <QPushButton>
#include <QtTest>

#include <optional>
#include <random>

namespace {

using model::Action;
using model::Model;

// One operator step; variant picks the input for a button (mouse, Space,
// Return, Enter) or the point of a click on a window.
struct Step {
    Action action;
    unsigned variant;
};

using Sequence = std::vector<Step>;

const Qt::Key Keys[] = {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter};
const char* const KeyNames[] = {"Space", "Return", "Enter"};

using oracle::isButton;

QString describe(const Step& step)
{
    QString text = QString::fromLatin1(Model::name(step.action));
    if (isButton(step.action)) {
        const unsigned how = step.variant % 4;
        text += how == 0 ? QStringLiteral(" (mouse)")
                         : QStringLiteral(" (%1)").arg(QLatin1String(KeyNames[how - 1]));
    }
    return text;
}

QString describe(const Sequence& sequence)
{
    QStringList steps;
    for (const Step& s : sequence)
        steps << describe(s);
    return steps.join(QStringLiteral(", "));
}

tk::Form& form(model::Window w)
{
    switch (w) {
    case model::Form1:
        return tk::Instance<panel::Form1>();
    case model::Form2:
        return tk::Instance<console::Form2>();
    default:
        return tk::Instance<console::Form3>();
    }
}

tk::CommandButton& commandButton(Action a)
{
    console::Form2& f = tk::Instance<console::Form2>();
    tk::CommandButton* buttons[]
        = {&f.Esquerda, &f.Direita, &f.Frente, &f.Cruz, &f.Intermitente, &f.Apagar_tudo, &f.EXIT};
    return *buttons[int(a)];
}

// What the operator does: nothing at all on a window that is not on the
// screen, since it cannot be reached.
void perform(const Step& step)
{
    const Action a = step.action;
    if (isButton(a)) {
        if (!form(model::Form2).Visible())
            return;
        QPushButton* b = commandButton(a).widget();
        const unsigned how = step.variant % 4;
        if (how == 0) {
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            b->setFocus(Qt::TabFocusReason);
            QTest::keyClick(b, Keys[how - 1]);
        }
        return;
    }
    switch (a) {
    case Action::ClickForm1:
    case Action::ClickForm2:
    case Action::ClickForm3: {
        tk::Form& f = form(model::Window(int(a) - int(Action::ClickForm1)));
        if (!f.Visible())
            return;
        QWidget* w = f.widget();
        const QPoint at(int(step.variant % unsigned(w->width())),
            int((step.variant / 7) % unsigned(w->height())));
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        return;
    }
    case Action::CloseForm1:
    case Action::CloseForm2: {
        tk::Form& f = form(model::Window(int(a) - int(Action::CloseForm1)));
        if (f.Visible())
            f.widget()->close();
        return;
    }
    case Action::Tick:
        tk::Instance<console::Form2>().Timer1.tickNow();
        return;
    default:
        return;
    }
}

// Between operator actions the event loop delivers what the handlers posted
// (repaints, bringing windows forward, deleting unloaded windows) but no
// timer: ticks are steps of their own.
void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The first difference between the program and the model, if any.
std::optional<QString> difference(const Model& m)
{
    if (tk::Ended() != m.ended())
        return QStringLiteral("ended: program %1, model %2").arg(tk::Ended()).arg(m.ended());
    if (m.ended())
        return std::nullopt;  // the process would be gone
    for (int i = 0; i < model::Windows; ++i) {
        const auto w = model::Window(i);
        tk::Form& f = form(w);
        if (f.Loaded() != m.loaded(w))
            return QStringLiteral("%1 loaded: program %2, model %3")
                .arg(QLatin1String(model::name(w)))
                .arg(f.Loaded())
                .arg(m.loaded(w));
        const bool shown = f.widget() && f.widget()->isVisible();
        if (f.Visible() != m.visible(w) || shown != m.visible(w))
            return QStringLiteral("%1 visible: program %2, model %3")
                .arg(QLatin1String(model::name(w)))
                .arg(f.Visible())
                .arg(m.visible(w));
    }
    console::Form2& f2 = tk::Instance<console::Form2>();
    if (f2.Timer1.running() != m.timerOn())
        return QStringLiteral("Timer1 on: program %1, model %2")
            .arg(f2.Timer1.running())
            .arg(m.timerOn());
    if (f2.Fase != m.fase())
        return QStringLiteral("Fase: program %1, model %2").arg(f2.Fase).arg(m.fase());
    panel::Form1& f1 = tk::Instance<panel::Form1>();
    if (f1.Loaded()) {  // reading a lamp of an unloaded Form1 would load it
        for (int k = 1; k <= model::Lamps; ++k) {
            if (f1.LED(k).recordedColour() != m.lamp(k))
                return QStringLiteral("lamp %1: program %2, model %3")
                    .arg(k)
                    .arg(f1.LED(k).recordedColour(), 6, 16, QLatin1Char('0'))
                    .arg(m.lamp(k), 6, 16, QLatin1Char('0'));
        }
    }
    return std::nullopt;
}

void freshRun()
{
    tk::DiscardProgram();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    console::Start();
    deliverPosted();
}

struct Failure {
    size_t step;  // 0 is the start-up, before any step
    QString what;
};

// Plays the sequence from a fresh start; stops at the first difference or
// at the end of the program. Counts the steps that did something.
std::optional<Failure> play(const Sequence& sequence, int* performed = nullptr)
{
    freshRun();
    Model m;
    if (auto d = difference(m))
        return Failure {0, *d};
    for (size_t i = 0; i < sequence.size(); ++i) {
        if (performed && m.reachable(sequence[i].action))
            ++*performed;
        m.apply(sequence[i].action);
        perform(sequence[i]);
        deliverPosted();
        if (auto d = difference(m))
            return Failure {i + 1, *d};
        if (m.ended())
            break;
    }
    return std::nullopt;
}

// Drops steps, singly and then in runs, for as long as the rest still fails.
Sequence shrink(Sequence failing)
{
    if (auto f = play(failing))
        failing.resize(f->step);
    for (size_t chunk = failing.size() / 2; chunk >= 1; chunk /= 2) {
        bool dropped = true;
        while (dropped) {
            dropped = false;
            for (size_t at = 0; at + chunk <= failing.size(); ++at) {
                Sequence candidate = failing;
                candidate.erase(candidate.begin() + long(at), candidate.begin() + long(at + chunk));
                if (auto f = play(candidate)) {
                    candidate.resize(f->step);
                    failing = candidate;
                    dropped = true;
                    break;
                }
            }
        }
    }
    return failing;
}

Sequence randomSequence(std::uint32_t seed, int steps, const QList<int>& weights)
{
    std::mt19937 random(seed);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    Sequence s;
    for (int i = 0; i < steps; ++i)
        s.push_back({Action(pick(random)), unsigned(random() & 0xFFFFF)});
    return s;
}


using model::fromEnvironment;

}  // namespace

class TestModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void shouldStartAsModelSays();
    void shouldKeepFaseAcrossReloadOfForm2();
    void shouldEndWhenLastVisibleWindowIsClosed();
    void shouldMatchModelAfterEveryStep_data();
    void shouldMatchModelAfterEveryStep();
};

void TestModel::initTestCase()
{
    offscreen::dropRaiseWarnings();
}

void TestModel::cleanup()
{
    tk::DiscardProgram();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestModel::shouldStartAsModelSays()
{
    const auto failure = play({});
    QVERIFY2(!failure, failure ? qPrintable(failure->what) : "");
    const Model m;
    QVERIFY(m.visible(model::Form1) && !m.loaded(model::Form2) && !m.loaded(model::Form3));
    for (int k = 1; k <= model::Lamps; ++k)
        QCOMPARE(m.lamp(k), model::Black);
}

// Fixed paths through the lifecycle that a random run reaches only rarely:
// these pin the model to the tables as much as the program.
void TestModel::shouldKeepFaseAcrossReloadOfForm2()
{
    const Sequence s = {{Action::ClickForm1, 0}, {Action::Intermitente, 0}, {Action::Tick, 0},
        {Action::CloseForm2, 0}, {Action::Tick, 0}, {Action::ClickForm1, 0},
        {Action::Intermitente, 1}, {Action::Tick, 0}};
    Model m;
    for (const Step& step : s)
        m.apply(step.action);
    QCOMPARE(m.fase(), std::int16_t(0));  // flipped twice, never reset by a reload
    QVERIFY(m.timerOn());
    QCOMPARE(m.lamp(1), model::Green);  // Fase 0: Xadrez green
    QCOMPARE(m.lamp(3), model::Red);
    const auto failure = play(s);
    QVERIFY2(!failure, failure ? qPrintable(failure->what) : "");
}

void TestModel::shouldEndWhenLastVisibleWindowIsClosed()
{
    // Form1 closed, a tick reloads it hidden; closing Form2 leaves nothing
    // on the screen.
    const Sequence s = {{Action::ClickForm1, 0}, {Action::Intermitente, 0}, {Action::CloseForm1, 0},
        {Action::Tick, 0}, {Action::CloseForm2, 0}};
    Model m;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        m.apply(s[i].action);
    QVERIFY(m.loaded(model::Form1) && !m.visible(model::Form1));
    QVERIFY(m.visible(model::Form3));  // the backdrop is still up
    m.apply(Action::CloseForm2);
    QVERIFY(!m.ended());
    const auto failure = play(s);
    QVERIFY2(!failure, failure ? qPrintable(failure->what) : "");

    const Sequence alone = {{Action::ClickForm1, 0}, {Action::Tick, 0}, {Action::CloseForm1, 0},
        {Action::ApagarTudo, 0}, {Action::CloseForm2, 0}};
    Model m2;
    for (const Step& step : alone)
        m2.apply(step.action);
    QVERIFY(m2.ended());  // Form1 still loaded, hidden
    const auto failure2 = play(alone);
    QVERIFY2(!failure2, failure2 ? qPrintable(failure2->what) : "");
}

void TestModel::shouldMatchModelAfterEveryStep_data()
{
    using A = Action;
    using oracle::Pictograms;
    using oracle::Weights;
    QTest::addColumn<std::uint32_t>("seed");
    QTest::addColumn<QList<int>>("weights");
    QTest::newRow("every action alike") << std::uint32_t(1'000'000) << Weights().setAll(1).list();
    QTest::newRow("long runs, endings rare")
        << std::uint32_t(2'000'000)
        << Weights().set(Pictograms, 4).set(A::Intermitente, 6).set(A::ApagarTudo, 4)
               .set({A::ClickForm1, A::ClickForm3}, 6).set(A::ClickForm2, 2)
               .set({A::CloseForm1, A::CloseForm2}, 1).set(A::Tick, 10).list();
    QTest::newRow("windows closed and reloaded")
        << std::uint32_t(3'000'000)
        << Weights().set(Pictograms, 2).set(A::Intermitente, 4).set(A::ApagarTudo, 3)
               .set(A::ClickForm1, 6).set(A::ClickForm2, 1).set(A::ClickForm3, 4)
               .set(A::CloseForm1, 5).set(A::CloseForm2, 4).set(A::Tick, 6).list();
    QTest::newRow("flashing while rearranged")
        << std::uint32_t(4'000'000)
        << Weights().set({A::Esquerda, A::Cruz}, 1).set(A::Intermitente, 8).set(A::ApagarTudo, 2)
               .set({A::ClickForm1, A::ClickForm3}, 6).set(A::ClickForm2, 2)
               .set({A::CloseForm1, A::CloseForm2}, 1).set(A::Tick, 20).list();
}

void TestModel::shouldMatchModelAfterEveryStep()
{
    QFETCH(std::uint32_t, seed);
    QFETCH(QList<int>, weights);
    QCOMPARE(weights.size(), model::ActionCount);
    const int sequences = fromEnvironment("MODEL_SEQUENCES", 1000);
    const int steps = fromEnvironment("MODEL_STEPS", 60);
    seed = std::uint32_t(fromEnvironment("MODEL_SEED", int(seed)));

    QElapsedTimer clock;
    clock.start();
    int performed = 0;
    for (int i = 0; i < sequences; ++i) {
        const std::uint32_t s = seed + std::uint32_t(i);
        const Sequence sequence = randomSequence(s, steps, weights);
        if (auto failure = play(sequence, &performed)) {
            const Sequence shortest = shrink(sequence);
            const auto again = play(shortest);
            qWarning().noquote() << "seed" << s << "failed at step" << failure->step << ":"
                                 << failure->what;
            qWarning().noquote() << "shortest failing sequence (" << shortest.size()
                                 << "steps):" << describe(shortest);
            if (again)
                qWarning().noquote() << "  which fails with:" << again->what;
            qWarning().noquote() << QStringLiteral("replay: MODEL_SEED=%1 MODEL_SEQUENCES=1 "
                                                   "MODEL_STEPS=%2 tst_model "
                                                   "'shouldMatchModelAfterEveryStep:%3'")
                                        .arg(s)
                                        .arg(steps)
                                        .arg(QLatin1String(QTest::currentDataTag()));
            QFAIL("the program differs from the model");
        }
    }
    qInfo().noquote() << QStringLiteral("%1 sequences from seed %2: %3 steps performed "
                                        "(%4 a sequence), compared after each; %5 ms")
                             .arg(sequences)
                             .arg(seed)
                             .arg(performed)
                             .arg(double(performed) / std::max(sequences, 1), 0, 'f', 1)
                             .arg(clock.elapsed());
}

QTEST_MAIN(TestModel)
#include "tst_model.moc"
