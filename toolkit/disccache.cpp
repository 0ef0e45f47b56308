#include "disccache.h"

#include "window.h"

#include <QPainter>

#include <cmath>

namespace tk {

namespace {

// Offsets and sizes are keyed at 1/64 of a device pixel, finer than
// antialiasing can show.
int sixtyFourths(qreal v)
{
    return int(std::lround(v * 64));
}

// Lamps move only when their window loads, so a handful of entries serve a
// whole run; the cap only guards against a caller that keeps moving discs.
constexpr int MaxImages = 512;

}  // namespace

size_t qHash(const DiscCache::Key& key, size_t seed)
{
    return qHashMulti(seed, key.colour, key.ground, key.offsetX, key.offsetY, key.width, key.height);
}

DiscCache& DiscCache::instance()
{
    static DiscCache cache;
    return cache;
}

const QImage& DiscCache::disc(Colour colour, std::optional<Colour> ground, qreal offsetX,
                              qreal offsetY, qreal width, qreal height)
{
    const Key k{colour, ground ? *ground : NoGround, sixtyFourths(offsetX), sixtyFourths(offsetY),
                sixtyFourths(width), sixtyFourths(height)};
    auto found = images_.constFind(k);
    if (found != images_.constEnd())
        return *found;
    if (images_.size() >= MaxImages)
        images_.clear();

    const QSize size(int(std::ceil(offsetX + width)), int(std::ceil(offsetY + height)));
    QImage image(size, ground ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(ground ? toQColor(*ground) : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(colour));
    painter.drawEllipse(QRectF(offsetX, offsetY, width, height));
    painter.end();
    return *images_.insert(k, image);
}

}  // namespace tk
