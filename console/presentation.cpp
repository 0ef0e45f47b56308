/*
 * Shows two windows in turn; the later one ends up in front.
 */
#include "presentation.h"

#include "form1.h"
#include "form3.h"

namespace console {

void Mostrar_painel()
{
    tk::Instance<Form3>().Show();
    tk::Instance<panel::Form1>().Show();
}

}  // namespace console
