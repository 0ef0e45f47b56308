// The backdrop: a black borderless window over the whole available screen
// that hides everything but the signal panel while a picture is presented.
#pragma once

#include "form.h"

namespace console {

class Form3 final : public tk::Form {
public:
    static constexpr const char* Name = "Form3";

    Form3();

protected:
    void Form_Click() override;
};

}  // namespace console
