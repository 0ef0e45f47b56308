// A loaded form's window as assistive technology sees it: Qt's view of the
// widget and its controls, followed by one child per disc, since the discs
// are drawn by the window and are no widgets of their own. A disc array
// that says what its discs show together adds that to the window's name,
// which is what a screen reader says of a window; a window whose click the
// keyboard may make offers it as its action.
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
    QString text(QAccessible::Text t) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    Window* discWindow() const;
    // The disc in a slot, made on first request and owned by Qt's registry
    // of interfaces until the window goes.
    AccessibleDisc* disc(int slot) const;

    // Tells assistive technology of a change of what the discs show, when
    // there is one since it was last told.
    void discsChanged();

private:
    int widgetChildren() const;
    // What the window's disc arrays say they show.
    QString discWords() const;

    mutable std::vector<AccessibleDisc*> discs_;
    // What the discs showed when clients last read or were told of it.
    mutable QString told_;
};

// Lets Qt build the interface above for every toolkit window; called by
// each window, it installs the factory once.
void installAccessibility();

// After the discs of a window changed: tells assistive technology, when any
// is listening, if what they show together has changed. The discs tell no
// change of their own (a tick of a flashing picture would be one per disc);
// clients read their colours afresh.
void announceDiscsChanged(Window& window);

}  // namespace tk
