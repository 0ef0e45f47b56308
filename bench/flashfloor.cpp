// The floor of the flashing: a Qt Widgets window of the signal panel's size
// drawing on its own native window, with no paint engine: per tick the 64
// lamps' squares copied from two pictures made once (red and green, the
// checkerboard's colours), one flush, no reply awaited. What a tick costs
// a Qt program and its X server at the least, measured by the same probe
// as the program.
//
//   bench-flash-floor flash SECONDS
#include "flashprobe.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// The signal panel's client area and lamps, in pixels: lamps on a grid of
// 1000 twips, 615 across, at 15 twips a pixel.
constexpr int Width = 650;
constexpr int Height = 643;
constexpr double TwipsPerPixel = 15;
constexpr int IntervalMs = 250;

class Floor final : public QWidget {
public:
    Floor()
    {
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(Width, Height);
    }

    QPaintEngine* paintEngine() const override { return nullptr; }

    int ticks() const { return ticks_; }
    long pictureBytes() const { return pictures_[0] ? 2L * side_ * side_ * 4 : 0; }

    void tick()
    {
        xcb_connection_t* c = connection();
        if (!c || !internalWinId())
            return;
        const auto window = xcb_window_t(internalWinId());
        if (!pictures_[0])
            makePictures(c, window);
        ++ticks_;
        const double k = devicePixelRatioF() / TwipsPerPixel;
        for (int lamp = 0; lamp < 64; ++lamp) {
            const int row = lamp / 8 + 1;
            const int column = lamp % 8 + 1;
            // The checkerboard's 2 x 2 blocks swap colour every tick.
            const bool block = ((row - 1) / 2 + (column - 1) / 2) % 2 == 0;
            xcb_copy_area(c, pictures_[(ticks_ % 2 == 0) == block], window, gc_, 0, 0,
                std::int16_t(std::floor((100 + 1000 * column) * k)),
                std::int16_t(std::floor(1000 * row * k)), std::uint16_t(side_),
                std::uint16_t(side_));
        }
        xcb_flush(c);
    }

protected:
    void paintEvent(QPaintEvent*) override { }

private:
    static xcb_connection_t* connection()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    void makePictures(xcb_connection_t* c, xcb_window_t window)
    {
        side_ = int(std::ceil(615 * devicePixelRatioF() / TwipsPerPixel)) + 1;
        gc_ = xcb_generate_id(c);
        const std::uint32_t values[] = { 0, 0 };
        xcb_create_gc(c, gc_, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        const std::uint32_t colours[] = { 0xFF0000, 0x00FF00 };
        for (int i = 0; i < 2; ++i) {
            pictures_[i] = xcb_generate_id(c);
            xcb_create_pixmap(
                c, 24, pictures_[i], window, std::uint16_t(side_), std::uint16_t(side_));
            xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &colours[i]);
            const xcb_rectangle_t all { 0, 0, std::uint16_t(side_), std::uint16_t(side_) };
            xcb_poly_fill_rectangle(c, pictures_[i], gc_, 1, &all);
        }
    }

    xcb_pixmap_t pictures_[2] = { 0, 0 };
    xcb_gcontext_t gc_ = 0;
    int side_ = 0;
    int ticks_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "flash") != 0 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: bench-flash-floor flash SECONDS\n");
        return 2;
    }
    const int seconds = std::atoi(argv[2]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Floor floor;
    QPalette palette = floor.palette();
    palette.setColor(QPalette::Window, Qt::black);
    floor.setPalette(palette);
    floor.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(IntervalMs);
    QObject::connect(&timer, &QTimer::timeout, &floor, &Floor::tick);
    auto* probe = new bench::FlashProbe(
        &timer, [&floor] { return floor.ticks(); }, [&floor] { return floor.pictureBytes(); });
    probe->reportAfter(seconds);
    timer.start();
    return QApplication::exec();
}
