// A window manager that focuses a newly shown window only once it shows
// it: sway does so at the window's first picture, which may come after the
// program has brought a later window to the front (the signal panel over a
// new backdrop), and the new window then covers it. The windows the
// program asked to the front after that one are asked there again, once.
// Its decisions are logged under lane.stacking.
#pragma once

namespace tk::x11 {

// On X: watches the program's windows for such a focus. Once, after the
// application is made.
void keepOrderAgainstLateFocus();

}  // namespace tk::x11
