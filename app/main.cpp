// lane-signal: a traffic lane signal of 8 x 8 lamps and its control panel.
#include "application.h"
#include "help.h"
#include "startup.h"

int main(int argc, char** argv)
{
    return tk::Run(argc, argv, "lane-signal", console::Start, LANE_SIGNAL_APP_ID,
                   "lane-signal " LANE_SIGNAL_VERSION, LANE_SIGNAL_HELP);
}
