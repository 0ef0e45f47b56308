// The signal panel: its lamps' seen geometry, its reset on every load, and
// the four pictograms and the all-off image, each exactly as drawn below.
#include "form1.h"
#include "lampwrites.h"
#include "matrix.h"
#include "oracle.h"
#include "pictograms.h"

#include <QtTest>

#include <set>
#include <vector>

using panel::Form1;

// The tests drive one shared Form1 through the panel functions and read the outcome back in two
// ways: the colour each lamp holds at the end, through picture() and coloursLit(), and the ordered
// writes that a LampWrites object recorded. Checks on the pictogram tables go through lampsOf()
// and need no painting. Because the form is global state, cleanup() discards the program after
// every test and data row, so tests do not depend on each other's order. The data rows carry
// pointers to the tables, which QVariant can hold only with the metatype declared here.
Q_DECLARE_METATYPE(const panel::Pictograma*)

namespace {

// Looked up afresh on each call rather than kept, since the program is discarded between tests and
// once within the reload test; a stored reference could outlive its form.
Form1& form1()
{
    return tk::Instance<Form1>();
}

// Rows of 'X' (lit) and '.' (off), top to bottom, as oracle::text has them.
QString picture()
{
    QString rows;
    for (int k = 1; k <= panel::Lamps; ++k) {
        const tk::Colour c = form1().LED(k).recordedColour();
        // Every colour but Preto counts as lit, so a picture in the wrong colour still matches its
        // rows; coloursLit() has to be checked beside it.
        rows += c == panel::Preto ? QLatin1Char('.') : QLatin1Char('X');
        // With eight columns a slash follows lamps 8, 16 and so on to 56, but not 64: 64 marks and
        // 7 slashes, 71 characters.
        if (k % panel::Columns == 0 && k != panel::Lamps)
            rows += QLatin1Char('/');
    }
    return rows;
}

// An empty set means that the whole panel is off; a correctly painted pictogram gives exactly one
// colour.
std::set<tk::Colour> coloursLit()
{
    std::set<tk::Colour> colours;
    for (int k = 1; k <= panel::Lamps; ++k) {
        if (form1().LED(k).recordedColour() != panel::Preto)
            colours.insert(form1().LED(k).recordedColour());
    }
    return colours;
}

// Expands the table's steps, both ends included, in table order: first 25 and last 31 give seven
// lamps. Repeated lamps are kept, as shouldHoldTableInvariants() finds duplicates by comparing
// this length with that of a set.
std::vector<int> lampsOf(const panel::Pictograma& p)
{
    std::vector<int> lamps;
    for (const panel::Step& step : p.steps) {
        for (int k = step.first; k <= step.last; ++k)
            lamps.push_back(k);
    }
    return lamps;
}

}  // namespace

// Qt Test finds the private slots through the meta-object and takes one ending in _data as the
// source of rows for its namesake. The column names and types there must match the QFETCH lines.
class TestPanel : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void shouldStartBlackWithOnlyThePanelLoaded();
    void shouldPlaceLampsOnTheThousandTwipGrid_data();
    void shouldPlaceLampsOnTheThousandTwipGrid();
    void shouldKeepEveryLampInsideTheWindow();
    void shouldResetAndPlaceAgainAfterReload();
    void shouldLoadHiddenOnWriteWhileNotLoaded();

    void shouldPaintEachPictogramExactly_data();
    void shouldPaintEachPictogramExactly();
    void shouldPaintInTableOrder_data();
    void shouldPaintInTableOrder();
    void shouldHoldTableInvariants_data();
    void shouldHoldTableInvariants();
    void shouldMirrorAndTurnTheArrows();
    void shouldChangeOnlyTableLampsWithoutClearing();
    void shouldLeaveNothingOfAnEarlierPicture();
    void shouldEraseEveryLampInIndexOrder();
};

void TestPanel::cleanup()
{
    tk::DiscardProgram();
    // Deferred deletions normally wait for an event loop, which does not run between tests.
    // Sending them here, for all receivers, keeps objects of one test from living on into the
    // next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestPanel::shouldStartBlackWithOnlyThePanelLoaded()
{
    form1().Show();
    QVERIFY(form1().Visible());
    QVERIFY(coloursLit().empty());
    QCOMPARE(form1().LED.count(), 64);
    QWidget* w = form1().widget();
    // At 15 twips to the pixel this is the client area of 9750 by 9645 twips: 9750 / 15 = 650 and
    // 9645 / 15 = 643.
    QCOMPARE(w->size(), QSize(650, 643));
    QVERIFY(w->findChildren<QWidget*>().isEmpty());  // lamps are no widgets
    QVERIFY(!tk::detail::find("Form2"));
    QVERIFY(!tk::detail::find("Form3"));
}

void TestPanel::shouldPlaceLampsOnTheThousandTwipGrid_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    QTest::newRow("first lamp, top left") << 1 << 1100.0f << 1000.0f;
    QTest::newRow("end of the top row") << 8 << 8100.0f << 1000.0f;
    QTest::newRow("start of the second row") << 9 << 1100.0f << 2000.0f;
    // Lamp 28 is in row 4, column 4, as 27 = 3 * 8 + 3 counted from zero; so left is 100 + 4 *
    // 1000 and top is 4 * 1000.
    QTest::newRow("middle of the matrix") << 28 << 4100.0f << 4000.0f;
    QTest::newRow("start of the bottom row") << 57 << 1100.0f << 8000.0f;
    QTest::newRow("last lamp, bottom right") << 64 << 8100.0f << 8000.0f;
}

void TestPanel::shouldPlaceLampsOnTheThousandTwipGrid()
{
    QFETCH(int, index);
    QFETCH(float, left);
    QFETCH(float, top);
    const tk::Rect r = form1().LED(index).rect();
    QCOMPARE(r.left, left);
    QCOMPARE(r.top, top);
    QCOMPARE(r.width, 615.0f);
    QCOMPARE(r.height, 615.0f);
}

void TestPanel::shouldKeepEveryLampInsideTheWindow()
{
    float right = 0;
    float bottom = 0;
    for (int k = 1; k <= panel::Lamps; ++k) {
        const tk::Rect r = form1().LED(k).rect();
        // Rows and columns count from 1, so the first lamp is already a full 1000 twips down. This
        // ties cellOf() to the real placement, which the arrow geometry test relies on.
        const panel::Cell cell = panel::cellOf(k);
        QCOMPARE(r.left, 100.0f + 1000.0f * float(cell.column));
        QCOMPARE(r.top, 1000.0f * float(cell.row));
        // The furthest edges come from column 8 and row 8: 100 + 8000 + 615 = 8715 and 8000 + 615
        // = 8615.
        right = std::max(right, r.left + r.width);
        bottom = std::max(bottom, r.top + r.height);
    }
    QCOMPARE(right, 8715.0f);   // 1035 short of the 9750-twip client width
    QCOMPARE(bottom, 8615.0f);  // 1030 short of the 9645-twip client height
}

void TestPanel::shouldResetAndPlaceAgainAfterReload()
{
    panel::Pintar_pictograma(panel::Pictograma_Cruz);
    form1().LED(1).Left(5);
    form1().Unload();
    QVERIFY(tk::Ended());  // the only window: the program would end here
    tk::DiscardProgram();

    // Writing a lamp also loads the form, so there is a loaded form with a lit lamp for the next
    // Unload() to take down.
    form1().LED(20).FillColor(panel::Verde);
    form1().Unload();
    // Recording must start after the green write and before Load(); started earlier, it would hold
    // more than the 64 writes of the load handler.
    const LampWrites writes;
    form1().Load();
    QVERIFY(coloursLit().empty());
    QCOMPARE(form1().LED(1).rect().left, 1100.0f);
    // The load handler turns every lamp off, in index order, once.
    QCOMPARE(writes.all().size(), size_t(64));
    for (int k = 1; k <= 64; ++k)
        QCOMPARE(writes.all()[size_t(k - 1)], std::make_pair(k, panel::Preto));
}

void TestPanel::shouldLoadHiddenOnWriteWhileNotLoaded()
{
    // Reaching the instance or asking for its state must not load it, or the write below would
    // prove nothing.
    QVERIFY(!form1().Loaded());
    panel::Pintar_pictograma(panel::Pictograma_Frente);
    QVERIFY(form1().Loaded());
    QVERIFY(!form1().Visible());
    // Loading turns every lamp off, so green here shows that the reset ran before the write that
    // caused the load and did not wipe it out.
    QCOMPARE(form1().LED(4).recordedColour(), panel::Verde);
    QCOMPARE(form1().LED(4).rect().left, 4100.0f);

    panel::Apagar_painel();
    QVERIFY(!form1().Visible());
    QVERIFY(coloursLit().empty());
}

void TestPanel::shouldPaintEachPictogramExactly_data()
{
    QTest::addColumn<const panel::Pictograma*>("pictograma");
    QTest::addColumn<tk::Colour>("colour");
    QTest::addColumn<QString>("rows");
    QTest::newRow("cross") << &panel::Pictograma_Cruz << panel::Vermelho
                           << oracle::text(oracle::Cruz);
    QTest::newRow("arrow up") << &panel::Pictograma_Frente << panel::Verde
                              << oracle::text(oracle::Frente);
    QTest::newRow("arrow right") << &panel::Pictograma_Direita << panel::Amarelo
                                 << oracle::text(oracle::Direita);
    QTest::newRow("arrow left") << &panel::Pictograma_Esquerda << panel::Amarelo
                                << oracle::text(oracle::Esquerda);
}

void TestPanel::shouldPaintEachPictogramExactly()
{
    QFETCH(const panel::Pictograma*, pictograma);
    QFETCH(tk::Colour, colour);
    QFETCH(QString, rows);
    // Painting does not clear, so the panel is erased first to compare the whole image and not
    // just the pictogram's own lamps.
    panel::Apagar_painel();
    panel::Pintar_pictograma(*pictograma);
    QCOMPARE(picture(), rows);
    QCOMPARE(coloursLit(), std::set<tk::Colour>{colour});

    // Twice gives the same image as once.
    panel::Apagar_painel();
    panel::Pintar_pictograma(*pictograma);
    QCOMPARE(picture(), rows);
}

void TestPanel::shouldPaintInTableOrder_data()
{
    QTest::addColumn<const panel::Pictograma*>("pictograma");
    QTest::addColumn<std::vector<int>>("order");
    // Rows 4 to 6 are lamps 25 to 48. This arrow leaves out 32 and 48, so that only its tip, lamp
    // 40, reaches column 8; 6 head lamps and 22 others make 28.
    QTest::newRow("arrow right: head lamps, then rows 4 to 6")
        << &panel::Pictograma_Direita
        << std::vector<int>{13, 21, 22, 53, 54, 61, 25, 26, 27, 28, 29, 30, 31, 33, 34,
                            35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
    QTest::newRow("arrow left: head lamps, then rows 4 to 6")
        << &panel::Pictograma_Esquerda
        << std::vector<int>{12, 19, 20, 51, 52, 60, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                            35, 36, 37, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48};
    QTest::newRow("arrow up: ascending")
        << &panel::Pictograma_Frente
        << std::vector<int>{4,  11, 12, 13, 18, 19, 20, 21, 22, 25, 26, 27, 28, 29,
                            30, 31, 35, 36, 37, 43, 44, 45, 51, 52, 53, 59, 60, 61};
}

void TestPanel::shouldPaintInTableOrder()
{
    QFETCH(const panel::Pictograma*, pictograma);
    QFETCH(std::vector<int>, order);
    // Loaded before recording starts, or the 64 black writes of the load handler would come ahead
    // of the pictogram's own and fail both the colour and the order check.
    form1().Load();
    const LampWrites writes;
    panel::Pintar_pictograma(*pictograma);
    std::vector<int> seen;
    for (const auto& [index, colour] : writes.all()) {
        seen.push_back(index);
        QCOMPARE(colour, pictograma->colour);
    }
    QCOMPARE(seen, order);
}

void TestPanel::shouldHoldTableInvariants_data()
{
    QTest::addColumn<const panel::Pictograma*>("pictograma");
    QTest::addColumn<int>("lamps");
    QTest::newRow("cross") << &panel::Pictograma_Cruz << 40;
    QTest::newRow("arrow up") << &panel::Pictograma_Frente << 28;
    QTest::newRow("arrow right") << &panel::Pictograma_Direita << 28;
    QTest::newRow("arrow left") << &panel::Pictograma_Esquerda << 28;
}

void TestPanel::shouldHoldTableInvariants()
{
    QFETCH(const panel::Pictograma*, pictograma);
    QFETCH(int, lamps);
    // A pictogram in the off colour would be invisible, and picture() would show it as blank.
    QVERIFY(pictograma->colour != panel::Preto);
    for (const panel::Step& step : pictograma->steps) {
        QVERIFY(step.first >= 1 && step.last <= panel::Lamps);
        QVERIFY(step.first <= step.last);
        // A step may not run over the end of a row: 25 to 31 stays in row 4, while 31 to 33 would
        // spill into row 5.
        QCOMPARE(panel::cellOf(step.first).row, panel::cellOf(step.last).row);
    }
    const std::vector<int> all = lampsOf(*pictograma);
    QCOMPARE(int(all.size()), lamps);
    QCOMPARE(std::set<int>(all.begin(), all.end()).size(), all.size());  // no lamp twice
}

void TestPanel::shouldMirrorAndTurnTheArrows()
{
    // Sets, because only the shapes are compared here; the arrows' tables list their lamps in
    // different orders.
    auto lit = [](const panel::Pictograma& p) {
        const std::vector<int> lamps = lampsOf(p);
        return std::set<int>(lamps.begin(), lamps.end());
    };
    const std::set<int> up = lit(panel::Pictograma_Frente);
    const std::set<int> right = lit(panel::Pictograma_Direita);
    const std::set<int> left = lit(panel::Pictograma_Esquerda);
    std::set<int> mirrored, anticlockwise, clockwiseDown;
    for (int k : right) {
        const panel::Cell c = panel::cellOf(k);
        // Columns run from 1 to 8, so 9 - column mirrors them: the right arrow's tip, lamp 40 in
        // row 5, column 8, lands on lamp 33 in row 5, column 1.
        mirrored.insert(panel::indexOf(c.row, 9 - c.column));
    }
    for (int k : up) {
        const panel::Cell c = panel::cellOf(k);
        // The up arrow's tip, lamp 4 in row 1, column 4, goes to row 5, column 1, which is lamp
        // 33. Clockwise with the shift it goes to row 5, column 8, lamp 40. The shift stays on the
        // panel only because the up arrow has no lamp in column 8.
        anticlockwise.insert(panel::indexOf(9 - c.column, c.row));
        // A quarter turn clockwise leaves row 8 empty; one row down fills it.
        clockwiseDown.insert(panel::indexOf(c.column + 1, 9 - c.row));
    }
    QCOMPARE(left, mirrored);
    QCOMPARE(left, anticlockwise);
    QCOMPARE(right, clockwiseDown);
}

void TestPanel::shouldChangeOnlyTableLampsWithoutClearing()
{
    for (int k = 1; k <= panel::Lamps; ++k)
        form1().LED(k).FillColor(panel::Verde);
    // Painted over a fully green panel with no erasing between: the cross's 40 lamps must turn red
    // and the other 24 stay green.
    panel::Pintar_pictograma(panel::Pictograma_Cruz);
    const std::vector<int> crossLamps = lampsOf(panel::Pictograma_Cruz);
    const std::set<int> cross(crossLamps.begin(), crossLamps.end());
    for (int k = 1; k <= panel::Lamps; ++k)
        QCOMPARE(form1().LED(k).recordedColour(), cross.count(k) ? panel::Vermelho : panel::Verde);
}

void TestPanel::shouldLeaveNothingOfAnEarlierPicture()
{
    panel::Apagar_painel();
    panel::Pintar_pictograma(panel::Pictograma_Cruz);
    panel::Apagar_painel();
    panel::Pintar_pictograma(panel::Pictograma_Esquerda);
    QCOMPARE(coloursLit(), std::set<tk::Colour>{panel::Amarelo});
    // Lamp 33 is the left arrow's tip; 25 and 41, just above and below it in column 1, are not
    // part of the arrow.
    QCOMPARE(form1().LED(33).recordedColour(), panel::Amarelo);
    QCOMPARE(form1().LED(25).recordedColour(), panel::Preto);
    QCOMPARE(form1().LED(41).recordedColour(), panel::Preto);
}

void TestPanel::shouldEraseEveryLampInIndexOrder()
{
    panel::Pintar_pictograma(panel::Pictograma_Cruz);
    // Created after the cross is painted, so that only the erasing is recorded.
    const LampWrites writes;
    panel::Apagar_painel();
    // Lamp 1 first, 64 last: each once, to black.
    QCOMPARE(writes.all().size(), size_t(panel::Lamps));
    // The size check above returns from the test on failure, which keeps these indices in range.
    // Entry 0 must be lamp 1 and entry 63 lamp 64.
    for (int k = 1; k <= panel::Lamps; ++k)
        QCOMPARE(writes.all()[size_t(k - 1)], std::make_pair(k, panel::Preto));
}

// This main creates the application object before the tests run, which the form's QWidget cannot
// do without.
QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
