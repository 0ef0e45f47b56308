// Antialiased discs rendered once per colour, size and sub-pixel offset and
// then copied: every lamp stays a round solid disc at its exact place, and
// a repaint of the whole matrix costs 64 small copies.
#pragma once

#include "types.h"

#include <QHash>
#include <QImage>

namespace tk {

class DiscCache {
public:
    static DiscCache& instance();

    // A disc of the given device-pixel size whose bounding box starts at
    // (offsetX, offsetY) inside the image, both offsets in [0, 1).
    const QImage& disc(Colour colour, qreal offsetX, qreal offsetY, qreal width, qreal height);

    struct Key {
        Colour colour;
        int offsetX;  // all four in 1/64 of a device pixel
        int offsetY;
        int width;
        int height;
        bool operator==(const Key&) const = default;
    };

private:
    QHash<Key, QImage> images_;
};

size_t qHash(const DiscCache::Key& key, size_t seed = 0);

}  // namespace tk
