// The signal panel as the whole program sees it: panel::Form1 with the
// click that opens the control panel, a step of the console's.
#pragma once

#include "form1.h"

namespace console {

class SignalPanel final : public panel::Form1 {
protected:
    void Form_Click() override;
};

}  // namespace console
