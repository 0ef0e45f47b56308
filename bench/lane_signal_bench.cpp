// lane-signal as the benchmark runs it: the same start-up, plus a watcher
// that stops it at its first frame or starts the flashing and measures it.
// Only the benchmark starts this build; the program a user starts takes no
// options of its own.
//
//   lane-signal-bench first-frame       quit right after the first frame
//   lane-signal-bench flash SECONDS     flash, then print the figures
//   lane-signal-bench bracket TICKS     flash, mark TICKS ticks for a profiler
//
// With --painter first, the panel is painted through Qt's backing store, as
// where the X server cannot draw it from pictures: the arm beside which the
// benchmark sets the pictures.
#include "firstframe.h"
#include "flashprobe.h"

#include "application.h"
#include "checkerboard.h"
#include "form.h"
#include "form1.h"
#include "form2.h"
#include "startup.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Mode { FirstFrame, Flash, Bracket };
Mode mode = Mode::FirstFrame;
int amount = 0;

QTimer* flashingTimer()
{
    QWidget* console = tk::Instance<console::Form2>().widget();
    for (QTimer* timer : console->findChildren<QTimer*>()) {
        if (timer->interval() == sequencer::IntervalMs)
            return timer;
    }
    std::fprintf(stderr, "lane-signal-bench: the flashing timer is not there\n");
    std::_Exit(1);
}

// What the operator's Intermitente button does, without a click.
void startFlashing()
{
    console::Form2& form2 = tk::Instance<console::Form2>();
    form2.Load();
    auto* probe = new bench::FlashProbe(
        flashingTimer(), [] { return tk::Instance<panel::Form1>().paintCount(); },
        [] { return long(tk::Instance<panel::Form1>().pictureBytes()); });
    if (mode == Mode::Flash)
        probe->reportAfter(amount);
    else
        probe->bracket(amount);
    form2.Intermitente_Click();
}

void startup()
{
    console::Start();
    QWidget* panel = tk::Instance<panel::Form1>().widget();
    if (mode == Mode::FirstFrame)
        new bench::FirstFrame(panel, bench::reportFirstFrameAndExit);
    else
        new bench::FirstFrame(panel, startFlashing);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: lane-signal-bench [--painter] first-frame | flash SECONDS | "
                         "bracket TICKS\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "--painter")) {
        tk::PaintWithoutPictures();
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc < 2)
        usage();
    if (!std::strcmp(argv[1], "first-frame") && argc == 2) {
        mode = Mode::FirstFrame;
    } else if ((!std::strcmp(argv[1], "flash") || !std::strcmp(argv[1], "bracket")) && argc == 3) {
        mode = !std::strcmp(argv[1], "flash") ? Mode::Flash : Mode::Bracket;
        amount = std::atoi(argv[2]);
        if (amount <= 0)
            usage();
    } else {
        usage();
    }
    // The program itself sees no arguments.
    int programArgc = 1;
    return tk::Run(programArgc, argv, "lane-signal", startup);
}
