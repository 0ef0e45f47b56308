#include "accessiblewindow.h"

#include "accessibledisc.h"
#include "accessiblerequests.h"
#include "window.h"

#include <QAccessible>
#include <QPointer>

namespace tk {

AccessibleWindow::AccessibleWindow(Window* window)
    : QAccessibleWidget(window, QAccessible::Window), told_(discWords())
{
}

AccessibleWindow::~AccessibleWindow()
{
    // Entries never asked for are null. Deletion goes through the registry so that the id
    // disappears along with the object.
    for (AccessibleDisc* disc : discs_) {
        if (disc)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(disc));
    }
}

Window* AccessibleWindow::discWindow() const
{
    return static_cast<Window*>(widget());
}

int AccessibleWindow::widgetChildren() const
{
    return QAccessibleWidget::childCount();
}

int AccessibleWindow::childCount() const
{
    const Window* w = discWindow();
    return widgetChildren() + (w ? w->discCount() : 0);
}

AccessibleDisc* AccessibleWindow::disc(int slot) const
{
    const Window* w = discWindow();
    if (!w || slot < 0 || slot >= w->discCount())
        return nullptr;
    // The list only grows, so interfaces already handed out survive a drop in the disc count.
    // Resizing must come before the reference below is taken, as it can move the elements.
    if (discs_.size() < size_t(w->discCount()))
        discs_.resize(size_t(w->discCount()), nullptr);
    AccessibleDisc*& made = discs_[size_t(slot)];
    if (!made) {
        made = new AccessibleDisc(const_cast<AccessibleWindow&>(*this), slot);
        QAccessible::registerAccessibleInterface(made);
    }
    return made;
}

QAccessibleInterface* AccessibleWindow::child(int index) const
{
    const int widgets = widgetChildren();
    if (index < widgets)
        return QAccessibleWidget::child(index);
    // With 3 widget children, index 5 is slot 2; an index past the last disc yields null.
    return disc(index - widgets);
}

int AccessibleWindow::indexOfChild(const QAccessibleInterface* child) const
{
    // A disc belonging to another window gets -1, even though its slot number may exist here too.
    if (const auto* d = dynamic_cast<const AccessibleDisc*>(child))
        return d->parent() == this ? widgetChildren() + d->slot() : -1;
    return QAccessibleWidget::indexOfChild(child);
}

QAccessibleInterface* AccessibleWindow::childAt(int x, int y) const
{
    // Controls lie over the discs.
    if (QAccessibleInterface* control = QAccessibleWidget::childAt(x, y))
        return control;
    const Window* w = discWindow();
    if (!w)
        return nullptr;
    // Where rectangles overlap, the highest slot wins.
    for (int slot = w->discCount() - 1; slot >= 0; --slot) {
        AccessibleDisc* d = disc(slot);
        if (d->rect().contains(x, y))
            return d;
    }
    return nullptr;
}

QString AccessibleWindow::discWords() const
{
    const Window* w = discWindow();
    if (!w)
        return {};
    QStringList said;
    std::vector<Colour> colours;
    for (const Window::DiscGroup& group : w->discGroups()) {
        if (!group.words.whole)
            continue;
        colours.clear();
        for (int slot = group.first; slot < group.first + group.count; ++slot)
            colours.push_back(w->disc(slot).fill);
        QString words = QString::fromStdString(group.words.whole(colours));
        // A clause after the window's name.
        if (!words.isEmpty())
            said << words.left(1).toLower() + words.mid(1);
    }
    return said.join(QLatin1String(", "));
}

QString AccessibleWindow::text(QAccessible::Text t) const
{
    const QString own = QAccessibleWidget::text(t);
    if (t != QAccessible::Name)
        return own;
    told_ = discWords();
    if (told_.isEmpty() || own.isEmpty())
        return own + told_;
    return own + QLatin1String(", ") + told_;
}

void AccessibleWindow::discsChanged()
{
    const QString now = discWords();
    if (now == told_)
        return;
    told_ = now;
    tellName(*this);
}

QStringList AccessibleWindow::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    const Window* w = discWindow();
    if (w && w->clicksFromKeyboard())
        names.prepend(pressAction());
    return names;
}

void AccessibleWindow::doAction(const QString& actionName)
{
    Window* w = discWindow();
    if (actionName != pressAction() || !w || !w->clicksFromKeyboard()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // The click's handler runs as an event of its own, after the request
    // that asked for it has been answered.
    QMetaObject::invokeMethod(
        w, [window = QPointer<Window>(w)] {
            if (window)
                window->clickWithoutPointer();
        },
        Qt::QueuedConnection);
}

namespace {

QAccessibleInterface* windowInterface(const QString&, QObject* object)
{
    if (auto* window = dynamic_cast<Window*>(object))
        return new AccessibleWindow(window);
    // Null lets Qt go on to its other factories.
    return nullptr;
}

QAccessible::UpdateHandler nextHandler = nullptr;

// Qt's bridge tells a window's activation from the window's focus, and
// again from the active state Qt's widgets report for it, read when the
// window has not yet changed (still active as it loses the focus): a client
// hears every change of the active window twice, once the wrong way round.
// The second telling is left out; a plain window is told of once as well.
void withoutActivationEchoes(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::StateChanged
        && static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().active
        && dynamic_cast<AccessibleWindow*>(event->accessibleInterface()))
        return;
    if (nextHandler) {
        nextHandler(event);
        return;
    }
    // Qt's own path, the platform's bridge, is taken without a handler.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(withoutActivationEchoes);
}

}  // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterface);
        nextHandler = QAccessible::installUpdateHandler(withoutActivationEchoes);
        checkAccessibilityRequests();
        return true;
    }();
    (void)installed;
}

void announceDiscsChanged(Window& window)
{
    if (!QAccessible::isActive())
        return;
    auto* iface = dynamic_cast<AccessibleWindow*>(QAccessible::queryAccessibleInterface(&window));
    if (iface)
        iface->discsChanged();
}

}  // namespace tk
