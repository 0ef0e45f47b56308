// Inside the toolkit: the Qt window that realises a loaded form, and the
// helpers the controls share. Nothing outside toolkit/ includes this.
#pragma once

#include "disccache.h"
#include "discs.h"
#include "form.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

namespace tk {

QColor toQColor(Colour colour);
QRectF toPixels(const Rect& rect);

// Runs one of the program's handlers as an event: nothing after End, and a
// failure inside it ends the program with its one-line report. What its
// writes invalidate is repainted once it returns, one rectangle a window.
void dispatch(const std::function<void()>& handler);

// Marks a handler as running for as long as it lives: windows collect the
// invalidations meanwhile and ask for them once, when the outermost ends.
class HandlerScope {
public:
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

class Window final : public QWidget {
public:
    explicit Window(Form& form);
    ~Window() override;

    // Cuts the window off from its form: after an unload no event of it
    // reaches a handler, even before Qt deletes it.
    void detach() { form_ = nullptr; }

    struct DiscState {
        Rect rect;
        Colour fill;
    };
    int addDiscs(int count, const DiscWords& words = {});
    int discCount() const { return int(discs_.size()); }
    // Each array's slots and its words, for assistive technology.
    struct DiscGroup {
        int first;
        int count;
        DiscWords words;
    };
    const std::vector<DiscGroup>& discGroups() const { return discGroups_; }
    const DiscState& disc(int slot) const { return discs_[static_cast<size_t>(slot)]; }
    void initDisc(int slot, const Rect& rect, Colour fill)
    {
        discs_[size_t(slot)] = {rect, fill};
        laidOut_ = false;
    }
    void setDiscFill(int slot, Colour fill);
    void setDiscPosition(int slot, Twips left, Twips top);

    int paints() const { return paints_; }

    // Asks for the repaint of what the finished handler invalidated.
    void flushInvalidation();

    // Called by a show of a window that Qt holds visible: when another
    // client moved it off the screen, puts it back where it last was wholly
    // on it; when another client destroyed, unmapped or reparented its
    // native window, gives it a new one, hidden. True when it must then be
    // shown and waited for like a new window. (On X only; one round trip.)
    bool reclaim();

    // On a window's first showing the focus goes to its first control in
    // tab order; controls are added in that order.
    void addFocusable(QWidget* control);
    void focusFirstControl();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void invalidate(const Rect& rect);
    void layOut(qreal ratio);
    void layGround();
    // Records a geometry that fits the screen, or puts that one back.
    void keepWithinScreen();
    QRect screenArea() const;

    Form* form_;
    Colour background_;
    std::vector<DiscState> discs_;
    std::vector<DiscGroup> discGroups_;
    // What a running handler has invalidated so far, in pixels.
    QRect pending_;
    // Laid out in device pixels at the next paint after any disc moves or
    // the window changes its size or scale: per disc, its image's place and
    // whether no other disc's image reaches into it; and the ground, every
    // pixel outside those lone discs' images, the only place where the
    // window's colour has to be painted.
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
    QWidget* firstFocusable_ = nullptr;
    int paints_ = 0;
    bool pressed_ = false;
    // The last geometry wholly on the screen, and the size it was made with.
    QRect lastFitting_;
    QSize designed_;
};

// Brings windows to the front in the order in which they were shown, once
// the running handler has returned and each new window is mapped: a window
// manager otherwise handles a later window's request before an earlier
// one's that is still waiting for its map, and the order comes out wrong.
void requestFront(QWidget* window, bool awaitingMap);
// The activations until the queue above is empty go out with a fresh server
// time rather than that of Qt's last event (stacking.cpp says when).
void activateWithFreshTime();
// Shown and its map not yet seen: on its way to the screen.
bool awaitingFirstMap(const QWidget* window);

// On X: delivers the clicks a window manager took from the pointer and let
// go (lostclicks.cpp says when). Once, after the application is made.
void recoverLostClicks();

}  // namespace tk
