// The program on a real X display at fractional and whole scale factors,
// set by QT_SCALE_FACTOR or reported by the screen: the lamps on screen are
// round, solid, of their size and at their exact fractional place, the
// console's buttons are where their layout puts them, and the backdrop
// still covers the screen.
#include "modelstacking.h"
#include "oracle.h"
#include "xsession.h"

#include <QtTest>

#include <cmath>
#include <set>

using model::Window;
using model::after;

namespace {

constexpr QRgb Black = 0x000000;
constexpr QRgb Red = 0xFF0000;

// Big enough for the panel at twice its size, beside the control panel.
const QSize Screen(2600, 2000);

using oracle::Action;

QString hex(QRgb colour)
{
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

}  // namespace

class TestScaling : public QObject {
    Q_OBJECT

private slots:
    void shouldDrawLampsAndButtonsAtScale_data();
    void shouldDrawLampsAndButtonsAtScale();
    void shouldBringBackScaleNoScreenCanShow_data();
    void shouldBringBackScaleNoScreenCanShow();
    void shouldHoldScaleWhenDisplayChangesIt();

private:
    // The first lamp whose pixels are wrong, described; empty if none is.
    QString wrongLamp(const QImage& screen, QPoint panel, double scale);
};

void TestScaling::shouldDrawLampsAndButtonsAtScale_data()
{
    QTest::addColumn<QString>("scaleFactor");  // QT_SCALE_FACTOR, or empty
    QTest::addColumn<int>("dpi");              // what the screen reports, or 0
    QTest::addColumn<double>("scale");         // device pixels per pixel

    QTest::newRow("QT_SCALE_FACTOR 1") << QStringLiteral("1") << 0 << 1.0;
    QTest::newRow("QT_SCALE_FACTOR 1.25") << QStringLiteral("1.25") << 0 << 1.25;
    QTest::newRow("QT_SCALE_FACTOR 1.5") << QStringLiteral("1.5") << 0 << 1.5;
    QTest::newRow("QT_SCALE_FACTOR 2") << QStringLiteral("2") << 0 << 2.0;
    QTest::newRow("screen at 144 dpi") << QString() << 144 << 1.5;
    QTest::newRow("screen at 192 dpi") << QString() << 192 << 2.0;
}

QString TestScaling::wrongLamp(const QImage& screen, QPoint panel, double scale)
{
    // Every pixel around a lamp that the disc surely covers wholly must be
    // its fill, every one it surely misses black; the antialiased ring
    // between (under two pixels wide) is not judged. A disc half a pixel
    // off its place, or not round, or of another size, fails on one side.
    const double radius = oracle::LampTwips / 2 / oracle::TwipsPerPixel * scale;
    constexpr double HalfDiagonal = 0.7072;
    constexpr double Slack = 0.25;  // for the rasterizer's own rounding
    for (int lamp = 1; lamp <= oracle::Lamps; ++lamp) {
        const auto [row, column] = oracle::placeOf(lamp);
        const QRgb fill = oracle::lit(oracle::Cruz, lamp) ? Red : Black;
        const QPointF centre = QPointF(panel) + oracle::lampCentre(row, column, scale);
        const int reach = int(std::ceil(radius)) + 3;
        for (int y = int(centre.y()) - reach; y <= int(centre.y()) + reach; ++y) {
            for (int x = int(centre.x()) - reach; x <= int(centre.x()) + reach; ++x) {
                const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
                const QRgb seen = screen.pixel(x, y) & 0xFFFFFF;
                const bool inside = d + HalfDiagonal <= radius - Slack;
                const bool outside = d - HalfDiagonal >= radius + Slack;
                if ((inside && seen != fill) || (outside && seen != Black))
                    return QStringLiteral("lamp %1: %2 at %3,%4, %5 px from its centre")
                        .arg(lamp)
                        .arg(hex(seen))
                        .arg(x)
                        .arg(y)
                        .arg(d, 0, 'f', 2);
            }
        }
    }
    return {};
}

void TestScaling::shouldDrawLampsAndButtonsAtScale()
{
    QFETCH(QString, scaleFactor);
    QFETCH(int, dpi);
    QFETCH(double, scale);
    xtest::XSession x(QStringLiteral("openbox"), Screen, dpi);
    const xtest::DescribeOnFailure report(x);
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    QStringList environment;
    if (!scaleFactor.isEmpty())
        environment << QStringLiteral("QT_SCALE_FACTOR=") + scaleFactor;
    QVERIFY(x.launch(environment));

    const xtest::WindowId panel = *x.window(Window::Form1);
    const QSize panelSize = x.clientGeometry(panel).size();
    QVERIFY2(qAbs(panelSize.width() - 650 * scale) <= 1
                 && qAbs(panelSize.height() - 643 * scale) <= 1,
             qPrintable(QStringLiteral("panel %1 x %2")
                            .arg(panelSize.width())
                            .arg(panelSize.height())));

    x.clickIn(Window::Form1, QPoint(10, 10));
    model::Model m = after({Action::ClickForm1});
    // Active once the window manager has placed it: a click on a button
    // before then may land where it is about to move from.
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == m.active(); }));
    const QSize consoleSize = x.clientGeometry(*x.window(Window::Form2)).size();
    QVERIFY2(qAbs(consoleSize.width() - 124 * scale) <= 1
                 && qAbs(consoleSize.height() - 167 * scale) <= 1,
             qPrintable(QStringLiteral("console %1 x %2")
                            .arg(consoleSize.width())
                            .arg(consoleSize.height())));

    // Cruz, the top right button: at its place in the layout, scaled.
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz, scale));
    m.apply(Action::Cruz);
    QVERIFY(xtest::stackedAsModel(x, m));
    const xtest::WindowId backdrop = *x.window(Window::Form3);
    QVERIFY(x.waitUntil([&] { return x.clientGeometry(backdrop) == x.workArea(); }));
    QCOMPARE(x.workArea(), QRect(QPoint(), Screen));

    const QPoint origin = x.clientGeometry(panel).topLeft();
    QString wrong;
    QVERIFY2(x.waitUntil([&] {
                 wrong = wrongLamp(x.screenshot(), origin, scale);
                 return wrong.isEmpty();
             }),
             qPrintable(wrong));

    // EXIT, the bottom one, once the backdrop has brought back the console.
    x.click(QPoint(5, 5));
    m.apply(Action::ClickForm3);
    QVERIFY(x.waitUntil([&] { return x.stackingFromTree().value(0) == m.active(); }));
    x.clickIn(Window::Form2, oracle::centre(Action::Exit, scale));
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
}

void TestScaling::shouldBringBackScaleNoScreenCanShow_data()
{
    // What sets the scale (the display's DPI as any client of it can set
    // it, in the resource database or XSETTINGS, and the user's factors),
    // and the scale the windows must then have on a screen of 1280 x 1024:
    // at most 2, which leaves it 640 x 480 pixels of the desktop.
    QTest::addColumn<int>("resourcesDpi");  // Xft.dpi, or 0
    QTest::addColumn<int>("settingsDpi");   // XSETTINGS Xft/DPI, or 0
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<double>("scale");
    const QStringList none;
    QTest::newRow("Xft.dpi 6144") << 6144 << 0 << none << 2.0;
    QTest::newRow("Xft.dpi 3072") << 3072 << 0 << none << 2.0;
    QTest::newRow("XSETTINGS Xft/DPI 6144") << 0 << 6144 << none << 2.0;
    QTest::newRow("QT_SCALE_FACTOR 16") << 0 << 0 << QStringList {QStringLiteral("QT_SCALE_FACTOR=16")}
                                        << 2.0;
    QTest::newRow("QT_SCREEN_SCALE_FACTORS 16")
        << 0 << 0 << QStringList {QStringLiteral("QT_SCREEN_SCALE_FACTORS=16")} << 2.0;
    QTest::newRow("QT_SCALE_FACTOR 4 on Xft.dpi 192")
        << 192 << 0 << QStringList {QStringLiteral("QT_SCALE_FACTOR=4")} << 2.0;
    // Scales the screen can show stay as they are.
    QTest::newRow("Xft.dpi 144") << 144 << 0 << none << 1.5;
    QTest::newRow("QT_SCALE_FACTOR 0.5") << 0 << 0 << QStringList {QStringLiteral("QT_SCALE_FACTOR=0.5")}
                                         << 0.5;
}

void TestScaling::shouldBringBackScaleNoScreenCanShow()
{
    QFETCH(int, resourcesDpi);
    QFETCH(int, settingsDpi);
    QFETCH(QStringList, environment);
    QFETCH(double, scale);
    xtest::XSession x(QStringLiteral("openbox"), QSize(1280, 1024));
    const xtest::DescribeOnFailure report(x);
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    // What the program costs at its own scale, for comparison.
    QVERIFY(x.launch());
    QVERIFY(x.programAnswers());
    const qint64 plainPeak = x.programPeakKb();
    x.stopProgram();
    if (resourcesDpi)
        x.setRootProperty("RESOURCE_MANAGER", "Xft.dpi:\t" + QByteArray::number(resourcesDpi) + '\n');
    if (settingsDpi && !x.serveSettings(settingsDpi, &why))
        QSKIP(qPrintable(why));
    QVERIFY(x.launch(environment));
    QVERIFY(x.programAnswers());
    const QSize panel = x.clientGeometry(*x.window(Window::Form1)).size();
    const qint64 peak = x.programPeakKb();
    qInfo("the signal panel at %d x %d, peak resident memory %lld kB (%lld kB at scale 1)",
          panel.width(), panel.height(), peak, plainPeak);
    QVERIFY2(qAbs(panel.width() - 650 * scale) <= 1 && qAbs(panel.height() - 643 * scale) <= 1,
             qPrintable(QStringLiteral("the signal panel is %1 x %2, not at scale %3")
                            .arg(panel.width())
                            .arg(panel.height())
                            .arg(scale)));
    // Its pixels and the backdrop's cost some times what they do at
    // scale 1, not gigabytes.
    QVERIFY2(peak < 4 * plainPeak, qPrintable(QStringLiteral("peak resident memory %1 kB, %2 kB "
                                                             "at scale 1")
                                                  .arg(peak)
                                                  .arg(plainPeak)));
    // The control panel, at the same scale, and EXIT on it within reach:
    // a click on the signal panel where it is on the screen.
    x.click(x.clientGeometry(*x.window(Window::Form1)).intersected(QRect(QPoint(), x.screenSize())).center());
    QVERIFY(x.waitUntil([&] { return x.activeWindow() == Window::Form2; }));
    const QSize console = x.clientGeometry(*x.window(Window::Form2)).size();
    QVERIFY2(qAbs(console.width() - 124 * scale) <= 1 && qAbs(console.height() - 167 * scale) <= 1,
             qPrintable(QStringLiteral("console %1 x %2").arg(console.width()).arg(console.height())));
    x.clickIn(Window::Form2, oracle::centre(Action::Exit, scale));
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
    const QByteArray errors = x.program().readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
}

// Any client can change the display's XSETTINGS while the program runs:
// the windows keep the scale they opened at, and their pixels what they
// cost then.
void TestScaling::shouldHoldScaleWhenDisplayChangesIt()
{
    xtest::XSession x(QStringLiteral("openbox"), QSize(1280, 1024));
    const xtest::DescribeOnFailure report(x);
    QString why;
    if (!x.start(&why))
        QSKIP(qPrintable(why));
    if (!x.serveSettings(96, &why))
        QSKIP(qPrintable(why));
    QVERIFY(x.launch());
    QVERIFY(x.programAnswers());
    const qint64 before = x.programPeakKb();
    x.changeSettingsDpi(6144);
    QVERIFY(x.programAnswers());
    // Cruz, painted after the change: the cross at its size and place.
    const auto memory = [&] {
        return QStringLiteral("peak resident memory %1 kB, %2 kB before the change")
            .arg(x.programPeakKb())
            .arg(before);
    };
    x.clickIn(Window::Form1, QPoint(10, 10));
    model::Model m = after({Action::ClickForm1});
    QVERIFY2(x.waitUntil([&] { return x.activeWindow() == m.active(); }), qPrintable(memory()));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    m.apply(Action::Cruz);
    QVERIFY2(xtest::stackedAsModel(x, m), qPrintable(memory()));
    const QPoint origin = x.clientGeometry(*x.window(Window::Form1)).topLeft();
    QString wrong;
    QVERIFY2(x.waitUntil([&] {
                 wrong = wrongLamp(x.screenshot(), origin, 1);
                 return wrong.isEmpty();
             }),
             qPrintable(wrong));
    const qint64 after = x.programPeakKb();
    qInfo("peak resident memory %lld kB before the change, %lld kB after it", before, after);
    QVERIFY2(after < 4 * before, qPrintable(memory()));
    x.click(QPoint(5, 5));  // the backdrop
    m.apply(Action::ClickForm3);
    QVERIFY(x.waitUntil([&] { return x.stackingFromTree().value(0) == m.active(); }));
    x.clickIn(Window::Form2, oracle::centre(Action::Exit));
    QVERIFY(x.waitForExit(xtest::StateTimeoutMs));
    QCOMPARE(x.program().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestScaling)
#include "tst_scaling.moc"
