// The signal panel: a black window holding the 64 lamps and nothing else.
// Its load handler turns every lamp off and spreads the lamps over the
// 1000-twip grid before the window can be seen. Its click shows the control
// panel, a step of the console's: it lives in console::SignalPanel
// (console/signalpanel.h), the class that realises Form1 in the program.
#pragma once

#include "discs.h"
#include "form.h"

namespace panel {

class Form1 : public tk::Form {
public:
    static constexpr const char* Name = "Form1";

    Form1();

    tk::DiscArray LED;

protected:
    void Form_Load() override;
};

}  // namespace panel
