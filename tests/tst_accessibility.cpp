// What assistive technology sees of the program, read through QAccessible
// as a screen reader would: the names and descriptions of the windows and
// buttons, the 64 lamps with their colour as a word, the picture the panel
// says it shows, the windows' click from the keyboard and as their action,
// and the keyboard path through the control panel. What is told to a client
// on the bus, and when, is tst_atspi's.
#include "checkerboard.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "matrix.h"
#include "pictograms.h"
#include "startup.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QtTest>

#include <map>
#include <set>

using console::Form2;
using console::Form3;
using panel::Form1;

// Lets QTest::addColumn and QFETCH carry these pointer types in a data table. The declarations
// must stand at global scope, before the tests that use them.
Q_DECLARE_METATYPE(const panel::Pictograma*)
Q_DECLARE_METATYPE(tk::CommandButton Form2::*)

namespace {

// The three accessors ask tk::Instance at each use, so the tests hold no reference to a form from
// one row to the next.
Form1& form1() { return tk::Instance<Form1>(); }
Form2& form2() { return tk::Instance<Form2>(); }
Form3& form3() { return tk::Instance<Form3>(); }

// The data tables carry form names because Qt Test builds them before init() has run for a row. A
// name that is neither Form1 nor Form2 yields Form3, so a misspelt row would test the backdrop.
tk::Form& formNamed(const QString& name)
{
    if (name == QLatin1String(Form1::Name))
        return form1();
    if (name == QLatin1String(Form2::Name))
        return form2();
    return form3();
}


// Shows the form and returns its interface once the window is exposed, or null if that times out,
// which is why callers verify the pointer first. QAccessible owns the interface; a test must not
// delete it, nor use it after the window has gone.
QAccessibleInterface* accessible(tk::Form& form)
{
    form.Show();
    if (!QTest::qWaitForWindowExposed(form.widget()))
        return nullptr;
    return QAccessible::queryAccessibleInterface(form.widget());
}

// The lamps among a window's accessible children, by lamp index 1..64.
std::vector<QAccessibleInterface*> lampsOf(QAccessibleInterface* window)
{
    // Lamp k sits at index k - 1, provided the window lists its lamps in index order. Children
    // with another role are passed over, so these positions need not equal the window's own child
    // indices.
    std::vector<QAccessibleInterface*> lamps;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        if (child && child->role() == QAccessible::Graphic)
            lamps.push_back(child);
    }
    return lamps;
}

// Written out here rather than taken from the program, so that a wrong
// word in the program shows.
QString expectedWord(tk::Colour colour)
{
    static const std::map<tk::Colour, QString> words{
        {panel::Preto, QStringLiteral("apagado")},
        {panel::Vermelho, QStringLiteral("vermelho")},
        {panel::Verde, QStringLiteral("verde")},
        {panel::Amarelo, QStringLiteral("amarelo")},
    };
    const auto it = words.find(colour);
    // A colour outside the table gives an empty string, so a lamp that speaks any word for it
    // fails the comparison.
    return it == words.end() ? QString() : it->second;
}

}  // namespace

// Qt Test runs each private slot as a test, once for each row of the _data slot of the same name,
// with init() before and cleanup() after every row. Each row therefore starts from newly defined
// forms and must show the windows it needs itself.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldNameAndDescribeEveryWindow_data();
    void shouldNameAndDescribeEveryWindow();
    void shouldClickWindowFromKeyboardAndAsItsAction_data();
    void shouldClickWindowFromKeyboardAndAsItsAction();
    void shouldSayWhatThePanelShows_data();
    void shouldSayWhatThePanelShows();
    void shouldDescribeEveryButton();
    void shouldReachEveryButtonWithTab();

    void shouldSpeakLampColoursFromLampState_data();
    void shouldSpeakLampColoursFromLampState();
    void shouldSpeakAColourWithNoNameAsItsNumber();
    void shouldNameLampsByRowAndColumnAtTheirPlace();
    void shouldDropLampsWithTheirWindow();
};

void TestAccessibility::init()
{
    console::DefineForms();
}

void TestAccessibility::cleanup()
{
    tk::DiscardProgram();
    // Deferred deletions normally wait for the event loop, which need not turn between two rows.
    // Delivering them here makes widgets due for deletion go before the next row's forms are
    // defined.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Form2 is the row with no click of its own: its buttons do the work, so neither the hint nor the
// press action may appear there.
void TestAccessibility::shouldNameAndDescribeEveryWindow_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("clickable");  // its click does something
    QTest::newRow("signal panel, untitled") << QStringLiteral("Form1") << true;
    QTest::newRow("control panel") << QStringLiteral("Form2") << false;
    QTest::newRow("backdrop, untitled") << QStringLiteral("Form3") << true;
}

void TestAccessibility::shouldNameAndDescribeEveryWindow()
{
    QFETCH(QString, form);
    QFETCH(bool, clickable);
    QAccessibleInterface* window = accessible(formNamed(form));
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    const QString name = window->text(QAccessible::Name).trimmed();
    // The internal name is no name for a person.
    QVERIFY2(!name.isEmpty() && name != form, qPrintable(name));
    // The hint in the description and the press action are both compared with the clickable flag,
    // so the two cannot drift apart without a failure.
    const QString description = window->text(QAccessible::Description);
    QVERIFY(!description.trimmed().isEmpty());
    // A click that does something can be made from the keyboard, and the
    // description says so; a window whose click does nothing offers none.
    QCOMPARE(description.contains(QLatin1String("um clique ou Enter")), clickable);
    // A window may have no action interface at all. That counts as an empty list, which is what
    // the row that is not clickable accepts.
    const QStringList actions =
        window->actionInterface() ? window->actionInterface()->actionNames() : QStringList();
    QCOMPARE(actions.contains(QAccessibleActionInterface::pressAction()), clickable);
}

void TestAccessibility::shouldClickWindowFromKeyboardAndAsItsAction_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("input");
    const std::pair<const char*, const char*> windows[] = {{"Form1", "signal panel"},
                                                           {"Form3", "backdrop"}};
    // Two windows with four inputs each give eight rows, named like "backdrop, keypad enter".
    for (const auto& [form, window] : windows) {
        for (const char* input : {"space", "return", "keypad enter", "action"}) {
            QTest::addRow("%s, %s", window, input) << QString::fromLatin1(form)
                                                   << QString::fromLatin1(input);
        }
    }
}

void TestAccessibility::shouldClickWindowFromKeyboardAndAsItsAction()
{
    QFETCH(QString, form);
    QFETCH(QString, input);
    // The window alone on the screen: the backdrop's click brings the
    // signal panel back too.
    QAccessibleInterface* window = accessible(formNamed(form));
    QVERIFY(window);
    // The control panel must not be loaded yet, otherwise its being visible at the end would prove
    // nothing about the input.
    QVERIFY(!form2().Loaded());
    // The signal panel is loaded beforehand only in its own row. In the backdrop's row its
    // appearance is thus part of the result.
    QCOMPARE(form1().Loaded(), form == QLatin1String("Form1"));
    QWidget* w = formNamed(form).widget();
    if (input == QLatin1String("space"))
        QTest::keyClick(w, Qt::Key_Space);
    else if (input == QLatin1String("return"))
        QTest::keyClick(w, Qt::Key_Return);
    else if (input == QLatin1String("keypad enter"))
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    else
        window->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Keeps the event loop turning until the control panel shows or the time runs out, as the
    // click's effect may come after the input call has returned.
    QTRY_VERIFY(form2().Visible());
    QVERIFY(form1().Visible());
}

// The first column is a small vocabulary that the test body matches by whole word, prefix or
// substring. A new row has to be checked against those matches, since "tick" is also found in "two
// ticks".
void TestAccessibility::shouldSayWhatThePanelShows_data()
{
    // How the lamps are painted, what the panel then says it shows (written
    // out here), and the button whose description says the same, if any.
    QTest::addColumn<QString>("painted");
    QTest::addColumn<QString>("words");
    QTest::addColumn<tk::CommandButton Form2::*>("button");
    QTest::newRow("all off") << "off" << "Todas as lâmpadas apagadas"
                             << static_cast<tk::CommandButton Form2::*>(nullptr);
    QTest::newRow("red cross") << "Cruz" << "Mostra a cruz vermelha" << &Form2::Cruz;
    QTest::newRow("green arrow up") << "Frente" << "Mostra a seta verde para a frente"
                                    << &Form2::Frente;
    QTest::newRow("yellow arrow right") << "Direita" << "Mostra a seta amarela para a direita"
                                        << &Form2::Direita;
    QTest::newRow("yellow arrow left") << "Esquerda" << "Mostra a seta amarela para a esquerda"
                                       << &Form2::Esquerda;
    QTest::newRow("checkerboard, first phase") << "tick" << "Mostra o xadrez vermelho e verde a piscar"
                                               << &Form2::Intermitente;
    QTest::newRow("checkerboard, second phase") << "two ticks"
                                                << "Mostra o xadrez vermelho e verde a piscar"
                                                << &Form2::Intermitente;
    QTest::newRow("one lamp lit") << "one" << "1 lâmpada acesa"
                                  << static_cast<tk::CommandButton Form2::*>(nullptr);
    // The cross lights 40 lamps and lamp 3 is not among them, so lighting it makes 41. The picture
    // is then no longer the cross, and the panel falls back to counting.
    QTest::newRow("cross and one lamp more") << "Cruz and one" << "41 lâmpadas acesas"
                                             << static_cast<tk::CommandButton Form2::*>(nullptr);
    // The shape alone does not make the picture: the same 40 lamps in another colour are counted
    // and not called a cross.
    QTest::newRow("cross in green") << "Cruz in green" << "40 lâmpadas acesas"
                                    << static_cast<tk::CommandButton Form2::*>(nullptr);
    // A checkerboard lights all 64 lamps, so switching one off leaves 63.
    QTest::newRow("checkerboard with a lamp off") << "tick and one off" << "63 lâmpadas acesas"
                                                  << static_cast<tk::CommandButton Form2::*>(nullptr);
}

void TestAccessibility::shouldSayWhatThePanelShows()
{
    QFETCH(QString, painted);
    // Used twice: after the window's name with its first letter lowered, as in "Painel de
    // sinalização, mostra a cruz vermelha", and unchanged as the button's description. A leading
    // digit is not altered by the lowering.
    QFETCH(QString, words);
    QFETCH(tk::CommandButton Form2::*, button);
    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    // Starts from a dark panel, so that what is lit afterwards comes from this row alone. The
    // order below matters too: pictures are painted first and single lamps changed last.
    panel::Apagar_painel();
    // The prefix covers three rows: the plain cross, the cross with one lamp more and the cross
    // that is repainted in green further down.
    if (painted.startsWith(QLatin1String("Cruz")))
        panel::Pintar_pictograma(panel::Pictograma_Cruz);
    if (painted == QLatin1String("Frente"))
        panel::Pintar_pictograma(panel::Pictograma_Frente);
    if (painted == QLatin1String("Direita"))
        panel::Pintar_pictograma(panel::Pictograma_Direita);
    if (painted == QLatin1String("Esquerda"))
        panel::Pintar_pictograma(panel::Pictograma_Esquerda);
    // Takes the cross's own steps with another colour, so exactly the lamps already lit in red
    // turn green.
    if (painted == QLatin1String("Cruz in green"))
        panel::Pintar_pictograma({panel::Verde, panel::Pictograma_Cruz.steps});
    // The same variable goes to both timer calls, so the second tick goes on from whatever phase
    // the first one left.
    tk::Boolean fase = tk::False;
    // Matches every row with a tick in it. "two ticks" gets its first tick here and its second
    // just below.
    if (painted.contains(QLatin1String("tick")))
        sequencer::Timer1_Timer(fase);
    if (painted == QLatin1String("two ticks"))
        sequencer::Timer1_Timer(fase);
    if (painted == QLatin1String("one") || painted == QLatin1String("Cruz and one"))
        form1().LED(3).FillColor(panel::Vermelho);
    // Has to follow the tick, which would otherwise light the lamp again.
    if (painted == QLatin1String("tick and one off"))
        form1().LED(64).FillColor(panel::Preto);

    // After the window's name, which a screen reader says of a window; what
    // the window is and does stays its description.
    QCOMPARE(window->text(QAccessible::Name),
             QStringLiteral("Painel de sinalização, ") + words.left(1).toLower() + words.mid(1));
    // The state of the lamps belongs in the name. This holds the description to its fixed opening
    // whatever is painted.
    QVERIFY(window->text(QAccessible::Description).startsWith(QStringLiteral("Sinal de 8 por 8")));
    // Rows for pictures that no button paints carry a null member pointer, and there is no
    // description to compare.
    if (button)
        QCOMPARE(QString::fromUtf8((form2().*button).declared().description), words);
}

// Counts the buttons and collects their names in a set. Seven buttons with seven different names
// means that no two would sound alike to a listener.
void TestAccessibility::shouldDescribeEveryButton()
{
    QAccessibleInterface* window = accessible(form2());
    QVERIFY(window);
    std::set<QString> names;
    int buttons = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        // Children with other roles, such as labels, are not held to these rules.
        if (child->role() != QAccessible::Button)
            continue;
        ++buttons;
        const QString name = child->text(QAccessible::Name);
        QVERIFY2(!name.trimmed().isEmpty(), "a button without a name");
        QVERIFY2(!child->text(QAccessible::Description).trimmed().isEmpty(), qPrintable(name));
        names.insert(name);
    }
    QCOMPARE(buttons, 7);
    QCOMPARE(names.size(), size_t(7));
}

// Follows the focus through seven Tab presses. Seven different object names in seven steps show
// that no button is skipped or visited twice before the round is complete; where the last Tab
// lands is not examined.
void TestAccessibility::shouldReachEveryButtonWithTab()
{
    QVERIFY(accessible(form2()));
    QWidget* window = form2().widget();

    std::set<QString> visited;
    for (int step = 0; step < 7; ++step) {
        QWidget* focused = window->focusWidget();
        // The cast also gives null when nothing has the focus, so the test stops here before the
        // pointer is used.
        QVERIFY(qobject_cast<QPushButton*>(focused));
        // Tab must not carry the focus out into another window.
        QCOMPARE(focused->window(), window);
        visited.insert(focused->objectName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(visited.size(), size_t(7));
}

// Gives each pictogram the word its lit lamps must speak and how many there are. The row with a
// null pictogram leaves the panel dark, and its word is not looked up.
void TestAccessibility::shouldSpeakLampColoursFromLampState_data()
{
    QTest::addColumn<const panel::Pictograma*>("pictogram");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("lit");
    QTest::newRow("all off") << static_cast<const panel::Pictograma*>(nullptr) << QString() << 0;
    QTest::newRow("red cross") << &panel::Pictograma_Cruz << QStringLiteral("vermelho") << 40;
    QTest::newRow("green arrow up") << &panel::Pictograma_Frente << QStringLiteral("verde") << 28;
    QTest::newRow("yellow arrow right")
        << &panel::Pictograma_Direita << QStringLiteral("amarelo") << 28;
    QTest::newRow("yellow arrow left")
        << &panel::Pictograma_Esquerda << QStringLiteral("amarelo") << 28;
}

void TestAccessibility::shouldSpeakLampColoursFromLampState()
{
    QFETCH(const panel::Pictograma*, pictogram);
    QFETCH(QString, word);
    QFETCH(int, lit);

    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    panel::Apagar_painel();
    if (pictogram)
        panel::Pintar_pictograma(*pictogram);

    const std::vector<QAccessibleInterface*> lamps = lampsOf(window);
    // Checked before the loop, which indexes the list up to panel::Lamps and would read past the
    // end of a shorter one.
    QCOMPARE(int(lamps.size()), panel::Lamps);
    std::map<QString, int> counts;
    for (int k = 1; k <= panel::Lamps; ++k) {
        const QString spoken = lamps[size_t(k - 1)]->text(QAccessible::Description);
        // Ties the spoken word to the colour recorded for that same lamp. The counts after the
        // loop then tie those colours to the pictogram, so a panel that painted nothing could not
        // pass.
        QCOMPARE(spoken, expectedWord(form1().LED(k).recordedColour()));
        // The name says it too, for a review of the screen, which reads
        // names alone.
        const panel::Cell cell = panel::cellOf(k);
        QCOMPARE(lamps[size_t(k - 1)]->text(QAccessible::Name),
                 QStringLiteral("linha %1, coluna %2, %3").arg(cell.row).arg(cell.column).arg(spoken));
        ++counts[spoken];
    }
    // Every lamp outside the picture must speak as off: 64 - 40 leaves 24 for the cross and 64 -
    // 28 leaves 36 for an arrow.
    QCOMPARE(counts["apagado"], panel::Lamps - lit);
    if (pictogram)
        QCOMPARE(counts[word], lit);
}

void TestAccessibility::shouldSpeakAColourWithNoNameAsItsNumber()
{
    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    // Red 0x12, green 0x34, blue 0x56: the low byte is red.
    form1().LED(1).FillColor(0x563412);
    // The spoken number is in the usual red, green, blue order, the reverse of the bytes in the
    // value set above. The first lamp in the list is lamp 1.
    QCOMPARE(lampsOf(window).front()->text(QAccessible::Description),
             QStringLiteral("cor #123456"));
}

// Checks each lamp in both directions: from its index to its name and place, and from its place on
// the screen back to the same interface.
void TestAccessibility::shouldNameLampsByRowAndColumnAtTheirPlace()
{
    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    const std::vector<QAccessibleInterface*> lamps = lampsOf(window);
    QCOMPARE(int(lamps.size()), panel::Lamps);
    std::set<QString> names;
    for (int k = 1; k <= panel::Lamps; ++k) {
        QAccessibleInterface* lamp = lamps[size_t(k - 1)];
        const panel::Cell cell = panel::cellOf(k);
        const QString name = lamp->text(QAccessible::Name);
        QVERIFY2(name.contains(QStringLiteral("linha %1").arg(cell.row))
                     && name.contains(QStringLiteral("coluna %1").arg(cell.column)),
                 qPrintable(name));
        names.insert(name);

        // Where the lamp is drawn, not where it was declared before the
        // load moved it.
        const tk::Rect r = form1().LED(k).rect();
        // Converts the lamp's centre from twips to whole pixels and then to screen coordinates,
        // which QAccessible uses for rect() and childAt(). With left 300, width 120 and 15 twips
        // to a pixel, the centre is at pixel 24.
        const QPoint centre = form1().widget()->mapToGlobal(
            QPoint(qRound((r.left + r.width / 2) / tk::TwipsPerPixel),
                   qRound((r.top + r.height / 2) / tk::TwipsPerPixel)));
        QVERIFY(lamp->rect().contains(centre));
        // The very same interface object must come back, not merely one with equal text.
        QCOMPARE(window->childAt(centre.x(), centre.y()), lamp);
        QCOMPARE(lamp->parent(), window);
        // indexOfChild() gives -1 for a stranger. This check comes first so that the lookup in the
        // next line has a valid index.
        QCOMPARE(window->indexOfChild(lamp) >= 0, true);
        QCOMPARE(window->child(window->indexOfChild(lamp)), lamp);
    }
    // A set drops duplicates, so a smaller size would mean that two lamps share a name.
    QCOMPARE(int(names.size()), panel::Lamps);
}

void TestAccessibility::shouldDropLampsWithTheirWindow()
{
    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    // Keeps the id and not the pointer, which would dangle once the window is gone. An id can
    // still be looked up then, and gives null.
    const QAccessible::Id lampId = QAccessible::uniqueId(lampsOf(window).front());
    QVERIFY(QAccessible::accessibleInterface(lampId));

    form2().Show();  // keeps the program running
    form1().Unload();
    // The widget may be waiting for a deferred deletion, so this is delivered before the lamp's id
    // is looked up again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QAccessible::accessibleInterface(lampId));

    // The colour is set before the window is shown again. The interfaces made for the new window
    // must therefore read it from the lamp's state, having seen no change happen.
    form1().LED(1).FillColor(panel::Vermelho);
    // Replaces the earlier pointer, which belonged to the unloaded window.
    window = accessible(form1());
    QVERIFY(window);
    const std::vector<QAccessibleInterface*> lamps = lampsOf(window);
    QCOMPARE(int(lamps.size()), panel::Lamps);
    QCOMPARE(lamps.front()->text(QAccessible::Description), QStringLiteral("vermelho"));
}

// Supplies a main() that creates the QApplication which the widgets need and then runs the slots
// of the class.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
