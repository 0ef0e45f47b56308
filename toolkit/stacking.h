// Inside the toolkit: bringing windows to the front in the order of the
// shows (stacking.cpp). Its decisions are logged under lane.stacking.
#pragma once

#include <vector>

class QWidget;

namespace tk {

// Brings windows to the front in the order in which they were shown, once
// the running handler has returned and each new window is mapped: a window
// manager otherwise handles a later window's request before an earlier
// one's that is still waiting for its map, and the order comes out wrong.
void requestFront(QWidget* window, bool awaitingMap);
// The activations until the queue above is empty go out with a fresh server
// time rather than that of Qt's last event (docs/history.md, "Activation
// times", says when).
void activateWithFreshTime();
// Shown and its map not yet seen: on its way to the screen.
bool awaitingFirstMap(const QWidget* window);
// The program's native windows the server has told it are on the screen,
// in the order the program last asked each to the front, the latest last.
std::vector<unsigned int> onScreenByRequest();

} // namespace tk
