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
constexpr QRgb Sentinel = 0xFF123456;

// The signal panel's 8 x 8 lamps: 615 twips on a 1000-twip grid.
std::vector<tk::DiscState> grid()
{
    std::vector<tk::DiscState> discs;
    for (int row = 1; row <= 8; ++row) {
        for (int column = 1; column <= 8; ++column)
            discs.push_back({ { 100.0f + 1000 * column, 1000.0f * row, 615, 615 }, Black });
    }
    return discs;
}

const QSize PanelSize(650, 643);

// The window painted whole into an image of its device pixels.
QImage painted(tk::DiscPainter& painter, const std::vector<tk::DiscState>& discs, qreal ratio)
{
    const QSize device = (QSizeF(PanelSize) * ratio).toSize() + QSize(1, 1);
    QImage image(device, QImage::Format_RGB32);
    image.fill(Sentinel);
    QPainter p(&image);
    painter.paint(p, QRect(QPoint(), device), discs, Black, PanelSize, ratio);
    return image;
}

} // namespace

class TestDiscPainter : public QObject {
    Q_OBJECT

private slots:
    void shouldPaintOneFillWhenNoDiscIsLit();
    void shouldTileTheWindowWithGroundAndLoneDiscs_data();
    void shouldTileTheWindowWithGroundAndLoneDiscs();
    void shouldTellOverlappingDiscsFromLoneOnes();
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

QTEST_MAIN(TestDiscPainter)
#include "tst_discpainter.moc"
