// Inside the toolkit: the keys that do what a click does.
#pragma once

#include <QKeyEvent>

namespace tk {

// Return, or the keypad's Enter (which arrives with the keypad modifier),
// with no other modifier.
inline bool isEnterKey(const QKeyEvent& event)
{
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
           && (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Space, Return or Enter, with no modifier but the keypad's.
inline bool isClickKey(const QKeyEvent& event)
{
    return isEnterKey(event)
           || (event.key() == Qt::Key_Space && event.modifiers() == Qt::NoModifier);
}

}  // namespace tk
