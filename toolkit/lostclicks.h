// Inside the toolkit: the clicks a window manager took from the pointer and
// let go (docs/history.md, "Lost clicks", says when). Its decisions are
// logged under lane.lostclicks.
#pragma once

namespace tk {

// On X: delivers those clicks. Once, after the application is made.
void recoverLostClicks();

} // namespace tk
