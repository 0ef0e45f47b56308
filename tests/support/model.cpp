/*
 * Works out which windows, lamps and timer state a sequence of operator actions should lead to.
 * apply() checks the action's guard through reachable(), then hands the effects of its row in
 * table() to perform() one by one, until they run out or ended_ is set. The window primitives keep
 * loaded_, visible_ and stacking_ in step: a visible window is loaded and stands in stacking_
 * exactly once, a hidden one is not in it.
 */
#include "model.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"

#include <QtGlobal>

#include <algorithm>
#include <cassert>

namespace model {

namespace {

using Op = Model::Op;
using Effect = Model::Effect;

// These values index drawn[] in pictureOf(), so both orders must change together. The two checker
// entries share one picture and differ only in colour.
enum { Left, Right, Ahead, Cross, CheckerGreenField, CheckerRedField };

const oracle::Picture& pictureOf(int picture)
{
    const oracle::Picture* const drawn[] = {&oracle::Esquerda, &oracle::Direita, &oracle::Frente,
                                            &oracle::Cruz, &oracle::Xadrez, &oracle::Xadrez};
    return *drawn[picture];
}

// Fase -1 paints the field green and the blocks of Xadrez red; Fase 0 the
// reverse.
Colour colourOf(int picture)
{
    if (picture == CheckerGreenField)
        return Red;
    if (picture == CheckerRedField)
        return Green;
    return pictureOf(picture).colour;
}

enum class Guard { Visible, Ticking };

struct Row {
    Action action;
    Guard guard;
    Window where;  // the window the operator acts on
    std::vector<Effect> effects;
};

// One row per operator action. A click or a key on a window first brings it
// to the front; the rest is the handler's steps as the tables give them.
const std::vector<Row>& table()
{
    // The order within a row matters, since each Show puts its window in front. Esquerda raises
    // Form2, then shows Form3 and Form1, which leaves Form1, Form3, Form2 from front to back.
    static const std::vector<Row> rows = {
        {Action::Esquerda, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::TimerOff}, {Op::ClearLamps}, {Op::Paint, Left},
                {Op::Show, Form3}, {Op::Show, Form1}}},
        {Action::Direita, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::TimerOff}, {Op::ClearLamps}, {Op::Paint, Right},
                {Op::Show, Form3}, {Op::Show, Form1}}},
        {Action::Frente, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::TimerOff}, {Op::ClearLamps}, {Op::Paint, Ahead},
                {Op::Show, Form3}, {Op::Show, Form1}}},
        {Action::Cruz, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::TimerOff}, {Op::ClearLamps}, {Op::Paint, Cross},
                {Op::Show, Form3}, {Op::Show, Form1}}},
        {Action::Intermitente, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::Show, Form3}, {Op::Show, Form1}, {Op::TimerOn}}},
        {Action::ApagarTudo, Guard::Visible, Form2,
            {{Op::Raise, Form2}, {Op::TimerOff}, {Op::ClearLamps}}},
        {Action::Exit, Guard::Visible, Form2, {{Op::Raise, Form2}, {Op::Unload, Form1}, {Op::End}}},
        {Action::ClickForm1, Guard::Visible, Form1, {{Op::Raise, Form1}, {Op::Show, Form2}}},
        {Action::ClickForm2, Guard::Visible, Form2, {{Op::Raise, Form2}}},
        {Action::ClickForm3, Guard::Visible, Form3,
            {{Op::Raise, Form3}, {Op::Show, Form1}, {Op::Show, Form2}}},
        {Action::CloseForm1, Guard::Visible, Form1, {{Op::Unload, Form1}, {Op::EndUnlessVisible}}},
        {Action::CloseForm2, Guard::Visible, Form2, {{Op::Unload, Form2}, {Op::EndUnlessVisible}}},
        {Action::Tick, Guard::Ticking, Form2, {{Op::Flip}}},
    };
    return rows;
}

const Row& rowOf(Action action)
{
    const Row& row = table()[size_t(action)];
    assert(row.action == action);  // the table is in the order of the enum
    return row;
}

}  // namespace

Model::Model()
{
    // Showing Form1 also loads it, which puts the lamps out; the other two windows start unloaded.
    show(Form1);
}

bool Model::reachable(Action action) const
{
    if (ended_)
        return false;
    const Row& row = rowOf(action);
    switch (row.guard) {
    case Guard::Visible:
        return visible_[row.where];
    case Guard::Ticking:
        return timerOn_ && loaded_[Form2];
    }
    return false;
}

void Model::apply(Action action)
{
    if (!reachable(action))
        return;
    for (const Effect& effect : rowOf(action).effects) {
        perform(effect);
        if (ended_)  // nothing runs after the end
            return;
    }
}

void Model::perform(const Effect& effect)
{
    const auto w = Window(effect.arg);
    switch (effect.op) {
    case Op::Raise:
        raise(w);
        break;
    case Op::Show:
        show(w);
        break;
    case Op::Unload:
        unload(w);
        break;
    case Op::TimerOff:
        reference(Form2);
        timerOn_ = false;
        break;
    case Op::TimerOn:
        // Loading Form2 switches the timer off, so the load has to come before the timer is set or
        // it would undo it.
        reference(Form2);
        timerOn_ = true;
        break;
    case Op::ClearLamps:
        reference(Form1);
        lamps_.fill(Black);
        break;
    case Op::Paint:
        paint(effect.arg);
        break;
    case Op::Flip:
        // The complement swaps 0 and -1, the only values fase_ takes. From the initial 0 the first
        // tick gives -1: a green field with red blocks; the second gives 0 and the reverse.
        fase_ = std::int16_t(~fase_);
        // Loading Form1 fills the lamps with black, so it must happen before the field is painted.
        reference(Form1);
        lamps_.fill(fase_ == -1 ? Green : Red);
        paint(fase_ == -1 ? CheckerGreenField : CheckerRedField);
        break;
    case Op::End:
        ended_ = true;
        break;
    case Op::EndUnlessVisible:
        // The operator closed the last window on the screen.
        if (std::none_of(visible_.begin(), visible_.end(), [](bool v) { return v; }))
            ended_ = true;
        break;
    }
}

// What each window's load does: Form1 puts every lamp out, Form2 switches
// its timer off; the window stays hidden.
void Model::reference(Window w)
{
    // A window already loaded keeps its visibility, lamps and timer; the load steps below run once
    // per load.
    if (loaded_[w])
        return;
    loaded_[w] = true;
    visible_[w] = false;
    if (w == Form1)
        lamps_.fill(Black);
    if (w == Form2)
        timerOn_ = false;
}

void Model::show(Window w)
{
    reference(w);
    visible_[w] = true;
    // Taking the window out first keeps it from standing in the list twice when it was already
    // visible.
    stacking_.removeAll(w);
    stacking_.prepend(w);
}

std::optional<Window> Model::active() const
{
    if (stacking_.isEmpty())
        return std::nullopt;
    return stacking_.first();
}

void Model::raise(Window w)
{
    // show() would make a hidden window visible, so raising is limited to windows already on the
    // screen.
    if (visible_[w])
        show(w);
}

void Model::unload(Window w)
{
    if (!loaded_[w])
        return;
    loaded_[w] = false;
    visible_[w] = false;
    stacking_.removeAll(w);
    // fase_ is not reset here, so the blinking resumes from its last phase when Form2 is loaded
    // again.
    if (w == Form2)
        timerOn_ = false;  // the timer goes with its window
    // This end depends on loaded windows, unlike EndUnlessVisible, which ends the program even
    // while a hidden window is still loaded.
    if (std::none_of(loaded_.begin(), loaded_.end(), [](bool l) { return l; }))
        ended_ = true;
}

void Model::paint(int picture)
{
    reference(Form1);
    // Lamps count from 1, the array from 0. Lamps outside the picture keep their colour: that lets
    // the field filled by Flip show around the blocks, and it is why the other pictures are
    // preceded by ClearLamps.
    for (int k = 1; k <= Lamps; ++k) {
        if (oracle::lit(pictureOf(picture), k))
            lamps_[size_t(k - 1)] = colourOf(picture);
    }
}

const char* Model::name(Action action)
{
    return oracle::name(action);
}

const char* name(Window w)
{
    static const char* const names[] = {panel::Form1::Name, console::Form2::Name,
                                        console::Form3::Name};
    static_assert(std::size(names) == Windows);
    return names[w];
}

Model after(std::initializer_list<Action> route)
{
    Model m;
    // An action that is not reachable at its turn is skipped without a sign, and the route goes on
    // with the next.
    for (Action a : route)
        m.apply(a);
    return m;
}

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    // ok stays false for a variable that is unset or not an integer, and both give the fallback.
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

}  // namespace model
