// How the signal panel's lamps are spoken of to assistive technology: by
// their row and column, and by their colour in the program's own words.
#pragma once

#include "discs.h"

namespace panel {

// "vermelho", "verde", "amarelo", and "apagado" for a lamp that is off.
std::string colourWord(tk::Colour colour);

// "linha 2, coluna 5" for lamp 13.
std::string lampName(int index);

inline constexpr tk::DiscWords LampWords{lampName, colourWord};

}  // namespace panel
