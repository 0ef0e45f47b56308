#include "window.h"

#include "accessiblewindow.h"
#include "disccache.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <cmath>
#include <optional>

namespace tk {

QColor toQColor(Colour colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

QRectF toPixels(const Rect& rect)
{
    return QRectF(rect.left / TwipsPerPixel, rect.top / TwipsPerPixel,
                  rect.width / TwipsPerPixel, rect.height / TwipsPerPixel);
}

namespace {

// The pixels a disc's drawing may touch: its box and a pixel of margin for
// the antialiased edge.
QRect reach(const Rect& rect)
{
    return toPixels(rect).toAlignedRect().adjusted(-1, -1, 1, 1);
}

Qt::WindowFlags flagsFor(Border border)
{
    switch (border) {
    case Border::None:
        return Qt::Window | Qt::FramelessWindowHint;
    case Border::Fixed:
        return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
               | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
               | Qt::WindowCloseButtonHint;
    case Border::Sizable:
        break;
    }
    return Qt::Window;
}

}  // namespace

Window::Window(Form& form)
    : QWidget(nullptr, flagsFor(form.description().border)),
      form_(&form),
      background_(form.description().background)
{
    const WindowDescription& d = form.description();
    setObjectName(QString::fromLatin1(d.name));
    installAccessibility();
    setAccessibleName(QString::fromUtf8(d.accessibleName ? d.accessibleName : d.name));
    if (d.accessibleDescription)
        setAccessibleDescription(QString::fromUtf8(d.accessibleDescription));
    // Qt replaces an empty title with the program's name, and window managers
    // show one as "Unnamed Window": a lone space is what shows as no title.
    setWindowTitle(*d.caption ? QString::fromUtf8(d.caption) : QStringLiteral(" "));

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toQColor(background_));
    setPalette(palette);
    setAutoFillBackground(true);

    const QSize client(qRound(d.clientWidth / TwipsPerPixel), qRound(d.clientHeight / TwipsPerPixel));
    if (d.border == Border::Fixed)
        setFixedSize(client);
    else
        resize(client);
}

Window::~Window() = default;

int Window::addDiscs(int count, const DiscWords& words)
{
    const int first = int(discs_.size());
    discGroups_.push_back({first, count, words});
    discs_.resize(discs_.size() + size_t(count), DiscState{{}, background_});
    loneKnown_ = false;
    return first;
}

void Window::addFocusable(QWidget* control)
{
    if (!firstFocusable_)
        firstFocusable_ = control;
}

void Window::focusFirstControl()
{
    if (firstFocusable_)
        firstFocusable_->setFocus(Qt::OtherFocusReason);
}

void Window::invalidate(const Rect& rect)
{
    update(reach(rect));
}

void Window::findLoneDiscs()
{
    std::vector<QRect> reaches;
    reaches.reserve(discs_.size());
    for (const DiscState& disc : discs_)
        reaches.push_back(reach(disc.rect));
    lone_.assign(discs_.size(), true);
    for (size_t i = 0; i < reaches.size(); ++i) {
        for (size_t j = i + 1; j < reaches.size(); ++j) {
            if (reaches[i].intersects(reaches[j]))
                lone_[i] = lone_[j] = false;
        }
    }
    loneKnown_ = true;
}

void Window::setDiscFill(int slot, Colour fill)
{
    DiscState& disc = discs_[size_t(slot)];
    if (disc.fill == fill)
        return;
    disc.fill = fill;
    invalidate(disc.rect);
    announceDiscChange(*this, slot);
}

void Window::setDiscPosition(int slot, Twips left, Twips top)
{
    DiscState& disc = discs_[size_t(slot)];
    if (disc.rect.left == left && disc.rect.top == top)
        return;
    invalidate(disc.rect);
    disc.rect.left = left;
    disc.rect.top = top;
    invalidate(disc.rect);
    loneKnown_ = false;
}

void Window::paintEvent(QPaintEvent* event)
{
    ++paints_;
    // The background is already filled, so a disc in the window's own
    // colour, having no outline, needs no drawing at all.
    QPainter painter;
    const QRect dirty = event->rect();
    const qreal ratio = devicePixelRatioF();
    for (size_t i = 0; i < discs_.size(); ++i) {
        const DiscState& disc = discs_[i];
        if (disc.fill == background_)
            continue;
        const QRectF pixels = toPixels(disc.rect);
        if (!dirty.intersects(reach(disc.rect)))
            continue;
        if (!loneKnown_)
            findLoneDiscs();
        if (!painter.isActive()) {
            painter.begin(this);
            // Device pixels: the cached discs are rendered at their exact
            // sub-pixel offset and copied to whole device pixels.
            painter.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
        }
        const qreal x = pixels.left() * ratio;
        const qreal y = pixels.top() * ratio;
        const qreal wholeX = std::floor(x);
        const qreal wholeY = std::floor(y);
        // Under a disc that no other reaches there is only the background.
        const std::optional<Colour> ground =
            lone_[i] ? std::optional<Colour>(background_) : std::nullopt;
        const QImage& image = DiscCache::instance().disc(disc.fill, ground, x - wholeX, y - wholeY,
                                                         pixels.width() * ratio,
                                                         pixels.height() * ratio);
        const QPoint at{int(wholeX), int(wholeY)};
        // Clipped to the image alone, the copy is a blit of rows; against a
        // paint region of many rectangles Qt composes it span by span.
        painter.setClipRect(QRect(at, image.size()));
        painter.drawImage(at, image);
    }
}

void Window::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    // A click brings its window to the front before its handler runs; a
    // window manager does that itself, but not every desktop has one.
    if (pressed_)
        requestFront(this, false);
    event->accept();
}

void Window::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && form_) {
        Form* form = form_;
        dispatch([form] { form->Form_Click(); });
    }
}

void Window::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (form_) {
        Form* form = form_;
        dispatch([form] { form->closedByOperator(); });
    }
}

}  // namespace tk
