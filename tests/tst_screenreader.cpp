// The program with the screen reader Debian ships, as a blind person uses
// it, with the keyboard alone: it is heard at its start, Enter on the
// signal panel opens the control panel, Tab reaches "Cruz", Space on it is
// followed by the words for the cross, the screen reader's review of the
// screen reads the lamps, and its own click on them opens the control
// panel again. What it would have spoken is read from its debug log; the
// transcript is printed whatever the outcome. A release whose screen
// reader cannot run here is reported skipped, with the reason.
#include "a11ysession.h"
#include "xsession.h"

#include <QtTest>

#include <optional>

using model::Window;

class TestScreenReader : public QObject {
    Q_OBJECT

private slots:
    void shouldBeUsableWithTheKeyboardAlone();
};

void TestScreenReader::shouldBeUsableWithTheKeyboardAlone()
{
    xtest::XSession x;
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    xtest::DescribeOnFailure describe(x);
    xtest::AccessibilityBus bus(x);
    bool missing = false;
    if (!bus.start(&why, &missing)) {
        if (missing)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    xtest::ScreenReader reader;
    if (!reader.start(bus, x.home(), &why, &missing)) {
        if (missing)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    // The transcript, for the log of every run.
    struct Transcript {
        xtest::ScreenReader& reader;
        ~Transcript()
        {
            qInfo().noquote() << "the screen reader said:\n  " + reader.said().join(QLatin1String("\n  "));
        }
    } transcript{reader};

    QVERIFY(x.launch(bus.programEnvironment()
                     << QStringLiteral("LC_ALL=C") << QStringLiteral("LANG=C")));
    QVERIFY2(reader.waitToSay(QStringLiteral("Painel de sinalização"), 0),
             "the signal panel was not announced at its start");

    // Enter on the signal panel: the control panel, its first button.
    qsizetype before = reader.said().size();
    x.key(QStringLiteral("Return"));
    QVERIFY2(reader.waitToSay(QStringLiteral("Leds frame"), int(before)),
             "Enter on the signal panel did not open the control panel");
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    QVERIFY(reader.waitToSay(QStringLiteral("EXIT (push )?button"), int(before)));

    // Tab to "Cruz", each button heard on the way.
    bool onCruz = false;
    for (int tab = 0; tab < 7 && !onCruz; ++tab) {
        before = reader.said().size();
        x.key(QStringLiteral("Tab"));
        QVERIFY2(reader.waitToSay(QStringLiteral("button"), int(before)),
                 "Tab moved to no button the screen reader heard");
        onCruz = reader.waitToSay(QStringLiteral("Cruz (push )?button"), int(before), 0);
    }
    QVERIFY2(onCruz, "Tab never reached Cruz");

    // Space on it: the signal panel, saying it shows the cross.
    before = reader.said().size();
    x.key(QStringLiteral("space"));
    QVERIFY2(reader.waitToSay(QStringLiteral("cruz vermelha"), int(before)),
             "nothing said the cross was shown");
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form1; }));

    // The review of the screen reads the lamps of the top row, the first
    // two lit red; the screen reader's own click on one opens the control
    // panel.
    before = reader.said().size();
    x.key(QStringLiteral("KP_Subtract"));
    QVERIFY2(reader.waitToSay(QStringLiteral("linha 1, coluna 1, vermelho"), int(before)),
             "the review of the screen did not read the first lamp");
    before = reader.said().size();
    x.key(QStringLiteral("KP_Up"));
    QVERIFY2(reader.waitToSay(QStringLiteral("linha 1, coluna 8, vermelho"), int(before)),
             "the review of the screen did not read the top row");
    before = reader.said().size();
    x.key(QStringLiteral("KP_Divide"));
    QVERIFY2(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }),
             "the screen reader's click on the lamps did not open the control panel");
    QVERIFY2(reader.waitToSay(QStringLiteral("Cruz (push )?button"), int(before)),
             "the control panel was not heard with the focus where it was left");
}

QTEST_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
