// Antialiased discs rendered once per colour, size and sub-pixel offset and
// then copied: every lamp stays a round solid disc at its exact place, and
// a repaint of the whole matrix costs 64 small copies. A disc that nothing
// else overlaps comes already laid on its window's colour, opaque, so that
// its copy is a plain blit of rows rather than a blend of every pixel.
#pragma once

#include "types.h"

#include <QHash>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>

namespace tk {

// Where a disc's image goes in device pixels: the whole pixels its copy
// covers, and the disc's place and size inside them, at the precision the
// cache keeps. Every pixel the disc touches is inside rect.
struct DiscPlacement {
    QRect rect;
    qreal offsetX;
    qreal offsetY;
    qreal width;
    qreal height;
};
DiscPlacement placeDisc(const QRectF& devicePixels);

class DiscCache {
public:
    static DiscCache& instance();

    // The disc placed there, in an image of its rect's size. Its corners are
    // ground when given, and transparent otherwise.
    const QImage& disc(Colour colour, std::optional<Colour> ground, const DiscPlacement& place);

    struct Key {
        Colour colour;
        std::uint32_t ground;  // NoGround, or the colour of the corners
        int offsetX;  // all four in 1/64 of a device pixel
        int offsetY;
        int width;
        int height;
        bool operator==(const Key&) const = default;
    };
    // No colour has its top byte set.
    static constexpr std::uint32_t NoGround = 0xFF000000;
    // What tells disc()'s images apart: two placements of one key have the
    // same pixels.
    static Key keyFor(Colour colour, std::optional<Colour> ground, const DiscPlacement& place);

private:
    QHash<Key, QImage> images_;
};

size_t qHash(const DiscCache::Key& key, size_t seed = 0);

}  // namespace tk
