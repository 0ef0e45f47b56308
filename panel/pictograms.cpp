/*
 * Keeps the four pictograms as tables of lamp ranges and paints them on Form1's lamps. Painting
 * clears nothing, so a caller that wants the picture alone calls Apagar_painel first.
 */
#include "pictograms.h"

#include "form1.h"

namespace panel {

namespace {

constexpr Step One(int k) { return {k, k}; }
constexpr Step Range(int first, int last) { return {first, last}; }

// Range(18, 23) is row 3, columns 2 to 7: (18 - 1) / 8 + 1 = 3 and (18 - 1) % 8 + 1 = 2.
constexpr Step Cruz[] = {
    One(1), One(2), One(7), One(8), One(9), One(10), One(11), One(14), One(15), One(16),
    Range(18, 23), Range(27, 30), Range(35, 38), Range(42, 47),
    One(49), One(50), One(51), One(54), One(55), One(56), One(57), One(58), One(63), One(64),
};

constexpr Step Frente[] = {
    One(4), One(11), One(12), One(13),
    Range(18, 22), Range(25, 31),
    One(35), One(36), One(37), One(43), One(44), One(45), One(51), One(52), One(53),
    One(59), One(60), One(61),
};

constexpr Step Direita[] = {
    One(13), One(21), One(22), One(53), One(54), One(61),
    Range(25, 31), Range(33, 40), Range(41, 47),
};

// Direita mirrored, column c becoming 9 - c: lamp 13 (row 2, column 5) turns into lamp 12 (row 2,
// column 4).
constexpr Step Esquerda[] = {
    One(12), One(19), One(20), One(51), One(52), One(60),
    Range(26, 32), Range(33, 40), Range(42, 48),
};

}  // namespace

const Pictograma Pictograma_Cruz{Vermelho, Cruz};
const Pictograma Pictograma_Frente{Verde, Frente};
const Pictograma Pictograma_Direita{Amarelo, Direita};
const Pictograma Pictograma_Esquerda{Amarelo, Esquerda};

void Apagar_painel()
{
    for (int k = 1; k <= Lamps; ++k)
        tk::Instance<Form1>().LED(k).FillColor(Preto);
}

void Pintar_pictograma(const Pictograma& pictograma)
{
    for (const Step& step : pictograma.steps) {
        // Both ends are included, so a One step paints exactly one lamp.
        for (int k = step.first; k <= step.last; ++k)
            tk::Instance<Form1>().LED(k).FillColor(pictograma.colour);
    }
}

}  // namespace panel
