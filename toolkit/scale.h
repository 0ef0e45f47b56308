// Inside the toolkit: the scales the windows may be shown at.
#pragma once

class QScreen;

namespace tk {

// A factor a user sets (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) is one
// from half size, the smallest a desktop offers, to 32, at which the
// signal panel (650 pixels wide) still fits in X's 32767 pixels.
inline constexpr double SmallestScaleFactor = 0.5;
inline constexpr double LargestScaleFactor = 32;

// The largest scale a screen can show: one that leaves at least 640 x 480
// of its pixels to the desktop, the smallest any program is laid out for,
// and never less than 1 (a screen smaller than that shows the windows at
// their own size).
double largestScaleOf(const QScreen* screen);

}  // namespace tk
