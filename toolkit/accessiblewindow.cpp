/*
 * Extends Qt's child list for a window with its discs, numbered after the widget children, and
 * creates each disc interface when a lookup first reaches it. child(), childAt() and
 * announceDiscChange() all go through disc(), which checks the slot and keeps one object per slot
 * for reuse. The factory installed here is how Qt arrives at this class.
 */
#include "accessiblewindow.h"

#include "accessibledisc.h"
#include "accessiblerequests.h"
#include "window.h"

#include <QAccessible>

namespace tk {

AccessibleWindow::AccessibleWindow(Window* window) : QAccessibleWidget(window, QAccessible::Window)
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

namespace {

QAccessibleInterface* windowInterface(const QString&, QObject* object)
{
    if (auto* window = dynamic_cast<Window*>(object))
        return new AccessibleWindow(window);
    // Null lets Qt go on to its other factories.
    return nullptr;
}

}  // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterface);
        checkAccessibilityRequests();
        return true;
    }();
    (void)installed;
}

void announceDiscChange(Window& window, int slot)
{
    if (!QAccessible::isActive())
        return;
    // The query may build the window's interface first, hence the early return when nobody
    // listens.
    auto* iface = dynamic_cast<AccessibleWindow*>(QAccessible::queryAccessibleInterface(&window));
    if (AccessibleDisc* disc = iface ? iface->disc(slot) : nullptr) {
        QAccessibleEvent event(disc, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace tk
