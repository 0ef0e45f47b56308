/*
 * Turns the flag over, then repaints the panel from it, field first and blocks on top, so the flag
 * is what carries the phase between ticks.
 */
#include "checkerboard.h"

#include "form1.h"
#include "matrix.h"

namespace sequencer {

namespace {

void paintPhase(tk::Colour field, tk::Colour blocks)
{
    for (int k = 1; k <= panel::Lamps; ++k)
        tk::Instance<panel::Form1>().LED(k).FillColor(field);
    for (int k : Xadrez)
        tk::Instance<panel::Form1>().LED(k).FillColor(blocks);
}

}  // namespace

void Timer1_Timer(tk::Boolean& Fase)
{
    Fase = tk::Boolean(~Fase);
    // A value that is neither True nor False paints nothing.
    if (Fase == tk::True)
        paintPhase(panel::Verde, panel::Vermelho);
    if (Fase == tk::False)
        paintPhase(panel::Vermelho, panel::Verde);
}

}  // namespace sequencer
