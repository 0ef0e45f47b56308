// What the operator can observe of the program, as a small state machine
// written from the behaviour tables alone: each operator action is a row of
// primitive effects (show, unload, timer on/off, paint, ...), and the
// primitives know the window lifecycle. It never calls the program.
#pragma once

#include "oracle.h"

#include <QList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace model {

using oracle::Black;
using oracle::Colour;
using oracle::Green;
using oracle::Lamps;
using oracle::Red;
using oracle::Yellow;

// The program's windows, by the names it gives them (WM_WINDOW_ROLE):
// the one vocabulary of the model and the tests.
enum Window { Form1, Form2, Form3 };
inline constexpr int Windows = Form3 + 1;
const char* name(Window w);  // the program's own: "Form1", ...

using oracle::Action;
using oracle::ActionCount;

class Model {
public:
    Model();  // the start-up state

    // Whether the operator can perform the action now: a hidden window
    // cannot be clicked or closed, a switched-off timer does not tick.
    bool reachable(Action action) const;
    // Does nothing when the action is not reachable.
    void apply(Action action);

    bool loaded(Window w) const { return loaded_[w]; }
    bool visible(Window w) const { return visible_[w]; }
    // Visible windows, front first.
    const QList<Window>& stacking() const { return stacking_; }
    // The window in front, which the last action brought there: the one the
    // operator's keys go to. None once nothing is visible.
    std::optional<Window> active() const;
    // Lamp 1..64; meaningful while Form1 is loaded.
    Colour lamp(int index) const { return lamps_[std::size_t(index - 1)]; }
    bool timerOn() const { return timerOn_; }
    std::int16_t fase() const { return fase_; }
    bool ended() const { return ended_; }

    static const char* name(Action action);

    enum class Op {
        Raise,
        Show,
        Unload,
        TimerOff,
        TimerOn,
        ClearLamps,
        Paint,
        Flip,
        End,
        EndUnlessVisible
    };
    struct Effect {
        Op op;
        int arg = 0;  // a window, or a picture
    };

private:
    void perform(const Effect& effect);
    void reference(Window w);  // loads it hidden if it is not loaded
    void show(Window w);
    void raise(Window w);
    void unload(Window w);
    void paint(int picture);

    std::array<bool, Windows> loaded_ {};
    std::array<bool, Windows> visible_ {};
    QList<Window> stacking_;
    std::array<Colour, Lamps> lamps_ {};
    bool timerOn_ = false;
    std::int16_t fase_ = 0;
    bool ended_ = false;
};

// The model after the operator's actions, one after another from start-up.
Model after(std::initializer_list<Action> route);

// An integer from the environment, for a longer or replayed run.
int fromEnvironment(const char* name, int fallback);

}  // namespace model
