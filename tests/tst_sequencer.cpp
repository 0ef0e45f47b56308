// The flashing checkerboard's tick: the phase flag, the two pictures, and
// the 96 writes of a tick in their order.
#include "oracle.h"
#include "checkerboard.h"
#include "form1.h"
#include "lampwrites.h"
#include "matrix.h"

#include <QtTest>

#include <set>
#include <vector>

using panel::Form1;

namespace {

Form1& form1()
{
    return tk::Instance<Form1>();
}

// A linear search, so the answer does not depend on the table being sorted.
bool inXadrez(int k)
{
    return std::find(sequencer::Xadrez.begin(), sequencer::Xadrez.end(), k)
           != sequencer::Xadrez.end();
}

}  // namespace

class TestSequencer : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void shouldHoldEveryOtherBlock();
    void shouldAlternateThePhases_data();
    void shouldAlternateThePhases();
    void shouldWriteFieldThenBlocks();
    void shouldLoadPanelHiddenWhenNotLoaded();
};

void TestSequencer::cleanup()
{
    // Runs after each test, passed or failed, so that the next one does not inherit a loaded
    // panel; the last test asserts this before its tick.
    tk::DiscardProgram();
}

void TestSequencer::shouldHoldEveryOtherBlock()
{
    // The order matters beyond tidiness: a tick writes the blocks in the table's order, which the
    // write test compares entry by entry.
    QVERIFY(std::is_sorted(sequencer::Xadrez.begin(), sequencer::Xadrez.end()));
    for (int k = 1; k <= panel::Lamps; ++k) {
        const panel::Cell c = panel::cellOf(k);
        // Blocks are two lamps square, and those whose block indices add up to an even number
        // belong: row 1, column 3 gives 0 + 1, so it is out; row 3, column 3 gives 1 + 1, so it is
        // in.
        const bool member = ((c.row - 1) / 2 + (c.column - 1) / 2) % 2 == 0;
        QCOMPARE(inXadrez(k), member);
    }
}

void TestSequencer::shouldAlternateThePhases_data()
{
    QTest::addColumn<tk::Boolean>("before");
    QTest::addColumn<tk::Boolean>("after");
    QTest::addColumn<tk::Colour>("field");
    QTest::addColumn<tk::Colour>("blocks");
    QTest::newRow("false turns true: green field, red blocks")
        << tk::False << tk::True << panel::Verde << panel::Vermelho;
    QTest::newRow("true turns false: red field, green blocks")
        << tk::True << tk::False << panel::Vermelho << panel::Verde;
}

void TestSequencer::shouldAlternateThePhases()
{
    QFETCH(tk::Boolean, before);
    QFETCH(tk::Boolean, after);
    QFETCH(tk::Colour, field);
    QFETCH(tk::Colour, blocks);
    tk::Boolean Fase = before;
    // The tick flips the caller's flag in place and paints for the new value, so the same variable
    // is handed on to the later ticks.
    sequencer::Timer1_Timer(Fase);
    QCOMPARE(Fase, after);
    for (int k = 1; k <= panel::Lamps; ++k)
        QCOMPARE(form1().LED(k).recordedColour(), oracle::lit(oracle::Xadrez, k) ? blocks : field);
    // Lamps 1, 3, 17, 19 and 64 as worked out by hand for the first tick.
    if (after == tk::True) {
        QCOMPARE(form1().LED(1).recordedColour(), panel::Vermelho);
        QCOMPARE(form1().LED(3).recordedColour(), panel::Verde);
        QCOMPARE(form1().LED(17).recordedColour(), panel::Verde);
        QCOMPARE(form1().LED(19).recordedColour(), panel::Vermelho);
        QCOMPARE(form1().LED(64).recordedColour(), panel::Vermelho);
    }

    // Two ticks on, the same picture; one tick on, every lamp differs.
    std::vector<tk::Colour> first;
    // Copied before the next tick overwrites the colours; lamps count from 1, the vector from 0.
    for (int k = 1; k <= panel::Lamps; ++k)
        first.push_back(form1().LED(k).recordedColour());
    sequencer::Timer1_Timer(Fase);
    for (int k = 1; k <= panel::Lamps; ++k)
        QVERIFY(form1().LED(k).recordedColour() != first[size_t(k - 1)]);
    sequencer::Timer1_Timer(Fase);
    QCOMPARE(Fase, after);
    for (int k = 1; k <= panel::Lamps; ++k)
        QCOMPARE(form1().LED(k).recordedColour(), first[size_t(k - 1)]);
}

void TestSequencer::shouldWriteFieldThenBlocks()
{
    // Loaded before the recorder exists, so that the count below is of the tick's writes alone.
    form1().Load();
    const LampWrites writes;
    tk::Boolean Fase = tk::False;
    sequencer::Timer1_Timer(Fase);
    // 64 for the field and 32 for the blocks; a wrong size ends the test here, before the indexing
    // below could run past the end.
    QCOMPARE(writes.all().size(), size_t(96));
    for (int k = 1; k <= 64; ++k)
        QCOMPARE(writes.all()[size_t(k - 1)], std::make_pair(k, panel::Verde));
    // Block lamps are written twice and the later write must win: lamp 1 is green at index 0, then
    // red at index 64.
    for (size_t i = 0; i < sequencer::Xadrez.size(); ++i)
        QCOMPARE(writes.all()[64 + i], std::make_pair(sequencer::Xadrez[i], panel::Vermelho));
}

void TestSequencer::shouldLoadPanelHiddenWhenNotLoaded()
{
    // Fetching the instance must not load it, or the tick would have nothing left to load.
    QVERIFY(!form1().Loaded());
    tk::Boolean Fase = tk::True;
    sequencer::Timer1_Timer(Fase);
    QVERIFY(form1().Loaded());
    QVERIFY(!form1().Visible());
    // Lamp 1 lies in a block and lamp 3 in the field, so the pair shows that both passes reached
    // the newly loaded panel.
    QCOMPARE(form1().LED(1).recordedColour(), panel::Verde);  // the red-field phase
    QCOMPARE(form1().LED(3).recordedColour(), panel::Vermelho);
}

QTEST_MAIN(TestSequencer)
#include "tst_sequencer.moc"
