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

// Runs the program named name: reads the command line, chooses a platform
// and a session bus, opens the display, calls startup (which shows the
// start-up window) and runs the events until the program ends. Returns the
// process's exit status. The desktop file name, without ".desktop", is the
// installed entry under whose icon the desktop groups the program's
// windows. The command line takes --help, which prints help, --version,
// which prints version, and Qt's -platform and -display; anything else, a
// display name of no screen, or a scale factor that would give no window
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS), ends the program with one
// line on stderr. On X a scale no screen can show (the display's DPI times
// those factors) is brought back to the nearest one the screen can.
int Run(int argc, char** argv, const char* name, void (*startup)(),
        const char* desktopFileName = nullptr, const char* version = nullptr,
        const char* help = nullptr);

// Exit statuses.
inline constexpr int ExitFailure = 1;

}  // namespace tk
