// The signal panel's lamp matrix: 8 rows of 8 lamps, indexed 1..64 row by
// row from the top left, and the colours the program paints them in.
#pragma once

#include "types.h"

namespace panel {

inline constexpr int Rows = 8;
inline constexpr int Columns = 8;
inline constexpr int Lamps = Rows * Columns;

// 0x00BBGGRR, as the lamps take them.
inline constexpr tk::Colour Preto = 0x000000;     // black: a lamp that is off
inline constexpr tk::Colour Vermelho = 0x0000FF;  // red
inline constexpr tk::Colour Verde = 0x00FF00;     // green
inline constexpr tk::Colour Amarelo = 0x00FFFF;   // yellow

struct Cell {
    int row;     // 1..8 from the top
    int column;  // 1..8 from the left
};

constexpr Cell cellOf(int index)
{
    return {(index - 1) / Columns + 1, (index - 1) % Columns + 1};
}

constexpr int indexOf(int row, int column)
{
    return Columns * (row - 1) + column;
}

}  // namespace panel
