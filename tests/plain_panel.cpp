// A plain Qt Widgets program of the same windows as the signal panel and its
// backdrop, with none of the program's code: a black 650 x 643 window,
// centred; a click on it (or Space) paints the red cross and shows a black
// backdrop over the screen, and once the backdrop is exposed brings the
// panel back in front of it (raise and activate, Qt's own API); the next
// click puts every lamp out. compositor_lag runs it beside the program, to tell what a
// compositing manager does to any Qt program from what the program does.
#include "oracle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

class Panel final : public QWidget {
public:
    Panel()
    {
        setWindowRole(QStringLiteral("Form1"));
        setWindowTitle(QStringLiteral(" "));
        setFixedSize(650, 643);
        backdrop_.setWindowRole(QStringLiteral("Form3"));
        backdrop_.setWindowFlags(Qt::FramelessWindowHint);
        QPalette black = backdrop_.palette();
        black.setColor(QPalette::Window, Qt::black);
        backdrop_.setPalette(black);
        backdrop_.setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!cross_)
            return;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        // The program's cross, lamp for lamp, as the tests' oracle has it.
        const double radius = oracle::LampTwips / oracle::TwipsPerPixel / 2;
        for (int row = 1; row <= 8; ++row) {
            for (int column = 1; column <= 8; ++column) {
                if (oracle::Cruz.rows[row - 1][column - 1] == 'X')
                    p.drawEllipse(oracle::lampCentre(row, column), radius, radius);
            }
        }
    }

    void mouseReleaseEvent(QMouseEvent*) override { toggle(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space)
            toggle();
    }

    void toggle()
    {
        cross_ = !cross_;
        update();
        if (!cross_)
            return;
        if (backdrop_.isVisible()) {
            raise();
            activateWindow();
            return;
        }
        backdrop_.showMaximized();
        backdrop_.windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && backdrop_.windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            raise();
            activateWindow();
        }
        return false;
    }

private:
    QWidget backdrop_;
    bool cross_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Panel panel;
    panel.move(panel.screen()->availableGeometry().center() - panel.rect().center());
    panel.show();
    return app.exec();
}
