/*
 * A click on this black window shows the signal panel and then the control panel, which brings
 * both back in front of it.
 */
#include "form3.h"

#include "form1.h"
#include "form2.h"
#include "matrix.h"

namespace console {

namespace {

const tk::WindowDescription Description{
    .name = "Form3",
    .caption = "",
    .background = panel::Preto,
    .clientWidth = 4680,  // its normal size, never seen: it opens maximised
    .clientHeight = 3090,
    .border = tk::Border::None,
    .placement = tk::Placement::Maximised,
    .accessibleName = "Fundo",
    .accessibleDescription = "Fundo preto atrás do painel de sinalização; um clique ou Enter traz "
                             "de volta o painel de sinalização e o painel de comando",
    .clickFromKeyboard = true,
};

}  // namespace

Form3::Form3() : tk::Form(Description) {}

void Form3::Form_Click()
{
    tk::Instance<panel::Form1>().Show();
    // Shown last so that it ends in front of the signal panel.
    tk::Instance<Form2>().Show();
}

}  // namespace console
