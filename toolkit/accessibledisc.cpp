/*
 * Answers Qt's accessibility queries about one disc, holding only a parent AccessibleWindow and a
 * slot number and going through the parent for everything else. A slot leads to its disc group,
 * whose optional word functions supply the name and colour, with numbers as the fallback. Once
 * isValid() fails, text() and rect() return empty values.
 */
#include "accessibledisc.h"

#include "accessiblewindow.h"
#include "convert.h"
#include "window.h"

namespace tk {

namespace {

// The array a slot belongs to, and the disc's index in it.
const Window::DiscGroup* groupOf(const Window& window, int slot)
{
    for (const Window::DiscGroup& group : window.discGroups()) {
        // The end is exclusive: a group with first 4 and count 3 holds slots 4 to 6.
        if (slot >= group.first && slot < group.first + group.count)
            return &group;
    }
    return nullptr;
}

QString colourAsNumber(Colour colour)
{
    return QString::fromStdString(colourNumber(colour));
}

}  // namespace

AccessibleDisc::AccessibleDisc(AccessibleWindow& parent, int slot) : parent_(parent), slot_(slot) {}

bool AccessibleDisc::isValid() const
{
    const Window* w = parent_.discWindow();
    // Only the upper bound is tested, since AccessibleWindow::disc() refuses negative slots before
    // making a disc.
    return w && slot_ < w->discCount();
}

QWindow* AccessibleDisc::window() const
{
    return parent_.window();
}

QAccessibleInterface* AccessibleDisc::parent() const
{
    return &parent_;
}

QString AccessibleDisc::text(QAccessible::Text t) const
{
    const Window* w = parent_.discWindow();
    // Also covers a null window, so it must come before w is dereferenced.
    if (!isValid())
        return {};
    const Window::DiscGroup* group = groupOf(*w, slot_);
    // Counts from 1: slot 6 in a group starting at 4 is disc 3, and without a group it is 7.
    const int index = group ? slot_ - group->first + 1 : slot_ + 1;
    const Colour fill = w->disc(slot_).fill;
    const QString colour = group && group->words.colour
                               ? QString::fromStdString(group->words.colour(fill))
                               : colourAsNumber(fill);
    switch (t) {
    case QAccessible::Name: {
        // Its colour too: a screen reader's review of the screen reads each
        // object's name alone.
        const QString name = group && group->words.name
                                 ? QString::fromStdString(group->words.name(index))
                                 : QString::number(index);
        return name + QLatin1String(", ") + colour;
    }
    case QAccessible::Description:
        return colour;
    default:
        return {};
    }
}

QRect AccessibleDisc::rect() const
{
    const Window* w = parent_.discWindow();
    if (!isValid())
        return {};
    // Rounds outward to whole pixels, so the rectangle contains the entire disc.
    const QRect local = toPixels(w->disc(slot_).rect).toAlignedRect();
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State AccessibleDisc::state() const
{
    QAccessible::State s;
    const Window* w = parent_.discWindow();
    // discStates() leaves out Showing and Visible when this is set.
    if (!w || !w->isVisible())
        s.invisible = true;
    return s;
}

}  // namespace tk
