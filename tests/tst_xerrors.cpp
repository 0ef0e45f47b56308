// The X errors of the toolkit's own requests, as the program meets them
// from outside on a private X display: said under lane.x11 once
// QT_LOGGING_RULES switches it on, never as the program's one line, and the
// program goes on.
#include "model.h"
#include "oracle.h"
#include "programrun.h"
#include "xsession.h"

#include <QtTest>

#include <optional>

using model::Action;
using model::Window;
using xtest::WindowId;

class TestXErrors : public QObject {
    Q_OBJECT

private slots:
    void shouldLogErrorOfWindowGoneUnderItsCategory();
};

// Another client destroys the control panel's window; the program's next
// look at it, when the signal panel's click shows the control panel again,
// asks the server about a window that is gone (BadWindow).
void TestXErrors::shouldLogErrorOfWindowGoneUnderItsCategory()
{
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    // The lines as Qt formats them by default: the category, then the text.
    QVERIFY(x.launch({ QStringLiteral("QT_LOGGING_RULES=lane.x11.debug=true"),
        QStringLiteral("-QT_MESSAGE_PATTERN") }));
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    const std::optional<WindowId> gone = x.window(Window::Form2);
    QVERIFY(gone);
    x.destroyWindow(*gone);
    QVERIFY2(x.waitUntil([&] { return !x.onScreen(*gone); }), "the window was not destroyed");

    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY2(x.waitUntil([&] {
        const std::optional<WindowId> again = x.window(Window::Form2);
        return again && *again != *gone && x.onScreen(*again);
    }),
        "the control panel did not come back");
    const QString error = QStringLiteral("lane.x11: X error 3 of request ");
    const QString onGone = QStringLiteral(" on 0x%1 ").arg(*gone, 0, 16);
    QByteArray said;
    QString logged;
    x.waitUntil([&] {
        said += x.program().readAllStandardError();
        for (const QString& line : nonEmptyLines(said)) {
            if (line.startsWith(error) && line.contains(onGone))
                logged = line;
        }
        return !logged.isEmpty();
    });
    QVERIFY2(!logged.isEmpty(),
        qPrintable(QStringLiteral("no line \"%1...%2...\" among: %3")
                       .arg(error, onGone, QString::fromLocal8Bit(said))));
    qInfo().noquote() << "logged:" << logged;
    QVERIFY2(x.programAnswers(), "the program no longer answers");

    x.clickIn(Window::Form2, oracle::centre(Action::Exit));
    QVERIFY2(x.waitForExit(xtest::StateTimeoutMs), "EXIT did not end the program");
    QCOMPARE(x.program().exitStatus(), QProcess::NormalExit);
    QCOMPARE(x.program().exitCode(), 0);
    // Everything it said was of the category switched on: no line of the
    // program's own, and nothing of Qt's about the window gone.
    said += x.program().readAllStandardError();
    for (const QString& line : nonEmptyLines(said))
        QVERIFY2(line.startsWith(QLatin1String("lane.x11: ")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestXErrors)
#include "tst_xerrors.moc"
