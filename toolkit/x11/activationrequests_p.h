// Inside the toolkit: the activations other clients ask of the window
// manager (a task bar's, a pager's), as the root passes them on.
#pragma once

#include "connection_p.h"

namespace tk::x11 {

// From now on, until stopWatchingActivationRequests, the activations asked
// on the root are watched, on a connection of the toolkit's own: only then
// does the program wake for other clients' windows. False off X, or when
// that connection cannot be had.
bool watchActivationRequests();
void stopWatchingActivationRequests();
// Whether a client asked the window's activation on the root since the
// watch began, as far as the server has passed it on by now (one round
// trip). True when that cannot be told: the window is then taken as
// another client's to give the focus to.
bool activationRequestedSinceWatch(NativeWindow window);

} // namespace tk::x11
