// Starting and ending the program: the choice of display, the one-line
// report of a failure, and the event loop.
#pragma once

#include <stdexcept>

namespace tk {

// A failed toolkit operation. Nothing traps it: it ends the program with
// one line on stderr and a non-zero status.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the program named name: chooses a platform, opens the display, calls startup
// (which shows the start-up window) and runs the events until the program
// ends. Returns the process's exit status. The desktop file name, without
// ".desktop", is the installed entry under whose icon the desktop groups
// the program's windows.
int Run(int argc, char** argv, const char* name, void (*startup)(),
        const char* desktopFileName = nullptr);

// Exit statuses.
inline constexpr int ExitFailure = 1;

}  // namespace tk
