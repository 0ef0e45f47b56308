// What assistive technology sees of the program, read through QAccessible
// as a screen reader would: the names and descriptions of the windows and
// buttons, the 64 lamps with their colour as a word, and the keyboard path
// through the control panel.
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "matrix.h"
#include "pictograms.h"
#include "startup.h"

#include <QAccessible>
#include <QPushButton>
#include <QtTest>

#include <map>
#include <set>

using console::Form2;
using console::Form3;
using panel::Form1;

// Lets a pictogram pointer travel through QVariant as a test data column; the macro has to stand
// outside the namespaces.
Q_DECLARE_METATYPE(const panel::Pictograma*)

namespace {

// Looked up on each call, not kept in a variable, since cleanup() discards the program after every
// case.
Form1& form1() { return tk::Instance<Form1>(); }
Form2& form2() { return tk::Instance<Form2>(); }

// Shows the form first, so that its widget is on the screen before the interface is asked for.
// Null means the window was not exposed in time. QAccessible owns the interface, so callers do not
// delete it.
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
    // Kept in child order, which the cases rely on: they take lamps[k - 1] for lamp k. Children of
    // other roles do not shift the count.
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
    return it == words.end() ? QString() : it->second;
}

}  // namespace

// Each case gets fresh forms: init() defines them, the case shows the one it needs through
// accessible(), and cleanup() discards them. A case may therefore repaint lamps or unload a form
// without affecting the next.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldNameAndDescribeEveryWindow_data();
    void shouldNameAndDescribeEveryWindow();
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
    // Objects given to deleteLater() wait for their deletion event; delivering these events now
    // keeps old windows out of the next case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestAccessibility::shouldNameAndDescribeEveryWindow_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("signal panel, untitled") << QStringLiteral("Form1");
    QTest::newRow("control panel") << QStringLiteral("Form2");
    QTest::newRow("backdrop, untitled") << QStringLiteral("Form3");
}

void TestAccessibility::shouldNameAndDescribeEveryWindow()
{
    QFETCH(QString, form);
    tk::Form& f = form == "Form1" ? static_cast<tk::Form&>(tk::Instance<Form1>())
                  : form == "Form2" ? static_cast<tk::Form&>(tk::Instance<Form2>())
                                    : static_cast<tk::Form&>(tk::Instance<Form3>());
    QAccessibleInterface* window = accessible(f);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    const QString name = window->text(QAccessible::Name).trimmed();
    // The internal name is no name for a person.
    QVERIFY2(!name.isEmpty() && name != form, qPrintable(name));
    QVERIFY(!window->text(QAccessible::Description).trimmed().isEmpty());
}

void TestAccessibility::shouldDescribeEveryButton()
{
    QAccessibleInterface* window = accessible(form2());
    QVERIFY(window);
    // A set drops repeats, so seven buttons with seven entries here means that no two share a
    // name.
    std::set<QString> names;
    int buttons = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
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

void TestAccessibility::shouldReachEveryButtonWithTab()
{
    QVERIFY(accessible(form2()));
    QWidget* window = form2().widget();

    std::set<QString> visited;
    // Each step checks the focused button, records it and tabs on. Seven steps must give seven
    // different object names: a button met twice or a stop outside the buttons fails, wherever the
    // focus starts.
    for (int step = 0; step < 7; ++step) {
        QWidget* focused = window->focusWidget();
        QVERIFY(qobject_cast<QPushButton*>(focused));
        QCOMPARE(focused->window(), window);
        visited.insert(focused->objectName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(visited.size(), size_t(7));
}

void TestAccessibility::shouldSpeakLampColoursFromLampState_data()
{
    QTest::addColumn<const panel::Pictograma*>("pictogram");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("lit");
    // The cast gives the null pointer the column's type, which QTest checks for each value. The
    // word is not read in this row.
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
    // Starting from a dark panel leaves just the pictogram's lamps lit, so the counts below can be
    // exact.
    panel::Apagar_painel();
    if (pictogram)
        panel::Pintar_pictograma(*pictogram);

    const std::vector<QAccessibleInterface*> lamps = lampsOf(window);
    QCOMPARE(int(lamps.size()), panel::Lamps);
    std::map<QString, int> counts;
    for (int k = 1; k <= panel::Lamps; ++k) {
        const QString spoken = lamps[size_t(k - 1)]->text(QAccessible::Description);
        // Compares the spoken word with the lamp's own colour. This alone would pass on a panel
        // left unpainted, hence the counts after the loop.
        QCOMPARE(spoken, expectedWord(form1().LED(k).fillColor()));
        ++counts[spoken];
    }
    // The red cross lights 40 lamps, so 64 - 40 = 24 have to say "apagado". A word that was not
    // spoken counts as 0, as operator[] inserts it.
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
    QCOMPARE(lampsOf(window).front()->text(QAccessible::Description),
             QStringLiteral("cor #123456"));
}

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
        // The rectangle is in twips within the form, while accessible rectangles and childAt() use
        // screen pixels: the centre is converted to pixels, then mapped to the screen.
        const QPoint centre = form1().widget()->mapToGlobal(
            QPoint(qRound((r.left + r.width / 2) / tk::TwipsPerPixel),
                   qRound((r.top + r.height / 2) / tk::TwipsPerPixel)));
        QVERIFY(lamp->rect().contains(centre));
        // Looking the lamp up by position and by index has to give this same interface pointer,
        // not merely one that describes an equal lamp.
        QCOMPARE(window->childAt(centre.x(), centre.y()), lamp);
        QCOMPARE(lamp->parent(), window);
        QCOMPARE(window->indexOfChild(lamp) >= 0, true);
        QCOMPARE(window->child(window->indexOfChild(lamp)), lamp);
    }
    QCOMPARE(int(names.size()), panel::Lamps);
}

void TestAccessibility::shouldDropLampsWithTheirWindow()
{
    QAccessibleInterface* window = accessible(form1());
    QVERIFY(window);
    // The id is kept because the interface pointer is no longer valid once the window is gone; an
    // id can still be looked up then, and gives null.
    const QAccessible::Id lampId = QAccessible::uniqueId(lampsOf(window).front());
    QVERIFY(QAccessible::accessibleInterface(lampId));

    form2().Show();  // keeps the program running
    form1().Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QAccessible::accessibleInterface(lampId));

    form1().LED(1).FillColor(panel::Vermelho);
    // The old interface went with the old widget, so it is asked for again. The colour was set
    // before this second showing, and the new lamp has to speak it.
    window = accessible(form1());
    QVERIFY(window);
    const std::vector<QAccessibleInterface*> lamps = lampsOf(window);
    QCOMPARE(int(lamps.size()), panel::Lamps);
    QCOMPARE(lamps.front()->text(QAccessible::Description), QStringLiteral("vermelho"));
}

// Makes the application object that the widgets need and runs the slots. The moc output is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
