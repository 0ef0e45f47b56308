// A plain Qt Widgets program of the same windows as the signal panel and its
// backdrop, with none of the program's code: a black 650 x 643 window,
// centred; a click on it (or Space) paints the red diagonal cross and shows a black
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
        for (int i = 1; i <= 8; ++i) {
            for (const QPointF centre : {oracle::lampCentre(i, i), oracle::lampCentre(i, 9 - i)})
                p.drawEllipse(centre, 25, 25);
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
