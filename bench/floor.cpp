// The floor of the start-up measurements: an empty black Qt Widgets window
// of the signal panel's size that quits right after its first frame.
#include "firstframe.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

// The signal panel's client area, in pixels.
constexpr int Width = 650;
constexpr int Height = 643;

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(Width, Height);
    window.show();
    new bench::FirstFrame(&window, bench::reportFirstFrameAndExit);
    return QApplication::exec();
}
