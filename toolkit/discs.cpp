/*
 * Maps the 1-based indices of a disc array onto consecutive slots of the owning window, which
 * holds the rectangles and fills. A Disc is only a handle that reads and writes its slot there.
 */
#include "discs.h"

#include "application.h"
#include "window.h"

#include <string>

namespace tk {

namespace {
DiscWriteObserver discWriteObserver = nullptr;
}

void ObserveDiscWrites(DiscWriteObserver observer)
{
    discWriteObserver = observer;
}

DiscArray::DiscArray(Form& owner, int count, Declared (*describe)(int index), DiscWords words)
    : Control(owner), count_(count), describe_(describe), words_(words)
{
}

void DiscArray::create(Window& window)
{
    firstSlot_ = window.addDiscs(count_, words_);
    for (int index = 1; index <= count_; ++index) {
        const Declared declared = describe_(index);
        // With firstSlot_ 8, index 1 takes slot 8 and index 3 slot 10.
        const int slot = firstSlot_ + index - 1;
        window.initDisc(slot, declared.rect, declared.fill);
    }
}

Disc DiscArray::operator()(int index)
{
    if (index < 1 || index > count_)
        throw Error("control array index " + std::to_string(index) + " is outside 1.."
                    + std::to_string(count_));
    // Loading the form runs create(), which sets firstSlot_, so this must precede the slot sum
    // below.
    Window& w = window();
    return Disc(w, firstSlot_ + index - 1, owner(), index);
}

void Disc::FillColor(Colour colour)
{
    // Called before the write, so the observer can still read the old colour.
    if (discWriteObserver)
        discWriteObserver(form_, index_, colour);
    window_.setDiscFill(slot_, colour);
}

void Disc::Left(Twips left)
{
    window_.setDiscPosition(slot_, left, window_.disc(slot_).rect.top);
}

void Disc::Top(Twips top)
{
    window_.setDiscPosition(slot_, window_.disc(slot_).rect.left, top);
}

Colour Disc::recordedColour() const
{
    return window_.disc(slot_).fill;
}

Rect Disc::rect() const
{
    return window_.disc(slot_).rect;
}

}  // namespace tk
