// A loaded form's window as assistive technology sees it: Qt's view of the
// widget and its controls, followed by one child per disc, since the discs
// are drawn by the window and are no widgets of their own.
#pragma once

#include <QAccessibleWidget>

#include <vector>

namespace tk {

class AccessibleDisc;
class Window;

class AccessibleWindow final : public QAccessibleWidget {
public:
    explicit AccessibleWindow(Window* window);
    ~AccessibleWindow() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    Window* discWindow() const;
    // The disc in a slot, made on first request and owned by Qt's registry
    // of interfaces until the window goes.
    AccessibleDisc* disc(int slot) const;

private:
    int widgetChildren() const;

    mutable std::vector<AccessibleDisc*> discs_;
};

// Lets Qt build the interface above for every toolkit window; called by
// each window, it installs the factory once.
void installAccessibility();

// Tells assistive technology, when any is listening, that a disc's colour
// has changed.
void announceDiscChange(Window& window, int slot);

}  // namespace tk
