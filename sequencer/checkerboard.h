// The flashing display: a red and green checkerboard of 2 x 2 lamp blocks
// whose colours swap on every tick of the control panel's timer. The phase
// flag lives with the control panel; this is the tick that turns it.
#pragma once

#include "types.h"

#include <array>

namespace sequencer {

inline constexpr int IntervalMs = 250;

// Every other 2 x 2 block, the top-left one included.
inline constexpr std::array<int, 32> Xadrez = {
    1,  2,  5,  6,  9,  10, 13, 14, 19, 20, 23, 24, 27, 28, 31, 32,
    33, 34, 37, 38, 41, 42, 45, 46, 51, 52, 55, 56, 59, 60, 63, 64,
};

// One tick: inverts Fase by bitwise complement, then paints all 64 lamps
// of the signal panel in the phase Fase now names (96 writes).
void Timer1_Timer(tk::Boolean& Fase);

}  // namespace sequencer
