#include "window.h"

#include "accessiblewindow.h"
#include "convert.h"
#include "debug_p.h"
#include "dispatch.h"
#include "keys.h"
#include "scale.h"
#include "stacking.h"
#include "x11/lamppictures_p.h"
#include "x11/placement_p.h"
#include "x11/stackingstates_p.h"
#include "x11/windowmanager_p.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tk {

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
    // WM_WINDOW_ROLE: how a window manager's rules, and the tests, know
    // each window for what it is.
    setWindowRole(QString::fromLatin1(d.name));
    installAccessibility();
    setAccessibleName(QString::fromUtf8(d.accessibleName ? d.accessibleName : d.name));
    if (d.accessibleDescription)
        setAccessibleDescription(QString::fromUtf8(d.accessibleDescription));
    // Qt replaces an empty title with the program's name, and window managers
    // show one as "Unnamed Window": a lone space is what shows as no title.
    setWindowTitle(*d.caption ? QString::fromUtf8(d.caption) : QStringLiteral(" "));
    // A window without a caption still has a name for the window lists and
    // minimised icons that show a window's icon name, which no title bar
    // draws.
    if (!*d.caption)
        setWindowIconText(accessibleName());

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toQColor(background_));
    setPalette(palette);
    // paintEvent lays every pixel itself, the window's colour only where
    // no opaque disc goes (the palette still serves the controls).
    setAttribute(Qt::WA_OpaquePaintEvent);

    const QSize client(qRound(d.clientWidth / TwipsPerPixel), qRound(d.clientHeight / TwipsPerPixel));
    designed_ = client;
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
    discPainter_.discsMoved();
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

namespace {

int handlersRunning = 0;
// Windows with an invalidation waiting for the running handler to end.
std::vector<QPointer<Window>> invalidated;

}  // namespace

HandlerScope::HandlerScope()
{
    ++handlersRunning;
}

HandlerScope::~HandlerScope()
{
    if (--handlersRunning > 0)
        return;
    std::vector<QPointer<Window>> windows;
    windows.swap(invalidated);
    for (const QPointer<Window>& window : windows) {
        if (window)
            window->flushInvalidation();
    }
}

void Window::invalidate(const Rect& rect)
{
    // Qt repaints a window whole when it is shown.
    if (!isVisible())
        return;
    // A handler's 64 writes would otherwise be 64 updates, each merged into
    // Qt's dirty region: one rectangle, asked for once, costs a fraction.
    if (handlersRunning == 0) {
        update(reach(rect));
        announceDiscsChanged(*this);
        return;
    }
    if (pending_.isEmpty())
        invalidated.emplace_back(this);
    // Drawn from pictures, the discs that changed are found when the
    // handler ends: the whole window stands for them.
    pending_ = drawsFromPictures() ? QRect(QPoint(), size()) : pending_ | reach(rect);
}

void Window::flushInvalidation()
{
    const QRect pending = pending_;
    pending_ = QRect();
    if (drawsFromPictures()) {
        ++paints_;
        pictures_->drawChanged(discs_, discPainter_, size(), devicePixelRatioF());
    } else {
        update(pending);
    }
    // What the discs show, told once the handler has painted all of it.
    announceDiscsChanged(*this);
}

void Window::setDiscFill(int slot, Colour fill)
{
    DiscState& disc = discs_[size_t(slot)];
    if (disc.fill == fill)
        return;
    disc.fill = fill;
    invalidate(disc.rect);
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
    discPainter_.discsMoved();
}

void Window::paintEvent(QPaintEvent*)
{
    ++paints_;
    const qreal ratio = devicePixelRatioF();
    if (drawsFromPictures()) {
        // A native window Qt made anew without a show (on another X screen)
        // is taken up first; one the pictures cannot serve is painted by
        // the painter, next time.
        if (!pictures_->attachedTo(internalWinId()))
            choosePictures();
        if (drawsFromPictures())
            pictures_->drawAll(discs_, discPainter_, size(), ratio);
        else
            update();
        return;
    }
    QPainter painter(this);
    // No paint engine (the backing store could not be had): nothing to draw on.
    if (!painter.isActive() || !painter.paintEngine())
        return;
    // Device pixels: the cached discs are rendered at their exact sub-pixel
    // offset and copied to whole device pixels.
    painter.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // What Qt lets this paint change, in device pixels. Fills kept inside it
    // are plain row fills; one that crosses it is clipped span by span.
    const QRegion clip = painter.paintEngine()->systemClip();
    const QRect dirty =
        clip.isEmpty() ? QRect(QPoint(), size() * ratio + QSize(1, 1)) : clip.boundingRect();
    discPainter_.paint(painter, dirty, discs_, background_, size(), ratio);
}

QPaintEngine* Window::paintEngine() const
{
    return drawsFromPictures() ? nullptr : QWidget::paintEngine();
}

void Window::choosePictures()
{
    // Qt's controls need its painter.
    const bool discsAlone =
        !discs_.empty() && !findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (discsAlone && !pictures_ && x11::LampPictures::enabled())
        pictures_ = std::make_unique<x11::LampPictures>(objectName(), background_);
    setAttribute(Qt::WA_PaintOnScreen, pictures_ && pictures_->attach(internalWinId()));
}

std::size_t Window::pictureBytes() const
{
    return pictures_ ? pictures_->bytes() : 0;
}

QRect Window::screenArea() const
{
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    return on ? on->geometry() : QRect();
}

void Window::keepWithinScreen()
{
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = on ? on->geometry() : QRect();
    const QRect now = geometry();
    if (area.isEmpty())
        return;
    if (area.contains(now))
        lastFitting_ = now;
    // In device pixels, which are what the window's pixels cost: the
    // screen's, or the size the window was made with at a scale the screen
    // can show, if larger (a screen smaller than that is no reason to
    // change it).
    const qreal ratio = devicePixelRatioF();
    const QSizeF most = (QSizeF(area.size()) * ratio)
                            .expandedTo(QSizeF(designed_) * std::min(ratio, largestScaleOf(on)));
    const QSizeF device = QSizeF(now.size()) * ratio;
    if (device.width() < most.width() + 1 && device.height() < most.height() + 1)
        return;
    // Larger than that on either side (a window manager obeying another
    // client's size hints made one 65533 pixels square): its pixels would
    // cost gigabytes that nobody can see. Put back before the paint; Qt
    // writes the window's own size hints again with the request.
    const QSize bound = (most / ratio).toSize();
    const QRect back = lastFitting_.isValid() ? lastFitting_ : now;
    qCDebug(lcBounds) << objectName() << "of" << now.size() << "put back within" << bound;
    setGeometry(QRect(back.topLeft(), back.size().boundedTo(bound)));
}

void Window::resizeEvent(QResizeEvent*)
{
    keepWithinScreen();
}

void Window::moveEvent(QMoveEvent*)
{
    // Asked once, when the window is first framed: such a manager takes a
    // later request as the client's own place.
    if (const auto framed = askedPlace_ ? x11::frameTookAskedPlace(internalWinId(), *askedPlace_)
                                        : std::nullopt) {
        const QPoint asked = *std::exchange(askedPlace_, std::nullopt);
        if (*framed) {
            qCDebug(lcBounds) << objectName() << "framed where its client was asked to be:"
                              << "asked again for" << asked;
            setGeometry(QRect(asked, size()));
            return;
        }
    }
    keepWithinScreen();
}

bool Window::reclaim()
{
    if (!x11::connection() || !internalWinId())
        return false;
    const auto id = x11::NativeWindow(internalWinId());
    if (awaitingFirstMap(this)) {
        // Its map is on its way, unless the window manager it was asked of
        // has given way since: one that ended holding the request never
        // maps it, and the windows shown after it would wait for good.
        const std::optional<x11::NativeWindow> manager = x11::managerOf(id);
        if (!manager || *manager == managerSeen_)
            return false;
        qCDebug(lcReclaim) << objectName() << "made anew: the window manager asked to map it"
                           << "has given way before it did";
        destroy(true, true);
        hide();
        return true;
    }
    const x11::Place place = x11::placeOf(id);
    // The window's parent is the root, or a running window manager's frame
    // around a window it manages: one that carries WM_STATE and that the
    // manager lists. Any other is another client's: WM_STATE is any
    // client's to write, and with no manager there are no frames.
    const bool managed = place.framed && place.manager && place.hasWmState
                         && x11::listedByManager(place.root, id);
    const bool foreignParent = place.framed && !managed;

    // In place, but perhaps under a window manager that took over without
    // taking it in (docs/history.md, "A new window manager"): unmanaged, it
    // can neither be raised nor activated. Judged only after a change of
    // manager, by the new one's list of the windows it manages.
    bool orphaned = false;
    if (place.viewable && !foreignParent && place.exists && place.manager != managerSeen_) {
        orphaned = place.manager && !x11::listedByManager(place.root, id);
        managerSeen_ = place.manager;
    }

    // Shown means wholly on the screen: where it last was.
    const QRect area = screenArea();
    if (lastFitting_.isValid() && !area.isEmpty() && !area.contains(geometry()))
        setGeometry(lastFitting_);
    if (place.viewable && !foreignParent && !orphaned)
        return false;
    qCDebug(lcReclaim) << objectName() << "made anew:"
                       << (!place.exists       ? "destroyed by another client"
                           : foreignParent    ? "in another client's window"
                           : orphaned         ? "unmanaged by the new window manager"
                                              : "not on the screen");
    // A new native window of the same geometry and state on the root,
    // mapped by the show that follows: a window manager takes it in as a
    // new one (docs/history.md, "Reclaiming a window").
    destroy(true, true);
    hide();
    return true;
}

void withdrawStackingStates(const std::vector<QWidget*>& windows)
{
    std::vector<x11::NativeWindow> ids;
    for (QWidget* w : windows) {
        if (w->internalWinId())
            ids.push_back(x11::NativeWindow(w->internalWinId()));
    }
    x11::withdrawStackingStates(ids);
}

void Window::showEvent(QShowEvent* event)
{
    // The manager that will take the window in: one that replaces it later
    // is judged by whether it did so too.
    if (internalWinId()) {
        if (const std::optional<x11::NativeWindow> manager
            = x11::managerOf(x11::NativeWindow(internalWinId())))
            managerSeen_ = *manager;
    }
    // Each native window anew: a reclaimed one is another.
    choosePictures();
    QWidget::showEvent(event);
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

bool Window::clicksFromKeyboard() const
{
    return form_ && form_->description().clickFromKeyboard;
}

void Window::clickWithoutPointer()
{
    if (!form_)
        return;
    // A key reaches the active window, which is already where a click would
    // bring it; an action may come for another, which comes to the front
    // first as after a click.
    if (!isActiveWindow())
        requestFront(this, false);
    Form* form = form_;
    dispatch([form] { form->Form_Click(); });
}

void Window::keyPressEvent(QKeyEvent* event)
{
    if (!clicksFromKeyboard() || !isClickKey(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A key held down is one click.
    if (!event->isAutoRepeat())
        clickWithoutPointer();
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
