#include "form.h"

#include "stacking.h"
#include "window.h"
#include "x11/lamppictures_p.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tk {

namespace {

struct Program {
    std::vector<std::pair<std::string, std::unique_ptr<Form>>> forms;
    std::vector<std::pair<std::string, detail::Factory>> factories;
    bool ended = false;
    unsigned run = 1;
};

Program& program()
{
    static Program p;
    return p;
}

bool anyLoaded(bool visibleOnly)
{
    const auto& forms = program().forms;
    return std::any_of(forms.begin(), forms.end(), [visibleOnly](const auto& entry) {
        return visibleOnly ? entry.second->Visible() : entry.second->Loaded();
    });
}

// Where a window opens on its first showing after a load.
void place(Window* window, Placement placement)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    switch (placement) {
    case Placement::System:
        break;
    case Placement::CentreScreen: {
        QRect client(QPoint(), window->size());
        client.moveCenter(area.center());
        window->setGeometry(client);
        window->keepAskedPlace(client.topLeft());
        break;
    }
    case Placement::Maximised:
        // The area itself, for whoever does not honour the maximised state:
        // no window manager, or one that does not offer it (a tiling one
        // floating the window by its user's rule, which leaves the request
        // be).
        window->setGeometry(area);
        window->keepAskedPlace(area.topLeft());
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
        break;
    }
}

}  // namespace

Form::Form(const WindowDescription& description) : description_(description) {}

Form::~Form()
{
    delete window_;
}

bool Form::Visible() const
{
    return window_ && window_->isVisible();
}

Window& Form::window()
{
    Load();
    return *window_;
}

void Form::Load()
{
    if (window_)
        return;
    // Set before the controls and Form_Load run, so that a call to window() from either finds it
    // and does not load again.
    window_ = new Window(*this);
    shownSinceLoad_ = false;
    // A sorted copy: controls_ stays in order of construction, and the stable sort keeps that
    // order among equal tab indexes.
    std::vector<Control*> inTabOrder = controls_;
    std::stable_sort(inTabOrder.begin(), inTabOrder.end(),
                     [](Control* a, Control* b) { return a->tabIndex() < b->tabIndex(); });
    for (Control* control : inTabOrder)
        control->create(*window_);
    window_->focusFirstControl();
    Form_Load();
}

void Form::Show()
{
    Load();
    Window* w = window_;
    if (!shownSinceLoad_) {
        place(w, description_.placement);
        shownSinceLoad_ = true;
    }
    const bool minimised = w->isMinimized();
    if (minimised)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    bool wasHidden = !w->isVisible();
    // Another client may have destroyed, unmapped, reparented or moved the
    // window since: it comes back as a new one would.
    if (!wasHidden && !minimised && w->reclaim())
        wasHidden = true;
    std::vector<QWidget*> shown;
    for (const auto& entry : program().forms) {
        if (entry.second->Visible())
            shown.push_back(entry.second->widget());
    }
    withdrawStackingStates(shown);
    if (wasHidden)
        w->show();
    requestFront(w, wasHidden);
}

void Form::Unload()
{
    if (!window_)
        return;
    for (Control* control : controls_)
        control->destroy();
    // Cleared first, so the form already counts as unloaded while its window is hidden, and a
    // nested Unload returns at once.
    Window* w = std::exchange(window_, nullptr);
    w->detach();
    w->hide();
    // The window may be the one whose event is being handled right now.
    w->deleteLater();
    if (!anyLoaded(false))
        End();
}

void Form::closedByOperator()
{
    Unload();
    // A program whose every remaining window is hidden could no longer be
    // reached or ended by the operator.
    if (!Ended() && !anyLoaded(true))
        End();
}

// Unlike Unload, deletes the window at once and never calls End.
void Form::teardown()
{
    for (Control* control : controls_)
        control->destroy();
    delete std::exchange(window_, nullptr);
}

QWidget* Form::widget() const
{
    return window_;
}

int Form::paintCount() const
{
    return window_ ? window_->paints() : 0;
}

std::size_t Form::pictureBytes() const
{
    return window_ ? window_->pictureBytes() : 0;
}

Control::Control(Form& owner) : owner_(owner)
{
    // The form keeps a bare pointer and does not own the control.
    owner.controls_.push_back(this);
}

void End()
{
    program().ended = true;
    // Only asks the event loop to return: the calling handler runs on to its end, and the flag is
    // what later code can test.
    QCoreApplication::exit(0);
}

bool Ended()
{
    return program().ended;
}

void PaintWithoutPictures()
{
    x11::LampPictures::disable();
}

void DefineForm(std::string_view name, detail::Factory factory)
{
    auto& factories = program().factories;
    factories.emplace_back(std::string(name), factory);
}

namespace detail {

unsigned run()
{
    return program().run;
}

Form* find(std::string_view name)
{
    for (auto& [formName, form] : program().forms) {
        if (formName == name)
            return form.get();
    }
    return nullptr;
}

Form& adopt(std::string_view name, std::unique_ptr<Form> form)
{
    auto& forms = program().forms;
    forms.emplace_back(std::string(name), std::move(form));
    // The reference is to the Form on the heap, so it stays valid when the vector grows.
    return *forms.back().second;
}

Factory factoryFor(std::string_view name)
{
    const auto& factories = program().factories;
    // Searched from the back, so the latest definition of a name wins; null when there is none.
    for (auto it = factories.rbegin(); it != factories.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return nullptr;
}

}  // namespace detail

void DiscardProgram()
{
    Program& p = program();
    for (auto& entry : p.forms)
        entry.second->teardown();
    p.forms.clear();
    p.factories.clear();
    p.ended = false;
    ++p.run;
}

}  // namespace tk
