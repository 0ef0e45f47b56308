// The program as a separate process on a private X display: the icon its
// windows carry for window lists and frames.
#include "model.h"
#include "oracle.h"
#include "programrun.h"
#include "xsession.h"

#include <QtTest>

#include <algorithm>

using model::Action;
using model::Window;

class TestWindowIcon : public QObject {
    Q_OBJECT

private slots:
    void shouldCarryItsIconOnEveryWindow();
};

// Window lists and frames show each window by its _NET_WM_ICON: every one
// of the three carries the program's icon, at the sizes they ask for.
void TestWindowIcon::shouldCarryItsIconOnEveryWindow()
{
    xtest::XSession x;
    const xtest::DescribeOnFailure report(x);
    if (!startSession(x))
        QSKIP("no X session");
    QVERIFY(x.launch());
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form1).has_value(); }));
    x.clickIn(Window::Form1, QPoint(20, 20));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form2).has_value(); }));
    x.clickIn(Window::Form2, oracle::centre(Action::Cruz));
    QVERIFY(x.waitUntil([&] { return x.window(Window::Form3).has_value(); }));

    for (Window role : {Window::Form1, Window::Form2, Window::Form3}) {
        const QList<QImage> icons = x.icons(*x.window(role));
        QVERIFY2(!icons.isEmpty(), qPrintable(QStringLiteral("%1 carries no icon").arg(QLatin1String(model::name(role)))));
        for (int size : {16, 32, 48}) {
            const auto found = std::find_if(icons.begin(), icons.end(),
                                            [&](const QImage& i) { return i.width() == size && i.height() == size; });
            QVERIFY2(found != icons.end(), qPrintable(QStringLiteral("%1 has no icon of %2 pixels")
                                                          .arg(QLatin1String(model::name(role))).arg(size)));
            // The image the build drew from the installed SVG, within the
            // rounding of Qt's premultiplied pixmaps.
            const QImage expected = QImage(QStringLiteral(LANE_ICON_DIR "/%1.png").arg(size))
                                        .convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!expected.isNull(), "the build's icon images are missing");
            int worst = 0;
            for (int y = 0; y < size; ++y) {
                for (int x0 = 0; x0 < size; ++x0) {
                    const QRgb a = found->pixel(x0, y), b = expected.pixel(x0, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            }
            QVERIFY2(worst <= 4, qPrintable(QStringLiteral("%1's icon of %2 pixels is not the program's: a channel differs by %3")
                                                .arg(QLatin1String(model::name(role))).arg(size).arg(worst)));
        }
    }
}

QTEST_GUILESS_MAIN(TestWindowIcon)
#include "tst_windowicon.moc"
