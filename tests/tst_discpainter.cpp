// The painting of a window of discs without a widget: into an image, at
// whole and fractional scales. Every pixel of the window is either ground
// or under a lone disc's opaque image, never both; a disc that another's
// image reaches is blended, not copied opaque; a lit disc shows its fill at
// its centre and the gaps the window's colour.
#include "discpainter.h"
#include "oracle.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QtTest>

namespace {

constexpr tk::Colour Black = 0x000000;
constexpr tk::Colour Red = 0x0000FF; // 0x00BBGGRR
constexpr tk::Colour Green = 0x00FF00;
constexpr QRgb Sentinel = 0xFF123456;

// The signal panel's 8 x 8 lamps, as the oracle places them.
std::vector<tk::DiscState> grid()
{
    std::vector<tk::DiscState> discs;
    for (int lamp = 1; lamp <= oracle::Lamps; ++lamp) {
        const auto [row, column] = oracle::placeOf(lamp);
        const QRect r = oracle::lampTwips(row, column);
        discs.push_back({ { float(r.x()), float(r.y()), float(r.width()), float(r.height()) }, Black });
    }
    return discs;
}

const QSize PanelSize(650, 643);

// The window painted whole into an image of its device pixels.
QImage painted(tk::DiscPainter& painter, const std::vector<tk::DiscState>& discs, qreal ratio,
    QSize size = PanelSize)
{
    const QSize device = (QSizeF(size) * ratio).toSize() + QSize(1, 1);
    QImage image(device, QImage::Format_RGB32);
    image.fill(Sentinel);
    QPainter p(&image);
    painter.paint(p, QRect(QPoint(), device), discs, Black, size, ratio);
    return image;
}

// The first pixel a paint left out, described; empty when it painted all.
QString unpainted(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == Sentinel)
                return QStringLiteral("%1,%2 of %3 x %4 left unpainted")
                    .arg(x)
                    .arg(y)
                    .arg(image.width())
                    .arg(image.height());
        }
    }
    return {};
}

} // namespace

class TestDiscPainter : public QObject {
    Q_OBJECT

private slots:
    void shouldPaintOneFillWhenNoDiscIsLit();
    void shouldTileTheWindowWithGroundAndLoneDiscs_data();
    void shouldTileTheWindowWithGroundAndLoneDiscs();
    void shouldTellOverlappingDiscsFromLoneOnes();
    void shouldBlendDiscsWhoseImagesShareOnePixelLine_data();
    void shouldBlendDiscsWhoseImagesShareOnePixelLine();
    void shouldCoverANewSizeWithGround_data();
    void shouldCoverANewSizeWithGround();
};

void TestDiscPainter::shouldPaintOneFillWhenNoDiscIsLit()
{
    tk::DiscPainter painter;
    const QImage image = painted(painter, grid(), 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixel(x, y), QRgb(0xFF000000));
    }
    QVERIFY(painter.ground().empty()); // no layout was needed
}

void TestDiscPainter::shouldTileTheWindowWithGroundAndLoneDiscs_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("scale 1") << qreal(1);
    QTest::newRow("scale 1.25") << qreal(1.25);
    QTest::newRow("scale 1.5") << qreal(1.5);
    QTest::newRow("scale 2") << qreal(2);
}

void TestDiscPainter::shouldTileTheWindowWithGroundAndLoneDiscs()
{
    QFETCH(qreal, ratio);
    std::vector<tk::DiscState> discs = grid();
    discs[0].fill = Red; // lamp 1 lit: the ground is needed
    tk::DiscPainter painter;
    const QImage image = painted(painter, discs, ratio);

    // Ground and lone images never overlap, and together cover the window.
    QRegion covered;
    qint64 area = 0;
    for (const QRect& r : painter.ground()) {
        covered += r;
        area += qint64(r.width()) * r.height();
    }
    const QRect window(QPoint(), image.size());
    for (size_t i = 0; i < discs.size(); ++i) {
        QVERIFY2(painter.lone(i), qPrintable(QStringLiteral("lamp %1 not lone").arg(i + 1)));
        const QRect r
            = tk::placeDisc(QRectF(QPointF(discs[i].rect.left, discs[i].rect.top) / 15 * ratio,
                                QSizeF(discs[i].rect.width, discs[i].rect.height) / 15 * ratio))
                  .rect;
        covered += r;
        area += qint64(r.width()) * r.height();
    }
    QVERIFY(covered.contains(window));
    qint64 union_ = 0;
    for (const QRect& r : covered)
        union_ += qint64(r.width()) * r.height();
    QCOMPARE(area, union_); // no pixel counted twice

    // Every pixel painted; lamp 1 red at its centre, lamp 2 and the gap
    // between them the window's colour.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(image.pixel(x, y) != Sentinel);
    }
    auto centre = [ratio](int column) { return oracle::lampCentre(1, column, ratio).toPoint(); };
    QCOMPARE(image.pixel(centre(1)), QRgb(0xFFFF0000));
    QCOMPARE(image.pixel(centre(2)), QRgb(0xFF000000));
    const QPoint gap((centre(1) + centre(2)) / 2);
    QCOMPARE(image.pixel(gap), QRgb(0xFF000000));
}

void TestDiscPainter::shouldTellOverlappingDiscsFromLoneOnes()
{
    const std::vector<tk::DiscState> discs = { { { 0, 0, 615, 615 }, Red },
        { { 300, 300, 615, 615 }, Red }, { { 3000, 3000, 615, 615 }, Red } };
    tk::DiscPainter painter;
    painted(painter, discs, 1);
    QVERIFY(!painter.lone(0));
    QVERIFY(!painter.lone(1));
    QVERIFY(painter.lone(2));
}

void TestDiscPainter::shouldBlendDiscsWhoseImagesShareOnePixelLine_data()
{
    QTest::addColumn<bool>("across"); // side by side, else one above the other
    QTest::addColumn<bool>("nearFirst"); // the left or upper disc is the first
    QTest::newRow("side by side, the left one first") << true << true;
    QTest::newRow("side by side, the right one first") << true << false;
    QTest::newRow("one above the other, the upper one first") << false << true;
    QTest::newRow("one above the other, the lower one first") << false << false;
}

// Two discs of 40.5 pixels, the second starting where the first ends, in
// the middle of a pixel: their images share that pixel's column (or row),
// each disc covering about half of it on their common centre line. Drawn
// as they are, that pixel shows both colours; an image copied opaque would
// wipe out the other disc's half with its corner.
void TestDiscPainter::shouldBlendDiscsWhoseImagesShareOnePixelLine()
{
    QFETCH(bool, across);
    QFETCH(bool, nearFirst);
    constexpr float Size = 607.5f; // 40.5 pixels
    const tk::Rect nearDisc { 1500, 1500, Size, Size };
    const tk::Rect farDisc = across ? tk::Rect { 1500 + Size, 1500, Size, Size }
                                    : tk::Rect { 1500, 1500 + Size, Size, Size };
    std::vector<tk::DiscState> discs { { nearDisc, Red }, { farDisc, Green } };
    if (!nearFirst)
        std::swap(discs[0], discs[1]);
    tk::DiscPainter painter;
    const QImage image = painted(painter, discs, 1);
    // The shared line: pixel 140 (the near disc's last, the far one's
    // first), on the discs' common centre line, 120.
    const QPoint shared = across ? QPoint(140, 120) : QPoint(120, 140);
    const QRgb seen = image.pixel(shared);
    QVERIFY2(qRed(seen) > 0x20 && qGreen(seen) > 0x20,
        qPrintable(QStringLiteral("#%1 at %2,%3, where both discs show (lone: %4 %5)")
                       .arg(seen & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                       .arg(shared.x())
                       .arg(shared.y())
                       .arg(painter.lone(0))
                       .arg(painter.lone(1))));
    QVERIFY(!painter.lone(0) && !painter.lone(1));
}

void TestDiscPainter::shouldCoverANewSizeWithGround_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("scale 1") << qreal(1);
    QTest::newRow("scale 1.5") << qreal(1.5);
}

// A window made larger at the same scale (a stranger's resize, or a
// window manager's maximise) is painted whole at its new size: the ground
// found for the old size stops short of it.
void TestDiscPainter::shouldCoverANewSizeWithGround()
{
    QFETCH(qreal, ratio);
    std::vector<tk::DiscState> discs = grid();
    discs[0].fill = Red; // a lone disc lit: the ground is needed
    tk::DiscPainter painter;
    const QImage first = painted(painter, discs, ratio);
    QVERIFY2(unpainted(first).isEmpty(), qPrintable(unpainted(first)));
    const QImage larger = painted(painter, discs, ratio, PanelSize + QSize(200, 100));
    QVERIFY2(unpainted(larger).isEmpty(), qPrintable(unpainted(larger)));
    QCOMPARE(larger.pixel(oracle::lampCentre(1, 1, ratio).toPoint()), QRgb(0xFFFF0000));
}

QTEST_MAIN(TestDiscPainter)
#include "tst_discpainter.moc"
