/*
 * Turns lamp numbers, colours and whole pictures into Portuguese words. pictureWords tries the
 * descriptions from the most specific to the least: all off, an exact pictogram, either phase of
 * the checkerboard, and last a plain count of lit lamps. The pictograms are compared with the same
 * tables that paint them, so a change to a table is followed here without an edit.
 */
#include "lampwords.h"

#include "matrix.h"
#include "pictograms.h"

#include <algorithm>
#include <array>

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

namespace {

// The table's lamps in its colour and every other lamp off.
bool shows(std::span<const tk::Colour> lamps, const Pictograma& pictograma)
{
    std::array<tk::Colour, Lamps> expected{};
    expected.fill(Preto);
    for (const Step& step : pictograma.steps) {
        // Steps count lamps from 1 and include both ends; the array counts from 0.
        for (int k = step.first; k <= step.last; ++k)
            expected[size_t(k - 1)] = pictograma.colour;
    }
    return std::equal(lamps.begin(), lamps.end(), expected.begin());
}

// Red and green blocks of 2 x 2 lamps, each block unlike its neighbours.
bool showsCheckerboard(std::span<const tk::Colour> lamps)
{
    // The top-left lamp decides which phase to test for; black or yellow there rules out both.
    const tk::Colour first = lamps[0];
    if (first != Vermelho && first != Verde)
        return false;
    const tk::Colour other = first == Vermelho ? Verde : Vermelho;
    for (int k = 1; k <= Lamps; ++k) {
        const Cell cell = cellOf(k);
        // Integer division numbers the blocks 0 to 3 each way. Lamp 3 (row 1, column 3) gives 0 +
        // 1, odd, so the other colour; lamp 19 (row 3, column 3) gives 1 + 1, even, so the first.
        const bool likeFirst = ((cell.row - 1) / 2 + (cell.column - 1) / 2) % 2 == 0;
        if (lamps[size_t(k - 1)] != (likeFirst ? first : other))
            return false;
    }
    return true;
}

}  // namespace

std::string pictureWords(std::span<const tk::Colour> lamps)
{
    // Both helpers below rely on exactly 64 colours.
    if (lamps.size() != size_t(Lamps))
        return {};
    const auto lit =
        std::count_if(lamps.begin(), lamps.end(), [](tk::Colour c) { return c != Preto; });
    if (lit == 0)
        return TodasApagadas;
    const std::pair<const Pictograma*, const char*> pictograms[] = {
        {&Pictograma_Cruz, MostraCruz},
        {&Pictograma_Frente, MostraFrente},
        {&Pictograma_Direita, MostraDireita},
        {&Pictograma_Esquerda, MostraEsquerda},
    };
    // One lamp too many, missing or in another colour is no match, so a half-painted pictogram
    // falls through to the count.
    for (const auto& [pictograma, words] : pictograms) {
        if (shows(lamps, *pictograma))
            return words;
    }
    if (showsCheckerboard(lamps))
        return MostraXadrez;
    return lit == 1 ? "1 lâmpada acesa" : std::to_string(lit) + " lâmpadas acesas";
}

}  // namespace panel
