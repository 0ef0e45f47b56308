#include "disccache.h"

#include "window.h"

#include <QPainter>

#include <cmath>

namespace tk {

namespace {

// Offsets and sizes are keyed at 1/256 of a device pixel, far finer than
// antialiasing can show.
quint64 key(Colour colour, qreal offsetX, qreal offsetY, qreal width, qreal height)
{
    auto q = [](qreal v, int bits) { return quint64(std::lround(v * 256)) & ((quint64(1) << bits) - 1); };
    return quint64(colour & 0xFFFFFF) << 40 | q(offsetX, 8) << 32 | q(offsetY, 8) << 24
           | q(width, 12) << 12 | q(height, 12);
}

// Lamps move only when their window loads, so a handful of entries serve a
// whole run; the cap only guards against a caller that keeps moving discs.
constexpr int MaxImages = 512;

}  // namespace

DiscCache& DiscCache::instance()
{
    static DiscCache cache;
    return cache;
}

const QImage& DiscCache::disc(Colour colour, qreal offsetX, qreal offsetY, qreal width, qreal height)
{
    const quint64 k = key(colour, offsetX, offsetY, width, height);
    auto found = images_.constFind(k);
    if (found != images_.constEnd())
        return *found;
    if (images_.size() >= MaxImages)
        images_.clear();

    QImage image(int(std::ceil(offsetX + width)), int(std::ceil(offsetY + height)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(colour));
    painter.drawEllipse(QRectF(offsetX, offsetY, width, height));
    painter.end();
    return *images_.insert(k, image);
}

}  // namespace tk
