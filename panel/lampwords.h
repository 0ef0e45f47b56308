// How the signal panel's lamps are spoken of to assistive technology: by
// their row and column, by their colour in the program's own words, and
// all together by the picture they show, in the words of the buttons that
// show it.
#pragma once

#include "discs.h"

#include <span>

namespace panel {

// "vermelho", "verde", "amarelo", and "apagado" for a lamp that is off.
std::string colourWord(tk::Colour colour);

// "linha 2, coluna 5" for lamp 13.
std::string lampName(int index);

// What the buttons that show a picture say they do, and what the panel
// says it shows.
inline constexpr const char* MostraCruz = "Mostra a cruz vermelha";
inline constexpr const char* MostraFrente = "Mostra a seta verde para a frente";
inline constexpr const char* MostraDireita = "Mostra a seta amarela para a direita";
inline constexpr const char* MostraEsquerda = "Mostra a seta amarela para a esquerda";
inline constexpr const char* MostraXadrez = "Mostra o xadrez vermelho e verde a piscar";
inline constexpr const char* TodasApagadas = "Todas as lâmpadas apagadas";

// The picture the 64 lamps show, their colours given in index order: a
// pictogram, either phase of the checkerboard or all off; any other is
// told by the number of lamps lit.
std::string pictureWords(std::span<const tk::Colour> lamps);

inline constexpr tk::DiscWords LampWords{lampName, colourWord, pictureWords};

}  // namespace panel
