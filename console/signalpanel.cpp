/*
 * Answers a click on the signal panel by showing Form2.
 */
#include "signalpanel.h"

#include "form2.h"

namespace console {

void SignalPanel::Form_Click()
{
    tk::Instance<Form2>().Show();
}

}  // namespace console
