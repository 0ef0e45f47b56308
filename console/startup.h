// The program's assembly and start-up.
#pragma once

namespace console {

// Tells the toolkit which classes realise the program's windows, and the
// language their texts are in.
void DefineForms();

// The start-up: the signal panel, shown centred.
void Start();

}  // namespace console
