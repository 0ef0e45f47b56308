/*
 * Registers SignalPanel under the name of Form1, then shows that window.
 */
#include "startup.h"

#include "signalpanel.h"

#include <memory>

namespace console {

void DefineForms()
{
    tk::DefineLanguage("pt_PT");
    tk::DefineForm(panel::Form1::Name, [] { return std::unique_ptr<tk::Form>(new SignalPanel); });
}

void Start()
{
    // Must precede Instance, so that Form1 is realised with its click.
    DefineForms();
    tk::Instance<panel::Form1>().Show();
}

}  // namespace console
