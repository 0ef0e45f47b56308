/*
 * Renders antialiased discs and keeps their images for reuse. A placement splits a device-pixel
 * rectangle into whole pixels and a remainder rounded to 1/64. The key takes that remainder, the
 * size and the colours but not the whole-pixel position, so like discs at different places share
 * one image.
 */
#include "disccache.h"

#include "convert.h"
#include "window.h"

#include <QPainter>

#include <cmath>

namespace tk {

namespace {

// Offsets and sizes are kept at 1/64 of a device pixel, finer than
// antialiasing can show.
constexpr qreal Step = 64;

int sixtyFourths(qreal v)
{
    return int(std::lround(v * Step));
}

// Lamps move only when their window loads, so a handful of entries serve a
// whole run; the cap only guards against a caller that keeps moving discs.
constexpr int MaxImages = 512;

}  // namespace

size_t qHash(const DiscCache::Key& key, size_t seed)
{
    return qHashMulti(seed, key.colour, key.ground, key.offsetX, key.offsetY, key.width,
                      key.height);
}

DiscPlacement placeDisc(const QRectF& devicePixels)
{
    // Floor, unlike a cast, keeps the offset from going negative left of zero: -0.25 gives whole
    // pixel -1 and offset 0.75.
    const qreal wholeX = std::floor(devicePixels.left());
    const qreal wholeY = std::floor(devicePixels.top());
    DiscPlacement place{{}, sixtyFourths(devicePixels.left() - wholeX) / Step,
                        sixtyFourths(devicePixels.top() - wholeY) / Step,
                        sixtyFourths(devicePixels.width()) / Step,
                        sixtyFourths(devicePixels.height()) / Step};
    // Sized from the rounded values that get drawn: left 10.3 and width 5.5 give offset 0.296875
    // and ceil(5.796875), so six pixels from 10.
    place.rect = QRect(int(wholeX), int(wholeY), int(std::ceil(place.offsetX + place.width)),
                       int(std::ceil(place.offsetY + place.height)));
    return place;
}

DiscCache& DiscCache::instance()
{
    static DiscCache cache;
    return cache;
}

DiscCache::Key DiscCache::keyFor(Colour colour, std::optional<Colour> ground,
                                 const DiscPlacement& place)
{
    return {colour, ground ? *ground : NoGround, sixtyFourths(place.offsetX),
            sixtyFourths(place.offsetY), sixtyFourths(place.width), sixtyFourths(place.height)};
}

// The reference points into the hash, so a later call that clears or inserts can invalidate it;
// use it before then.
const QImage& DiscCache::disc(Colour colour, std::optional<Colour> ground,
                              const DiscPlacement& place)
{
    const Key k = keyFor(colour, ground, place);
    auto found = images_.constFind(k);
    if (found != images_.constEnd())
        return *found;
    if (images_.size() >= MaxImages)
        images_.clear();

    QImage image(place.rect.size(),
                 ground ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, and the disc's soft edges blend with what is laid
    // here.
    image.fill(ground ? toQColor(*ground) : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(colour));
    painter.drawEllipse(QRectF(place.offsetX, place.offsetY, place.width, place.height));
    painter.end();
    return *images_.insert(k, image);
}

}  // namespace tk
