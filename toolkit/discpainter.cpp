#include "discpainter.h"

#include "convert.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tk {

void DiscPainter::paint(QPainter& painter, const QRect& dirty, const std::vector<DiscState>& discs,
    Colour background, QSize size, qreal ratio)
{
    // The window has no background of its own (it paints opaque): its
    // colour goes only where no lone disc's opaque image will cover it.
    const QColor ground = toQColor(background);
    // No lamp lit at all, as at the first frame: one fill, and no layout.
    if (std::none_of(discs.begin(), discs.end(),
            [background](const DiscState& disc) { return disc.fill != background; })) {
        painter.fillRect(dirty, ground);
        return;
    }
    layOutFor(discs, size, ratio);
    bool litLone = false;
    for (size_t i = 0; i < discs.size() && !litLone; ++i) {
        litLone = footprints_[i].lone && discs[i].fill != background
            && footprints_[i].place.rect.intersects(dirty);
    }
    // With no lone disc lit in the dirty rectangle nothing opaque goes over
    // it, and one fill is cheaper than the ground's many.
    if (!litLone) {
        painter.fillRect(dirty, ground);
    } else {
        if (!groundKnown_)
            layGround();
        for (const QRect& rect : ground_) {
            const QRect part = rect & dirty;
            if (!part.isEmpty())
                painter.fillRect(part, ground);
        }
    }
    for (size_t i = 0; i < discs.size(); ++i) {
        const DiscState& disc = discs[i];
        const Footprint& footprint = footprints_[i];
        if (!footprint.place.rect.intersects(dirty))
            continue;
        // A disc in the window's own colour, having no outline, is only
        // ground: laid where a lone disc's image would go, and otherwise
        // already there.
        if (disc.fill == background) {
            if (footprint.lone && litLone)
                painter.fillRect(footprint.place.rect, ground);
            continue;
        }
        // A lone disc comes opaque, on the window's colour: a plain copy of
        // rows. One that others overlap is blended over what is there.
        const std::optional<Colour> under
            = footprint.lone ? std::optional<Colour>(background) : std::nullopt;
        painter.drawImage(footprint.place.rect.topLeft(),
            DiscCache::instance().disc(disc.fill, under, footprint.place));
    }
}

void DiscPainter::layOutFor(const std::vector<DiscState>& discs, QSize size, qreal ratio)
{
    if (!laidOut_ || ratio != laidOutRatio_ || size != laidOutSize_)
        layOut(discs, size, ratio);
}

void DiscPainter::layOut(const std::vector<DiscState>& discs, QSize size, qreal ratio)
{
    footprints_.clear();
    footprints_.reserve(discs.size());
    for (const DiscState& disc : discs) {
        const QRectF pixels = toPixels(disc.rect);
        const QRectF device(pixels.topLeft() * ratio, pixels.size() * ratio);
        footprints_.push_back({ placeDisc(device), true });
    }
    // Every pair, compared inline: an empty image counts as meeting the
    // others it lies across, which costs only an opaque copy.
    for (size_t i = 0; i < footprints_.size(); ++i) {
        const QRect& a = footprints_[i].place.rect;
        for (size_t j = i + 1; j < footprints_.size(); ++j) {
            const QRect& b = footprints_[j].place.rect;
            if (a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom()
                && b.top() <= a.bottom())
                footprints_[i].lone = footprints_[j].lone = false;
        }
    }
    ground_.clear();
    groundKnown_ = false;
    laidOutRatio_ = ratio;
    laidOutSize_ = size;
    laidOut_ = true;
    ++layouts_;
}

// Only a paint with a lone disc lit needs the ground: found then, once per
// layout.
void DiscPainter::layGround()
{
    // The ground, band by band between the lone images' tops and bottoms:
    // in each band, what lies between the images crossing it. A margin of a
    // pixel past the window's scaled size leaves out nothing Qt may clip to.
    const int right = int(std::ceil(laidOutSize_.width() * laidOutRatio_)) + 1;
    const int bottom = int(std::ceil(laidOutSize_.height() * laidOutRatio_)) + 1;
    std::vector<int> edges { 0, bottom };
    for (const Footprint& footprint : footprints_) {
        if (footprint.lone) {
            edges.push_back(std::clamp(footprint.place.rect.top(), 0, bottom));
            edges.push_back(std::clamp(footprint.place.rect.bottom() + 1, 0, bottom));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> across;
    for (size_t band = 0; band + 1 < edges.size(); ++band) {
        const int top = edges[band];
        const int height = edges[band + 1] - top;
        across.clear();
        for (const Footprint& footprint : footprints_) {
            const QRect& image = footprint.place.rect;
            if (footprint.lone && image.top() <= top && image.bottom() >= top)
                across.emplace_back(image.left(), image.right() + 1);
        }
        std::sort(across.begin(), across.end());
        int x = 0;
        for (const auto& [from, to] : across) {
            if (from > x)
                ground_.emplace_back(x, top, from - x, height);
            x = std::max(x, to);
        }
        if (x < right)
            ground_.emplace_back(x, top, right - x, height);
    }
    groundKnown_ = true;
}

} // namespace tk
