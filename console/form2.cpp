/*
 * The handlers act on the signal panel's lamps. Each of the four picture buttons stops the
 * flashing, blanks the panel, paints one table and presents the result through Mostrar_painel.
 * Intermitente only presents the panel and starts Timer1, whose ticks do the painting and flip
 * Fase. Timer1 must be off before a still picture or a blank panel is made, or the next tick would
 * paint over it.
 */
#include "form2.h"

#include "checkerboard.h"
#include "form1.h"
#include "lampwords.h"
#include "pictograms.h"
#include "presentation.h"

namespace console {

namespace {

// Sizes are in twips, 15 to the pixel: 1860 by 2505 is 124 by 167 pixels.
const tk::WindowDescription Description{
    .name = "Form2",
    .caption = "Leds",
    .background = 0xE0E0E0,  // light grey
    .clientWidth = 1860,
    .clientHeight = 2505,
    .border = tk::Border::Sizable,
    .placement = tk::Placement::System,
    .accessibleName = "Leds",
    .accessibleDescription = "Painel de comando do sinal",
};

}  // namespace

Form2::Form2()
    : tk::Form(Description),
      Esquerda(*this,
               {"Esquerda", "Esq.", {120, 120, 735, 375}, 1,
                panel::MostraEsquerda},
               &Form2::Esquerda_Click),
      Direita(*this,
              {"Direita", "Dir.", {960, 120, 735, 375}, 2, panel::MostraDireita},
              &Form2::Direita_Click),
      Frente(*this,
             {"Frente", "Frente", {120, 600, 735, 375}, 3, panel::MostraFrente},
             &Form2::Frente_Click),
      Cruz(*this, {"Cruz", "Cruz", {960, 600, 735, 375}, 5, panel::MostraCruz},
           &Form2::Cruz_Click),
      Intermitente(*this,
                   {"Intermitente", "Intermitente", {120, 1080, 1575, 375}, 6,
                    panel::MostraXadrez},
                   &Form2::Intermitente_Click),
      Apagar_tudo(*this,
                  {"Apagar_tudo", "Apagar tudo", {120, 1560, 1575, 255}, 4,
                   "Apaga todas as lâmpadas"},
                  &Form2::Apagar_tudo_Click),
      EXIT(*this, {"EXIT", "EXIT", {120, 1920, 1575, 495}, 0, "Termina o programa"},
           &Form2::EXIT_Click),
      Timer1(*this, sequencer::IntervalMs, &Form2::Timer1_Timer)
{
}

void Form2::Form_Load()
{
    Timer1.Enabled(tk::False);
}

void Form2::Esquerda_Click()
{
    Timer1.Enabled(tk::False);
    // Pintar_pictograma leaves the lamps outside its table alone, so the blanking comes first: the
    // arrow lights 28 lamps and the other 36 must already be black.
    Apagar_tudo_Click();
    panel::Pintar_pictograma(panel::Pictograma_Esquerda);
    Mostrar_painel();
}

void Form2::Direita_Click()
{
    Timer1.Enabled(tk::False);
    Apagar_tudo_Click();
    panel::Pintar_pictograma(panel::Pictograma_Direita);
    Mostrar_painel();
}

void Form2::Frente_Click()
{
    Timer1.Enabled(tk::False);
    Apagar_tudo_Click();
    panel::Pintar_pictograma(panel::Pictograma_Frente);
    Mostrar_painel();
}

void Form2::Cruz_Click()
{
    Timer1.Enabled(tk::False);
    Apagar_tudo_Click();
    panel::Pintar_pictograma(panel::Pictograma_Cruz);
    Mostrar_painel();
}

void Form2::Intermitente_Click()
{
    // Nothing is blanked here: the previous picture stays until the first tick, which paints all
    // 64 lamps.
    Mostrar_painel();
    Timer1.Enabled(tk::True);
}

void Form2::Apagar_tudo_Click()
{
    Timer1.Enabled(tk::False);
    panel::Apagar_painel();
}

void Form2::EXIT_Click()
{
    tk::Instance<panel::Form1>().Unload();
    tk::End();
}

void Form2::Timer1_Timer()
{
    // Fase is inverted in place before the painting, so a restarted flashing carries on from the
    // phase last painted.
    sequencer::Timer1_Timer(Fase);
}

}  // namespace console
