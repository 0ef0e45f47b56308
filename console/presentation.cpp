#include "presentation.h"

#include "form2.h"
#include "form3.h"

#include <memory>

namespace console {

void Mostrar_painel()
{
    tk::Instance<Form3>().Show();
    tk::Instance<panel::Form1>().Show();
}

void SignalPanel::Form_Click()
{
    tk::Instance<Form2>().Show();
}

void DefineForms()
{
    tk::DefineForm(panel::Form1::Name, [] { return std::unique_ptr<tk::Form>(new SignalPanel); });
}

void Start()
{
    DefineForms();
    tk::Instance<panel::Form1>().Show();
}

}  // namespace console
