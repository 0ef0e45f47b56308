// How the three windows are arranged, made only by the order of the shows:
// the presentation puts the backdrop in front of everything and the signal
// panel in front of the backdrop; a click on the signal panel brings the
// control panel in front of it.
#pragma once

namespace console {

// The presentation step: the backdrop, then the signal panel.
void Mostrar_painel();

}  // namespace console
