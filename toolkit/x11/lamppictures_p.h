// Inside the toolkit: a window of discs drawn by the X server from pictures
// it holds, where the connection can serve the window's visual (X11 and
// XWayland: TrueColor, 24 bits in 32-bit pixels of the program's own byte
// order). Elsewhere, and for any other visual, the window keeps Qt's
// backing store and the painter (discpainter.h).
//
// A picture is one disc's image in one colour, at one sub-pixel offset and
// size: rendered once by the painter's own code (DiscCache) and uploaded,
// so that the window's pixels are exactly those the painter path lays.
// A full draw (an expose, a new layout or scale, a new native window)
// fills the ground once and copies every lit disc; after a handler only
// the discs whose colour differs from the one last drawn are copied, or
// filled when they take the window's colour, and one flush sends them: no
// client pixels, no reply awaited, no thread woken. Discs whose images
// overlap, and pictures past the budget, are rendered by the painter into
// an image that is put as it is.
//
// Its decisions, and the X errors of its requests (requesterrors_p.h), are
// logged under lane.pictures: QT_LOGGING_RULES="lane.pictures.debug=true".
#pragma once

#include "discpainter.h"
#include "types.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tk::x11 {

class LampPictures {
public:
    // For measurements and tests: every window keeps the painter path.
    static void disable();
    static bool enabled();

    // name is the window's, for the log.
    LampPictures(QString name, Colour background);
    ~LampPictures();
    LampPictures(const LampPictures&) = delete;
    LampPictures& operator=(const LampPictures&) = delete;

    // Takes the native window the discs go to: true when the X server can
    // draw it from pictures. One round trip, once per native window.
    bool attach(std::uintptr_t window);
    bool attachedTo(std::uintptr_t window) const;

    // Draws the whole window: the ground and every disc.
    void drawAll(const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio);
    // Draws the discs whose colour is not the one last drawn (all of them
    // after a change of layout), then flushes.
    void drawChanged(
        const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio);

    // What the pictures take in the X server.
    std::size_t bytes() const;

private:
    struct State;
    void draw(const std::vector<DiscState>& discs, DiscPainter& layout, QSize size, qreal ratio,
        bool all);
    std::unique_ptr<State> d_;
};

} // namespace tk::x11
