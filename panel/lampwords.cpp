#include "lampwords.h"

#include "matrix.h"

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
    return "cor " + tk::colourNumber(colour);
}

std::string lampName(int index)
{
    const Cell cell = cellOf(index);
    return "linha " + std::to_string(cell.row) + ", coluna " + std::to_string(cell.column);
}

}  // namespace panel
