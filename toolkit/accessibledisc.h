// One windowless disc as assistive technology sees it: a graphic with the
// name its array's owner gives it and its fill colour as the owner's word,
// both read from the window's own record of the disc each time they are
// asked for. It tells no change of its own: clients are told not to keep
// what they read of it (accessiblerequests.cpp).
#pragma once

#include <QAccessibleInterface>

namespace tk {

class AccessibleWindow;

class AccessibleDisc final : public QAccessibleInterface {
public:
    AccessibleDisc(AccessibleWindow& parent, int slot);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override;

    int slot() const { return slot_; }

private:
    AccessibleWindow& parent_;
    int slot_;
};

}  // namespace tk
