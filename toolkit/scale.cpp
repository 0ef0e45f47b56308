#include "scale.h"

#include <QScreen>

#include <algorithm>

namespace tk {

double largestScaleOf(const QScreen* screen)
{
    const QSizeF native = QSizeF(screen->geometry().size()) * screen->devicePixelRatio();
    return std::max(1.0, std::min(native.width() / 640, native.height() / 480));
}

}  // namespace tk
