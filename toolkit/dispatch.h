// Inside the toolkit: how an event reaches one of the program's handlers
// (defined in application.cpp, used by the windows, buttons and timer).
#pragma once

#include <functional>

namespace tk {

// Runs one of the program's handlers as an event: nothing after End, and a
// failure inside it ends the program with its one-line report. What its
// writes invalidate is repainted once it returns, one rectangle a window.
void dispatch(const std::function<void()>& handler);

// Marks a handler as running for as long as it lives: windows collect the
// invalidations meanwhile and ask for them once, when the outermost ends.
class HandlerScope {
public:
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

} // namespace tk
