// The operator's console: a small window captioned "Leds" with one push
// button per command, the flashing timer Timer1 and the phase flag Fase.
// Each handler is a fixed sequence of steps.
#pragma once

#include "button.h"
#include "form.h"
#include "timer.h"

namespace console {

class Form2 final : public tk::Form {
public:
    static constexpr const char* Name = "Form2";

    Form2();

    tk::CommandButton Esquerda;
    tk::CommandButton Direita;
    tk::CommandButton Frente;
    tk::CommandButton Cruz;
    tk::CommandButton Intermitente;
    tk::CommandButton Apagar_tudo;
    tk::CommandButton EXIT;
    tk::Timer Timer1;

    // The flashing's phase: outlives an unload of the window.
    tk::Boolean Fase = tk::False;

    void Esquerda_Click();
    void Direita_Click();
    void Frente_Click();
    void Cruz_Click();
    void Intermitente_Click();
    void Apagar_tudo_Click();
    void EXIT_Click();
    void Timer1_Timer();

protected:
    void Form_Load() override;
};

}  // namespace console
