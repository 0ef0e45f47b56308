// A plain Qt Widgets program of the same windows as the program's, with none
// of the program's code: a black 650 x 643 panel, centred; Space on it paints
// the red cross and shows a black backdrop over the screen, and once the
// backdrop is exposed brings the panel back in front of it (raise and
// activate, Qt's own API). A click on the backdrop brings the panel, then a
// small grey control window, to the front, the control window active; Space
// there puts every lamp out, behind it, as "Apagar tudo" does.
// compositor_lag runs it beside the program, to tell what a compositing
// manager does to any Qt program from what the program does.
#include "oracle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {

// A window of one colour that calls back on a click, or on Space.
class Plain final : public QWidget {
public:
    Plain(const QString& role, QColor colour, std::function<void()> onInput)
        : onInput_(std::move(onInput))
    {
        setWindowRole(role);
        setWindowTitle(QStringLiteral(" "));
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        setAutoFillBackground(true);
    }

protected:
    void mouseReleaseEvent(QMouseEvent*) override { onInput_(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space)
            onInput_();
    }

private:
    std::function<void()> onInput_;
};

class Panel final : public QWidget {
public:
    Panel()
    {
        setWindowRole(QStringLiteral("Form1"));
        setWindowTitle(QStringLiteral(" "));
        setFixedSize(650, 643);
        backdrop_.setWindowFlags(Qt::FramelessWindowHint);
        // The program's control panel's size, placed by the manager.
        control_.setFixedSize(124, 167);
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

    void mouseReleaseEvent(QMouseEvent*) override { present(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space)
            present();
    }

    void present()
    {
        cross_ = true;
        update();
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
    void callControl()
    {
        raise();
        control_.show();
        control_.raise();
        control_.activateWindow();
    }

    void putOut()
    {
        cross_ = false;
        update();
    }

    Plain backdrop_{QStringLiteral("Form3"), Qt::black, [this] { callControl(); }};
    Plain control_{QStringLiteral("Form2"), QColor(0xE0E0E0), [this] { putOut(); }};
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
