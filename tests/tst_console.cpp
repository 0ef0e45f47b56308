// The control panel, the backdrop and the flashing, driven through the real
// windows as the operator would: each button's steps and the state they
// leave, the phase order across stops, and when the program ends.
#include "oracle.h"
#include "checkerboard.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "matrix.h"
#include "pictograms.h"
#include "startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <algorithm>

using console::Form2;
using console::Form3;
using panel::Form1;

// Qt Test keeps column values in a QVariant, so the pointer-to-member and the pictogram pointer
// must be declared as metatypes at global scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(tk::CommandButton Form2::*)
Q_DECLARE_METATYPE(const panel::Pictograma*)

namespace {

// The forms are fetched anew on each call, since cleanup() discards the program after each test.
// Asking does not load a form: the tests read Loaded() as false through these accessors.
Form1& form1() { return tk::Instance<Form1>(); }
Form2& form2() { return tk::Instance<Form2>(); }
Form3& form3() { return tk::Instance<Form3>(); }

// Looks the form up by name, so the check goes through none of the accessors above. A form that is
// not found and one that is found but unloaded both give false.
bool loaded(const char* name)
{
    const tk::Form* form = tk::detail::find(name);
    return form && form->Loaded();
}

// The event is delivered straight to the form's own widget, at a fixed point near its top left
// corner, so the form's click handling answers. Buttons go through press() instead.
void click(tk::Form& form)
{
    QTest::mouseClick(form.widget(), Qt::LeftButton, {}, QPoint(4, 4));
}

void press(tk::CommandButton& button)
{
    QTest::mouseClick(button.widget(), Qt::LeftButton);
}

enum class Phase { None, GreenField, RedField };

// Reads the two colours from one lamp each, lamp 3 for the field and lamp 1 for the block, then
// requires each lamp to match the oracle's pattern in those colours. One stray lamp gives None, so
// a half-painted tick never passes for a phase.
Phase phase()
{
    const tk::Colour field = form1().LED(3).recordedColour();
    const tk::Colour block = form1().LED(1).recordedColour();
    for (int k = 1; k <= panel::Lamps; ++k) {
        if (form1().LED(k).recordedColour() != (oracle::lit(oracle::Xadrez, k) ? block : field))
            return Phase::None;
    }
    // The loop alone is not enough: on a black panel field and block are both Preto, so each lamp
    // matches and the loop passes. Neither colour pair then fits, and the result is None.
    if (field == panel::Verde && block == panel::Vermelho)
        return Phase::GreenField;
    if (field == panel::Vermelho && block == panel::Verde)
        return Phase::RedField;
    return Phase::None;
}

bool allOff()
{
    for (int k = 1; k <= panel::Lamps; ++k) {
        if (form1().LED(k).recordedColour() != panel::Preto)
            return false;
    }
    return true;
}

// Derives the expected picture from the pictogram's own steps, then compares each lamp: the
// pictogram's colour where a step covers it, Preto elsewhere. A lamp left over from flashing
// therefore fails the check.
bool showsOnly(const panel::Pictograma& p)
{
    // Lamps count from 1, so the vector has one extra element and index 0 stays unused. A step's
    // last lamp must not exceed panel::Lamps, or the write below leaves the vector.
    std::vector<bool> lit(panel::Lamps + 1, false);
    for (const panel::Step& s : p.steps) {
        // Both ends of a step are included: first 3 and last 5 mark lamps 3, 4 and 5. Overlapping
        // steps do no harm, as they set the same flag again.
        for (int k = s.first; k <= s.last; ++k)
            lit[size_t(k)] = true;
    }
    for (int k = 1; k <= panel::Lamps; ++k) {
        if (form1().LED(k).recordedColour() != (lit[size_t(k)] ? p.colour : panel::Preto))
            return false;
    }
    return true;
}

// Every paint a widget gets, with the region it is asked to paint.
class PaintRecorder final : public QObject {
public:
    // The recorder filters events for as long as it lives; Qt drops the filter when the object is
    // destroyed, so a local recorder covers the rest of its scope.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent*>(event)->region());
        // Returning false lets the paint go on to the widget, so recording does not change what is
        // drawn.
        return false;
    }
};

// The windows in the order in which they became active.
class ActivationRecorder final : public QObject {
public:
    // Installed on the application rather than on one window, so that activations of different
    // windows land in a single list in their true order.
    ActivationRecorder() { qApp->installEventFilter(this); }
    QList<QObject*> order;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt passes WindowActivate on to a window's child widgets too, so entries are limited to
        // top-level widgets. The isWidgetType() test must come first, because it is what makes the
        // cast valid.
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow())
            order.append(watched);
        return false;
    }
};

}  // namespace

// Qt Test runs init() before and cleanup() after each test function, and for each data row of it,
// so a test starts from a newly started program and relies on no other test. A slot ending in
// _data supplies the rows for the slot of the same name.
class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldOpenControlPanelWithoutFlashing();
    void shouldLayOutTheControlPanel_data();
    void shouldLayOutTheControlPanel();
    void shouldNameEachWindowByItsFormForTheWindowManager();
    void shouldMoveNoButtonOnResize();
    void shouldFocusExitFirstAndEndFromKeyboard();

    void shouldStopFlashingAndPresentPictogram_data();
    void shouldStopFlashingAndPresentPictogram();
    void shouldReloadClosedPanelForPictogram();
    void shouldClearWithoutShowingAnything();
    void shouldLoadPanelHiddenWhenClearingItClosed();

    void shouldContinueAlternationAcrossStops_data();
    void shouldContinueAlternationAcrossStops();
    void shouldSkipNoPhaseWhenStartedAgain();
    void shouldKeepPhaseAcrossUnloadOfControlPanel();
    void shouldKeepFlashingWhileWindowsAreRearranged();
    void shouldFlashWithTheRealTimer();
    void shouldTickEveryQuarterOfASecond();
    void shouldRepaintATickAsOneRectangle();
    void shouldKeepTheIntervalWhenStartedWhileRunning();
    void shouldLoadPanelHiddenOnTickAfterItWasClosed();

    void shouldCoverTheScreenWithTheBackdrop();
    void shouldBringBackBothWindowsFromBackdrop();
    void shouldBringBackSignalPanelThenControlPanel();
    void shouldLoadBackdropOnceOnly();

    void shouldEndOnExit_data();
    void shouldEndOnExit();
    void shouldEndWhenLastVisibleWindowIsClosed();
    void shouldGoOnAfterPanelIsClosedWhileConsoleIsOpen();
};

void TestConsole::init()
{
    console::Start();
}

void TestConsole::cleanup()
{
    tk::DiscardProgram();
    // Deletions requested with deleteLater() would otherwise wait for an event loop. Sending them
    // now keeps widgets of the finished test from living on into the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestConsole::shouldOpenControlPanelWithoutFlashing()
{
    QVERIFY(form1().Visible());
    QVERIFY(!loaded("Form2"));
    QVERIFY(!loaded("Form3"));
    click(form1());
    QVERIFY(form2().Visible());
    QVERIFY(!form2().Timer1.running());
    // Fase is False before any tick, and one tick makes it True. It records which phase comes
    // next, not whether the flashing runs; the timer tells that.
    QCOMPARE(form2().Fase, tk::False);
    QVERIFY(!loaded("Form3"));
    QVERIFY(allOff());

    click(form1());  // already open: only brought forward, no second load
    QVERIFY(!form2().Timer1.running());
}

void TestConsole::shouldLayOutTheControlPanel_data()
{
    QTest::addColumn<tk::CommandButton Form2::*>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("pixels");
    using A = oracle::Action;
    // Ties each button member to its oracle action. Caption and position are then taken from the
    // oracle, so the expected values do not come from the form under test.
    const std::pair<tk::CommandButton Form2::*, A> buttons[] = {
        {&Form2::Esquerda, A::Esquerda}, {&Form2::Direita, A::Direita},
        {&Form2::Frente, A::Frente},     {&Form2::Cruz, A::Cruz},
        {&Form2::Intermitente, A::Intermitente}, {&Form2::Apagar_tudo, A::ApagarTudo},
        {&Form2::EXIT, A::Exit}};
    for (const auto& [member, action] : buttons) {
        const oracle::Button& b = oracle::button(action);
        QTest::newRow(b.caption) << member << QString::fromUtf8(b.caption)
                                 << oracle::pixels(b.twips).toRect();
    }
}

void TestConsole::shouldNameEachWindowByItsFormForTheWindowManager()
{
    // WM_WINDOW_ROLE on X: what a window manager's rules match.
    form1().Load();
    // Loading without showing is enough: the role has to be set by the time a form is loaded,
    // before its window appears.
    form2().Load();
    form3().Load();
    QCOMPARE(form1().widget()->windowRole(), QStringLiteral("Form1"));
    QCOMPARE(form2().widget()->windowRole(), QStringLiteral("Form2"));
    QCOMPARE(form3().widget()->windowRole(), QStringLiteral("Form3"));
}

void TestConsole::shouldLayOutTheControlPanel()
{
    QFETCH(tk::CommandButton Form2::*, button);
    QFETCH(QString, caption);
    QFETCH(QRect, pixels);
    // The layout is checked on a loaded form that is not shown, so no window manager can alter the
    // size first. Twips become pixels at 15 to one: 1860 / 15 = 124 and 2505 / 15 = 167.
    form2().Load();
    QWidget* w = form2().widget();
    QCOMPARE(w->windowTitle(), QStringLiteral("Leds"));
    QCOMPARE(w->size(), QSize(124, 167));  // 1860 x 2505 twips
    QCOMPARE(w->palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    // The row holds a member pointer, not a button, so it is resolved here against the form of the
    // current program.
    QPushButton* b = (form2().*button).widget();
    QCOMPARE(b->text(), caption);
    QCOMPARE(b->geometry(), pixels);
    QVERIFY(!b->isDefault() && !b->autoDefault());
    QVERIFY(b->isEnabled());
}

void TestConsole::shouldMoveNoButtonOnResize()
{
    form2().Show();
    QWidget* w = form2().widget();
    const QRect exit = form2().EXIT.widget()->geometry();
    w->resize(400, 500);
    // A window system may apply a resize late, hence the waiting comparison. The button is
    // compared only once the new size is in force.
    QTRY_COMPARE(w->size(), QSize(400, 500));
    QCOMPARE(form2().EXIT.widget()->geometry(), exit);
}

void TestConsole::shouldFocusExitFirstAndEndFromKeyboard()
{
    click(form1());
    QWidget* w = form2().widget();
    QCOMPARE(w->focusWidget(), form2().EXIT.widget());
    // The buttons in the oracle's tab order, each found by its caption.
    const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
    // The walk starts at the focused button, already known to be EXIT, so the first action in the
    // oracle's tab order must be Exit for the first comparison to hold.
    QWidget* at = w->focusWidget();
    for (const oracle::Action a : oracle::tabOrder()) {
        const char* caption = oracle::button(a).caption;
        const auto expected = std::find_if(buttons.begin(), buttons.end(), [&](QPushButton* b) {
            return b->text() == QString::fromUtf8(caption);
        });
        // The search result must be checked before it is dereferenced below; a caption missing
        // from the window fails here and is named in the message.
        QVERIFY2(expected != buttons.end(), caption);
        QCOMPARE(at, *expected);
        // Qt's focus chain also links widgets that take no focus. They are skipped, so that the
        // next comparison meets the next widget the Tab key could reach.
        at = at->nextInFocusChain();
        while (at->focusPolicy() == Qt::NoFocus)
            at = at->nextInFocusChain();
    }
    QTest::keyClick(form2().EXIT.widget(), Qt::Key_Space);
    QVERIFY(tk::Ended());
}

void TestConsole::shouldStopFlashingAndPresentPictogram_data()
{
    QTest::addColumn<tk::CommandButton Form2::*>("button");
    QTest::addColumn<const panel::Pictograma*>("pictograma");
    QTest::newRow("Esq.") << &Form2::Esquerda << &panel::Pictograma_Esquerda;
    QTest::newRow("Dir.") << &Form2::Direita << &panel::Pictograma_Direita;
    QTest::newRow("Frente") << &Form2::Frente << &panel::Pictograma_Frente;
    QTest::newRow("Cruz") << &Form2::Cruz << &panel::Pictograma_Cruz;
}

void TestConsole::shouldStopFlashingAndPresentPictogram()
{
    QFETCH(tk::CommandButton Form2::*, button);
    QFETCH(const panel::Pictograma*, pictograma);
    click(form1());
    press(form2().Intermitente);
    // One tick from a fresh start paints the green field, which proves that there was flashing for
    // the button to stop and a full panel to paint over.
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::GreenField);

    press(form2().*button);
    QVERIFY(!form2().Timer1.running());
    QVERIFY(showsOnly(*pictograma));
    QVERIFY(form3().Visible());
    QVERIFY(form1().Visible());
    form2().Timer1.tickNow();  // no late tick paints over the pictogram
    QVERIFY(showsOnly(*pictograma));

    press(form2().*button);  // again: the same picture
    QVERIFY(showsOnly(*pictograma));
}

void TestConsole::shouldReloadClosedPanelForPictogram()
{
    click(form1());
    form1().widget()->close();
    QVERIFY(!form1().Loaded());
    // The control panel is still visible, so closing the signal panel does not end the program.
    QVERIFY(!tk::Ended());
    press(form2().Cruz);
    QVERIFY(form1().Visible());
    QVERIFY(showsOnly(panel::Pictograma_Cruz));
    // Lamp 64 is at its layout position again, so loading rebuilt the lamps' places as well as
    // their colours.
    QCOMPARE(form1().LED(64).rect().left, 8100.0f);
    // Loaded again, it opens centred again, as on its first showing.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed = form1().widget()->geometry();
    // Centres are whole pixels, so halving an odd size can shift them slightly. The sum of both
    // offsets may be 2, for example one pixel across and one down.
    QVERIFY2((placed.center() - area.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("signal panel at %1,%2").arg(placed.x()).arg(placed.y())));
}

void TestConsole::shouldClearWithoutShowingAnything()
{
    click(form1());
    press(form2().Frente);
    click(form3());
    press(form2().Intermitente);
    // The tick lights the panel again, so the black found below comes from Apagar_tudo and not
    // from a panel that was dark already.
    form2().Timer1.tickNow();
    press(form2().Apagar_tudo);
    QVERIFY(!form2().Timer1.running());
    QVERIFY(allOff());
    QVERIFY(form2().Visible());
}

void TestConsole::shouldLoadPanelHiddenWhenClearingItClosed()
{
    click(form1());
    form1().widget()->close();
    // Clearing writes to the lamps of an unloaded form, which loads it but does not show it. The
    // backdrop stays unloaded, unlike after a pictogram button.
    press(form2().Apagar_tudo);
    QVERIFY(form1().Loaded());
    QVERIFY(!form1().Visible());
    QVERIFY(!loaded("Form3"));
    QVERIFY(allOff());
    click(form2());  // nothing of the console's own brings the panel back
    QVERIFY(!form1().Visible());
}

void TestConsole::shouldContinueAlternationAcrossStops_data()
{
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<tk::CommandButton Form2::*>("stop");
    QTest::addColumn<bool>("blackUntilTick");
    QTest::addColumn<int>("phaseAfterRestart");
    // One tick has shown the green field, so red is due even though the clearing blackened the
    // panel. With two ticks green and red have both been shown, and green is due again.
    QTest::newRow("one tick, Apagar tudo: red-field phase next")
        << 1 << &Form2::Apagar_tudo << true << int(Phase::RedField);
    QTest::newRow("two ticks, Cruz: green-field phase next")
        << 2 << &Form2::Cruz << false << int(Phase::GreenField);
}

void TestConsole::shouldContinueAlternationAcrossStops()
{
    QFETCH(int, ticksBefore);
    QFETCH(tk::CommandButton Form2::*, stop);
    QFETCH(bool, blackUntilTick);
    QFETCH(int, phaseAfterRestart);
    click(form1());
    press(form2().Intermitente);
    for (int i = 0; i < ticksBefore; ++i)
        form2().Timer1.tickNow();
    press(form2().*stop);
    click(form3());
    press(form2().Intermitente);
    // Until the first tick the panel keeps what the stop left.
    QVERIFY(blackUntilTick ? allOff() : showsOnly(panel::Pictograma_Cruz));
    form2().Timer1.tickNow();
    // The phase travels through the data table as an int, so the enum needs no metatype of its
    // own.
    QCOMPARE(int(phase()), phaseAfterRestart);
}

void TestConsole::shouldSkipNoPhaseWhenStartedAgain()
{
    click(form1());
    press(form2().Intermitente);
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::GreenField);
    click(form3());
    press(form2().Intermitente);  // while flashing
    QVERIFY(form2().Timer1.running());
    QCOMPARE(phase(), Phase::GreenField);  // no lamp changes at the click
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::RedField);
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::GreenField);
}

void TestConsole::shouldKeepPhaseAcrossUnloadOfControlPanel()
{
    click(form1());
    press(form2().Intermitente);
    form2().Timer1.tickNow();
    // True after the green-field tick means that red comes next. This is the value that must
    // outlive the unloading below.
    QCOMPARE(form2().Fase, tk::True);
    click(form3());
    form2().widget()->close();  // the flashing stops with the window
    QVERIFY(!loaded("Form2"));
    QVERIFY(!tk::Ended());
    QCOMPARE(phase(), Phase::GreenField);  // the last phase stays

    click(form3());  // loads the control panel again: timer off, Fase kept
    QVERIFY(form2().Visible());
    QVERIFY(!form2().Timer1.running());
    QCOMPARE(form2().Fase, tk::True);
    // If loading had reset Fase, the tick after this press would show the green field a second
    // time instead of the red one.
    press(form2().Intermitente);
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::RedField);
}

void TestConsole::shouldKeepFlashingWhileWindowsAreRearranged()
{
    click(form1());
    press(form2().Intermitente);
    // Clicking either window brings windows forward; neither click may stop the timer or use up a
    // phase, so the tick below still gives the first one.
    click(form1());
    click(form3());
    QVERIFY(form2().Timer1.running());
    form2().Timer1.tickNow();
    QCOMPARE(phase(), Phase::GreenField);
}

void TestConsole::shouldFlashWithTheRealTimer()
{
    click(form1());
    press(form2().Intermitente);
    QVERIFY(allOff());
    // The first tick one 250 ms interval after the start, with room for a
    // loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(phase(), Phase::GreenField, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(phase(), Phase::RedField, 2000);
}

void TestConsole::shouldTickEveryQuarterOfASecond()
{
    click(form1());
    press(form2().Intermitente);
    QVERIFY(form2().Timer1.running());
    // What the running timer is set to, not a time measured: a loaded
    // machine delivers ticks late, whatever their interval.
    QCOMPARE(form2().Timer1.interval(), 250);
}

// A tick writes all 64 lamps: they reach the signal panel as one rectangle,
// painted once, not as 64 pieces of a region.
void TestConsole::shouldRepaintATickAsOneRectangle()
{
    click(form1());
    press(form2().Intermitente);
    QWidget* panel = form1().widget();
    // The first paints must be over before recording starts, or they would be counted with the
    // tick's. Hence the wait for exposure and for one paint, then the emptying of the event queue.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QTRY_VERIFY(form1().paintCount() >= 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const PaintRecorder paints(panel);
    form2().Timer1.tickNow();
    QTRY_COMPARE(paints.regions.size(), 1);
    // A further repaint the tick asked for would be among the events now due.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The wait above ends as soon as one paint arrives, so the count is taken again after the
    // queue has been emptied, to catch a second one.
    QCOMPARE(paints.regions.size(), 1);
    const QRegion painted = paints.regions.first();
    QCOMPARE(painted.rectCount(), 1);
    // The local variable panel does not hide the namespace here, because a name before :: is
    // looked up among namespaces and types only.
    for (int k = 1; k <= panel::Lamps; ++k) {
        const tk::Rect r = form1().LED(k).rect();
        // Lamp positions are in twips and the painted region is in pixels. toAlignedRect() rounds
        // outwards, so a lamp from 10.5 to 13.5 must have pixels 10 to 13 painted in full.
        const QRect lamp = QRectF(r.left / tk::TwipsPerPixel, r.top / tk::TwipsPerPixel,
                                  r.width / tk::TwipsPerPixel, r.height / tk::TwipsPerPixel)
                               .toAlignedRect();
        QVERIFY2(painted.contains(lamp), qPrintable(QStringLiteral("lamp %1 left out").arg(k)));
    }
}

void TestConsole::shouldKeepTheIntervalWhenStartedWhileRunning()
{
    click(form1());
    press(form2().Intermitente);
    // Pressed again every 100 ms, well inside the 250 ms interval: a timer
    // that started its interval over on each press would never tick. No
    // speed is judged: the tick is awaited however late it comes.
    QTimer presser;
    presser.setInterval(100);
    // Presses fall at about 100, 200 and 300 ms, so a tick due at 250 ms comes between the second
    // and the third. The presser is local and stops with the test.
    QObject::connect(&presser, &QTimer::timeout, [] { press(form2().Intermitente); });
    presser.start();
    QTRY_COMPARE_WITH_TIMEOUT(phase(), Phase::GreenField, 10000);
}

void TestConsole::shouldLoadPanelHiddenOnTickAfterItWasClosed()
{
    click(form1());
    press(form2().Intermitente);
    form1().widget()->close();
    QVERIFY(!form1().Loaded());
    // The timer belongs to the control panel and goes on without the signal panel. Its tick writes
    // to the lamps, which loads the closed form but leaves it hidden.
    form2().Timer1.tickNow();
    QVERIFY(form1().Loaded());
    QVERIFY(!form1().Visible());
    QCOMPARE(phase(), Phase::GreenField);
    QCOMPARE(form1().LED(1).rect().top, 1000.0f);
}

void TestConsole::shouldCoverTheScreenWithTheBackdrop()
{
    click(form1());
    press(form2().Esquerda);
    QWidget* w = form3().widget();
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::black));
    // The backdrop fills the available area, which leaves out space such as taskbars. The window
    // system may place it late, so the comparison waits.
    QTRY_COMPARE(w->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

void TestConsole::shouldBringBackBothWindowsFromBackdrop()
{
    click(form1());
    press(form2().Direita);
    form1().widget()->close();
    QVERIFY(!form1().Loaded());
    click(form3());
    QVERIFY(form1().Visible());
    // Closing the panel lost the pictogram: the newly loaded form starts with black lamps, and the
    // click on the backdrop does not draw the picture again.
    QVERIFY(allOff());  // loaded again by the show
    QVERIFY(form2().Visible());
}

// The signal panel is brought back first and the control panel after it,
// so that the control panel ends in front.
void TestConsole::shouldBringBackSignalPanelThenControlPanel()
{
    click(form1());
    press(form2().Cruz);
    // The activation that follows the pictogram must have arrived before recording starts, or it
    // could be mistaken for one caused by the click.
    QTRY_COMPARE(QApplication::activeWindow(), form1().widget());
    const ActivationRecorder activations;
    click(form3());
    QTRY_COMPARE(QApplication::activeWindow(), form2().widget());
    const qsizetype panel = activations.order.lastIndexOf(form1().widget());
    QVERIFY2(panel >= 0, "the signal panel was not brought to the front");
    // A window may be activated more than once on the way, so the last entry of each counts: the
    // control panel's must close the list and the signal panel's must lie before it.
    QCOMPARE(activations.order.lastIndexOf(form2().widget()), activations.order.size() - 1);
    QVERIFY(panel < activations.order.size() - 1);
}

void TestConsole::shouldLoadBackdropOnceOnly()
{
    click(form1());
    press(form2().Cruz);
    QWidget* backdrop = form3().widget();
    click(form3());
    press(form2().Frente);
    // The same widget pointer after a second pictogram shows that the backdrop's window was kept
    // and not built again.
    QCOMPARE(form3().widget(), backdrop);
}

void TestConsole::shouldEndOnExit_data()
{
    QTest::addColumn<bool>("panelClosedFirst");
    QTest::newRow("signal panel open") << false;
    QTest::newRow("signal panel closed") << true;
}

void TestConsole::shouldEndOnExit()
{
    QFETCH(bool, panelClosedFirst);
    click(form1());
    press(form2().Intermitente);
    if (panelClosedFirst)
        form1().widget()->close();
    press(form2().EXIT);
    QVERIFY(tk::Ended());
    QVERIFY(!form1().Loaded());
    // While the program runs, a tick loads a closed signal panel. After the end it must not, or
    // the form would come back to life.
    form2().Timer1.tickNow();  // nothing runs after the end
    QVERIFY(!form1().Loaded());
}

void TestConsole::shouldEndWhenLastVisibleWindowIsClosed()
{
    click(form1());
    form1().widget()->close();
    press(form2().Apagar_tudo);  // loads the panel again, hidden
    // Sets up the case in question: a form that is loaded but hidden must not keep the program
    // going once the last visible window closes.
    QVERIFY(form1().Loaded() && !form1().Visible());
    form2().widget()->close();
    QVERIFY(tk::Ended());
}

void TestConsole::shouldGoOnAfterPanelIsClosedWhileConsoleIsOpen()
{
    form1().widget()->close();  // nothing else loaded: the program ends
    QVERIFY(tk::Ended());
    // The ended program has to be discarded before Start() can begin a second one within the same
    // test; init() and cleanup() only act around it.
    tk::DiscardProgram();

    console::Start();
    click(form1());
    // The same close as at the top of the test, but now with the control panel open, so the
    // program goes on until that window closes too.
    form1().widget()->close();
    QVERIFY(!tk::Ended());
    form2().widget()->close();
    QVERIFY(tk::Ended());
}

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConsole)
#include "tst_console.moc"
