// Inside the toolkit: the Qt window that realises a loaded form. Nothing
// outside toolkit/ includes this.
#pragma once

#include "discpainter.h"
#include "discs.h"
#include "form.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tk {

namespace x11 {
class LampPictures;
}

class Window final : public QWidget {
public:
    explicit Window(Form& form);
    ~Window() override;

    // Cuts the window off from its form: after an unload no event of it
    // reaches a handler, even before Qt deletes it.
    void detach() { form_ = nullptr; }

    using DiscState = tk::DiscState;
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
        discPainter_.discsMoved();
    }
    void setDiscFill(int slot, Colour fill);
    void setDiscPosition(int slot, Twips left, Twips top);

    // Times the window's discs were drawn, by the painter or from pictures.
    int paints() const { return paints_; }
    // What its pictures take in the X server (x11/lamppictures_p.h).
    std::size_t pictureBytes() const;

    // Asks for the repaint of what the finished handler invalidated.
    void flushInvalidation();

    // Called by a show of a window that Qt holds visible: when another
    // client moved it off the screen, puts it back where it last was wholly
    // on it; when another client destroyed, unmapped or reparented its
    // native window, or a window manager that took over from another left
    // it unmanaged, gives it a new one, hidden. True when it must then be
    // shown and waited for like a new window. (On X only; one round trip,
    // two after a change of window manager.)
    bool reclaim();

    // Where the program put the client's top left on the screen at a first
    // showing: asked again once the manager has framed the window, should
    // it have put the frame there instead.
    void keepAskedPlace(QPoint topLeft) { askedPlace_ = topLeft; }

    // On a window's first showing the focus goes to its first control in
    // tab order; controls are added in that order.
    void addFocusable(QWidget* control);
    void focusFirstControl();

    // Whether Space and Enter, and assistive technology's action, may do
    // what a click does; and doing it: the window to the front unless it is
    // the active one, then its click handler, as after a click.
    bool clicksFromKeyboard() const;
    void clickWithoutPointer();

protected:
    // None while the X server draws the discs from pictures.
    QPaintEngine* paintEngine() const override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void invalidate(const Rect& rect);
    // A window of discs alone is drawn by the X server from pictures where
    // its native window allows, and through Qt's backing store otherwise.
    void choosePictures();
    bool drawsFromPictures() const { return testAttribute(Qt::WA_PaintOnScreen); }
    // Records a geometry that fits the screen, or puts that one back.
    void keepWithinScreen();
    QRect screenArea() const;

    Form* form_;
    Colour background_;
    std::vector<DiscState> discs_;
    std::vector<DiscGroup> discGroups_;
    // What a running handler has invalidated so far, in pixels.
    QRect pending_;
    DiscPainter discPainter_;
    std::unique_ptr<x11::LampPictures> pictures_;
    QWidget* firstFocusable_ = nullptr;
    int paints_ = 0;
    bool pressed_ = false;
    // The last geometry wholly on the screen, and the size it was made with.
    QRect lastFitting_;
    QSize designed_;
    // The window manager's check window when the window was shown, or when
    // it was last found in place: a new one may not have taken it in.
    uint32_t managerSeen_ = 0;
    std::optional<QPoint> askedPlace_;
};

// Of the program's windows shown now: any that another client had the
// window manager keep above or below every other, or full screen, has that
// state taken away, before a show's raise (one round trip). A show brings
// its window in front of all the program's others, and one kept above
// them would stay in front of it.
void withdrawStackingStates(const std::vector<QWidget*>& windows);

}  // namespace tk
