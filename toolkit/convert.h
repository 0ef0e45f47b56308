// Inside the toolkit: the program's colours and twips in Qt's terms.
#pragma once

#include "types.h"

#include <QColor>
#include <QRectF>

namespace tk {

// 0x00BBGGRR, low byte red.
inline QColor toQColor(Colour colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

inline QRectF toPixels(const Rect& rect)
{
    return QRectF(rect.left / TwipsPerPixel, rect.top / TwipsPerPixel, rect.width / TwipsPerPixel,
        rect.height / TwipsPerPixel);
}

} // namespace tk
