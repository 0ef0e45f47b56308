// The fixed images of the signal panel: all lamps off, and four pictograms
// held as constant tables of steps painted in table order.
#pragma once

#include "matrix.h"

#include <span>

namespace panel {

// One step of a table: a single lamp (first == last) or the lamps
// first..last of one row, painted upwards.
struct Step {
    int first;
    int last;
};

struct Pictograma {
    tk::Colour colour;
    std::span<const Step> steps;
};

extern const Pictograma Pictograma_Cruz;      // red diagonal cross, 40 lamps
extern const Pictograma Pictograma_Frente;    // green arrow up, 28 lamps
extern const Pictograma Pictograma_Direita;   // yellow arrow right, 28 lamps
extern const Pictograma Pictograma_Esquerda;  // yellow arrow left, 28 lamps

// All 64 lamps of Form1 to black, in index order.
void Apagar_painel();

// The table's lamps in its colour, in table order; every other lamp keeps
// its colour.
void Pintar_pictograma(const Pictograma& pictograma);

}  // namespace panel
