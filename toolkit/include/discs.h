// Windowless disc lamps: drawn by their window, not widgets of their own,
// so that they take no input and a whole picture repaints at once.
#pragma once

#include "form.h"

#include <functional>
#include <span>
#include <string>

namespace tk {

// One disc of a DiscArray, reached through its form.
class Disc {
public:
    // Each write records the value and schedules a repaint of the disc; the
    // window repaints once, after the running handler returns.
    void FillColor(Colour colour);
    void Left(Twips left);
    void Top(Twips top);

    // The toolkit's own record, for tests and assistive technology: the
    // colour last written, which the window shows once it has repainted.
    Colour recordedColour() const;
    Rect rect() const;

private:
    friend class DiscArray;
    Disc(Window& window, int slot, const Form& form, int index)
        : window_(window), slot_(slot), form_(form), index_(index)
    {
    }
    Window& window_;
    int slot_;
    const Form& form_;
    int index_;
};

// How assistive technology speaks of the discs of an array: a name for each
// index, a word for each colour, and what the discs show together, given
// their colours in index order. Only the owner knows what its discs stand
// for; without words a disc is named by its index and its colour is given
// as a number, and the array says nothing as a whole.
struct DiscWords {
    std::string (*name)(int index) = nullptr;
    std::string (*colour)(Colour colour) = nullptr;
    std::string (*whole)(std::span<const Colour> colours) = nullptr;
};

// A control array of discs indexed 1..count.
class DiscArray final : public Control {
public:
    struct Declared {
        Rect rect;
        Colour fill;
    };
    DiscArray(Form& owner, int count, Declared (*describe)(int index), DiscWords words = {});

    int count() const { return count_; }
    // The reference: loads the form if it is not loaded.
    Disc operator()(int index);

private:
    void create(Window& window) override;
    void destroy() override {}

    int count_;
    Declared (*describe_)(int index);
    DiscWords words_;
    int firstSlot_ = 0;
};

// Lets tests see every fill-colour write in order. Unused, it costs one
// test of a null pointer per write.
using DiscWriteObserver = void (*)(const Form& form, int index, Colour colour);
void ObserveDiscWrites(DiscWriteObserver observer);

}  // namespace tk
