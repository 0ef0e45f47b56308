#include "form1.h"

#include "lampwords.h"
#include "matrix.h"

namespace panel {

namespace {

const tk::WindowDescription Description{
    .name = "Form1",
    .caption = "",
    .background = Preto,
    .clientWidth = 9750,   // 650 px
    .clientHeight = 9645,  // 643 px
    .border = tk::Border::Fixed,
    .placement = tk::Placement::CentreScreen,
    .accessibleName = "Painel de sinalização",
    .accessibleDescription = "Sinal de 8 por 8 lâmpadas; um clique ou Enter abre o painel de comando",
    .clickFromKeyboard = true,
};

constexpr tk::Twips LampSize = 615;

// The description lays the lamps out on a tighter 720-twip grid; the load
// handler moves them before the window is first shown.
tk::DiscArray::Declared declaredLamp(int index)
{
    const Cell cell = cellOf(index);
    return {{240.0f + 720.0f * float(cell.column - 1), 240.0f + 720.0f * float(cell.row - 1),
             LampSize, LampSize},
            Preto};
}

}  // namespace

Form1::Form1() : tk::Form(Description), LED(*this, Lamps, declaredLamp, LampWords) {}

void Form1::Form_Load()
{
    for (int k = 1; k <= Lamps; ++k)
        LED(k).FillColor(Preto);

    for (int r = 1; r <= Rows; ++r) {
        for (int c = 1; c <= Columns; ++c) {
            const int k = indexOf(r, c);
            LED(k).Left(100.0f + 1000.0f * float(c));
            LED(k).Top(1000.0f * float(r));
        }
    }
}

}  // namespace panel
