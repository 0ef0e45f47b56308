#include "window.h"

#include "accessiblewindow.h"
#include "disccache.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    laidOut_ = false;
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
        return;
    }
    if (pending_.isEmpty())
        invalidated.emplace_back(this);
    pending_ |= reach(rect);
}

void Window::flushInvalidation()
{
    const QRect pending = pending_;
    pending_ = QRect();
    update(pending);
}

void Window::layOut(qreal ratio)
{
    footprints_.clear();
    footprints_.reserve(discs_.size());
    for (const DiscState& disc : discs_) {
        const QRectF pixels = toPixels(disc.rect);
        const QRectF device(pixels.topLeft() * ratio, pixels.size() * ratio);
        footprints_.push_back({placeDisc(device), true});
    }
    // Every pair, compared inline: an empty image counts as meeting the
    // others it lies across, which costs only an opaque copy.
    for (size_t i = 0; i < footprints_.size(); ++i) {
        const QRect& a = footprints_[i].place.rect;
        for (size_t j = i + 1; j < footprints_.size(); ++j) {
            const QRect& b = footprints_[j].place.rect;
            if (a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom()
                && b.top() <= a.bottom())
                footprints_[i].lone = footprints_[j].lone = false;
        }
    }
    ground_.clear();
    groundKnown_ = false;
    laidOutRatio_ = ratio;
    laidOutSize_ = size();
    laidOut_ = true;
}

// Only a paint with a lone disc lit needs the ground: found then, once per
// layout.
void Window::layGround()
{
    // The ground, band by band between the lone images' tops and bottoms:
    // in each band, what lies between the images crossing it. A margin of a
    // pixel past the window's scaled size leaves out nothing Qt may clip to.
    const int right = int(std::ceil(width() * laidOutRatio_)) + 1;
    const int bottom = int(std::ceil(height() * laidOutRatio_)) + 1;
    std::vector<int> edges{0, bottom};
    for (const Footprint& footprint : footprints_) {
        if (footprint.lone) {
            edges.push_back(std::clamp(footprint.place.rect.top(), 0, bottom));
            edges.push_back(std::clamp(footprint.place.rect.bottom() + 1, 0, bottom));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> across;
    for (size_t band = 0; band + 1 < edges.size(); ++band) {
        const int top = edges[band];
        const int height = edges[band + 1] - top;
        across.clear();
        for (const Footprint& footprint : footprints_) {
            const QRect& image = footprint.place.rect;
            if (footprint.lone && image.top() <= top && image.bottom() >= top)
                across.emplace_back(image.left(), image.right() + 1);
        }
        std::sort(across.begin(), across.end());
        int x = 0;
        for (const auto& [from, to] : across) {
            if (from > x)
                ground_.emplace_back(x, top, from - x, height);
            x = std::max(x, to);
        }
        if (x < right)
            ground_.emplace_back(x, top, right - x, height);
    }
    groundKnown_ = true;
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
    laidOut_ = false;
}

void Window::paintEvent(QPaintEvent*)
{
    ++paints_;
    const qreal ratio = devicePixelRatioF();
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
    // The window has no background of its own (it paints opaque): its
    // colour goes only where no lone disc's opaque image will cover it.
    const QColor ground = toQColor(background_);
    // No lamp lit at all, as at the first frame: one fill, and no layout.
    if (std::none_of(discs_.begin(), discs_.end(),
                     [this](const DiscState& disc) { return disc.fill != background_; })) {
        painter.fillRect(dirty, ground);
        return;
    }
    if (!laidOut_ || ratio != laidOutRatio_ || size() != laidOutSize_)
        layOut(ratio);
    bool litLone = false;
    for (size_t i = 0; i < discs_.size() && !litLone; ++i) {
        litLone = footprints_[i].lone && discs_[i].fill != background_
                  && footprints_[i].place.rect.intersects(dirty);
    }
    // With no lone disc lit in the dirty rectangle nothing opaque goes over
    // it, and one fill is cheaper than the ground's many.
    if (!litLone) {
        painter.fillRect(dirty, ground);
    } else {
        if (!groundKnown_)
            layGround();
        for (const QRect& rect : ground_) {
            const QRect part = rect & dirty;
            if (!part.isEmpty())
                painter.fillRect(part, ground);
        }
    }
    for (size_t i = 0; i < discs_.size(); ++i) {
        const DiscState& disc = discs_[i];
        const Footprint& footprint = footprints_[i];
        if (!footprint.place.rect.intersects(dirty))
            continue;
        // A disc in the window's own colour, having no outline, is only
        // ground: laid where a lone disc's image would go, and otherwise
        // already there.
        if (disc.fill == background_) {
            if (footprint.lone && litLone)
                painter.fillRect(footprint.place.rect, ground);
            continue;
        }
        // A lone disc comes opaque, on the window's colour: a plain copy of
        // rows. One that others overlap is blended over what is there.
        const std::optional<Colour> under =
            footprint.lone ? std::optional<Colour>(background_) : std::nullopt;
        painter.drawImage(footprint.place.rect.topLeft(),
                          DiscCache::instance().disc(disc.fill, under, footprint.place));
    }
}

QRect Window::screenArea() const
{
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    return on ? on->geometry() : QRect();
}

void Window::keepWithinScreen()
{
    const QRect area = screenArea();
    const QRect now = geometry();
    if (area.isEmpty())
        return;
    if (area.contains(now))
        lastFitting_ = now;
    // A screen smaller than the size the window was made with is no reason
    // to change it.
    const QSize bound = area.size().expandedTo(designed_);
    if (now.width() <= bound.width() && now.height() <= bound.height())
        return;
    // Larger than the screen (a window manager obeying another client's
    // size hints made one 65533 pixels square): its pixels would cost
    // gigabytes that nobody can see. Put back before the paint; Qt writes
    // the window's own size hints again with the request.
    setGeometry(lastFitting_.isValid() ? lastFitting_ : QRect(now.topLeft(), now.size().boundedTo(bound)));
}

void Window::resizeEvent(QResizeEvent*)
{
    keepWithinScreen();
}

void Window::moveEvent(QMoveEvent*)
{
    keepWithinScreen();
}

namespace {

xcb_connection_t* xConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t wmStateAtom(xcb_connection_t* c)
{
    static xcb_atom_t atom = [c] {
        static const char name[] = "WM_STATE";
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return found;
    }();
    return atom;
}

}  // namespace

bool Window::reclaim()
{
    xcb_connection_t* c = xConnection();
    if (!c || !internalWinId() || awaitingFirstMap(this))
        return false;
    const xcb_window_t id = xcb_window_t(internalWinId());
    // One round trip: whether the window is there, mapped, and whose child.
    const auto attributesAsked = xcb_get_window_attributes(c, id);
    const auto treeAsked = xcb_query_tree(c, id);
    const auto stateAsked = xcb_get_property(c, 0, id, wmStateAtom(c), XCB_ATOM_ANY, 0, 1);
    // Errors (the window is gone) come back here, not to Qt's log.
    xcb_generic_error_t* errors[3] = {};
    auto* attributes = xcb_get_window_attributes_reply(c, attributesAsked, &errors[0]);
    auto* tree = xcb_query_tree_reply(c, treeAsked, &errors[1]);
    auto* state = xcb_get_property_reply(c, stateAsked, &errors[2]);
    for (xcb_generic_error_t* error : errors)
        free(error);
    // Gone (destroyed by another client) counts as not viewable.
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // The window's parent is the root, or a window manager's frame around
    // a window it manages (which carries WM_STATE); any other is another
    // client's.
    const bool managed = state && state->type != XCB_ATOM_NONE;
    const bool foreignParent = tree && tree->parent != tree->root && !managed;
    free(attributes);
    free(tree);
    free(state);

    // Shown means wholly on the screen: where it last was.
    const QRect area = screenArea();
    if (lastFitting_.isValid() && !area.isEmpty() && !area.contains(geometry()))
        setGeometry(lastFitting_);
    if (viewable && !foreignParent)
        return false;
    // A new native window of the same geometry and state on the root,
    // mapped by the show that follows: a window manager takes it in as a
    // new one. (Withdrawing and mapping the old one again would leave Qt
    // taking it for mapped before its new map, and activating it then,
    // after the windows shown after it.)
    destroy(true, true);
    hide();
    return true;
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
