// Inside the toolkit: the painting of a window of discs on its own colour,
// with the shortcuts that make a tick cheap. It knows the discs'
// rectangles, their fills and the window's colour, and paints into any
// QPainter in device pixels, so it is tested without a widget.
//
// The shortcuts: laid out in device pixels at the next paint after any disc
// moves or the window changes its size or scale, per disc its image's place
// and whether no other disc's image reaches into it (lone); and the ground,
// every pixel outside those lone discs' images, the only place where the
// window's colour has to be painted. A lone disc is copied opaque, already
// on the window's colour; with no disc lit the dirty rectangle is one fill.
#pragma once

#include "disccache.h"
#include "types.h"

#include <QRect>
#include <QSize>

#include <vector>

class QPainter;

namespace tk {

struct DiscState {
    Rect rect;
    Colour fill;
};

class DiscPainter {
public:
    // The layout is made again at the next paint.
    void discsMoved() { laidOut_ = false; }

    // Paints what lies in dirty (device pixels) of a window of size (in
    // pixels) at ratio device pixels per pixel.
    void paint(QPainter& painter, const QRect& dirty, const std::vector<DiscState>& discs,
        Colour background, QSize size, qreal ratio);

    // Lays the discs out for that size and ratio unless the layout is
    // already theirs; layouts() counts the layouts made.
    void layOutFor(const std::vector<DiscState>& discs, QSize size, qreal ratio);
    int layouts() const { return layouts_; }

    // What the last layout found: disc i's image's place, whether it is
    // lone, and the ground's rectangles (once a paint with a lone disc lit
    // needed it).
    const DiscPlacement& place(size_t i) const { return footprints_[i].place; }
    bool lone(size_t i) const { return footprints_[i].lone; }
    const std::vector<QRect>& ground() const { return ground_; }

private:
    void layOut(const std::vector<DiscState>& discs, QSize size, qreal ratio);
    void layGround();

    struct Footprint {
        DiscPlacement place;
        bool lone;
    };
    std::vector<Footprint> footprints_;
    std::vector<QRect> ground_;
    bool groundKnown_ = false;
    qreal laidOutRatio_ = 0;
    QSize laidOutSize_;
    bool laidOut_ = false;
    int layouts_ = 0;
};

} // namespace tk
