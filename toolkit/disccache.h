// Antialiased discs rendered once per colour, size and sub-pixel offset and
// then copied: every lamp stays a round solid disc at its exact place, and
// a repaint of the whole matrix costs 64 small copies. A disc that nothing
// else overlaps comes already laid on its window's colour, opaque, so that
// its copy is a plain blit of rows rather than a blend of every pixel.
#pragma once

#include "types.h"

#include <QHash>
#include <QImage>

#include <cstdint>
#include <optional>

namespace tk {

class DiscCache {
public:
    static DiscCache& instance();

    // A disc of the given device-pixel size whose bounding box starts at
    // (offsetX, offsetY) inside the image, both offsets in [0, 1). Its
    // corners are ground when given, and transparent otherwise.
    const QImage& disc(Colour colour, std::optional<Colour> ground, qreal offsetX, qreal offsetY,
                       qreal width, qreal height);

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

private:
    QHash<Key, QImage> images_;
};

size_t qHash(const DiscCache::Key& key, size_t seed = 0);

}  // namespace tk
