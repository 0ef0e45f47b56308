// How the three windows are arranged, made only by the order of the shows:
// the presentation puts the backdrop in front of everything and the signal
// panel in front of the backdrop; a click on the signal panel brings the
// control panel in front of it.
#pragma once

#include "form1.h"

namespace console {

// The presentation step: the backdrop, then the signal panel.
void Mostrar_painel();

// The signal panel as the whole program sees it: the panel with the click
// that opens the control panel.
class SignalPanel final : public panel::Form1 {
protected:
    void Form_Click() override;
};

// Tells the toolkit which classes realise the program's windows.
void DefineForms();

// The start-up: the signal panel, shown centred.
void Start();

}  // namespace console
