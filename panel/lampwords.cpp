#include "lampwords.h"

#include "matrix.h"

#include <cstdio>

namespace panel {

std::string colourWord(tk::Colour colour)
{
    switch (colour) {
    case Preto:
        return "apagado";
    case Vermelho:
        return "vermelho";
    case Verde:
        return "verde";
    case Amarelo:
        return "amarelo";
    default:
        break;
    }
    // The program paints no other colour; say something rather than nothing.
    char text[16];
    std::snprintf(text, sizeof text, "cor #%02X%02X%02X", unsigned(colour & 0xFF),
        unsigned((colour >> 8) & 0xFF), unsigned((colour >> 16) & 0xFF));
    return text;
}

std::string lampName(int index)
{
    const Cell cell = cellOf(index);
    return "linha " + std::to_string(cell.row) + ", coluna " + std::to_string(cell.column);
}

}  // namespace panel
