// The toolkit boundary: the only part of the program that knows Qt's window
// API. The rest of the program sees windows as single named instances that
// load on first reference, show themselves in front, unload and end, and
// sees lamps, buttons and a timer as controls of those windows.
//
//   Form         one window's instance; outlives its loaded window
//   Control      a control slot of a form, realised while the form is loaded
//   Instance<F>  the single instance of window class F, made on first use
//   End          ends the program at once
#pragma once

#include "types.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

class QWidget;

namespace tk {

class Control;
class Window;

enum class Border { None, Fixed, Sizable };
enum class Placement { System, CentreScreen, Maximised };

// The fixed settings a window is created from.
struct WindowDescription {
    const char* name;       // the window's own name, also its accessible name
    const char* caption;    // title text; empty means none is shown
    Colour background;
    Twips clientWidth;
    Twips clientHeight;
    Border border;
    Placement placement;
    // What assistive technology calls the window, when not its name.
    const char* accessibleName = nullptr;
    const char* accessibleDescription = nullptr;
    // Space and Enter, while the window has the focus, and assistive
    // technology's action on it run its Form_Click as a click does.
    bool clickFromKeyboard = false;
};

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    bool Loaded() const { return window_ != nullptr; }
    bool Visible() const;

    // A reference to the window: loads it, hidden, if it is not loaded.
    void Load();
    // Loads if needed, makes the window visible, and brings it in front of
    // the program's other windows and activates it once the running handler
    // has returned (in the order of the shows).
    void Show();
    // Destroys the window and its controls; the instance and its fields stay.
    // When no window of the program is left loaded, the program ends.
    void Unload();

    const WindowDescription& description() const { return description_; }

    // For tests and measurements: the window as Qt knows it (null when not
    // loaded), how many times it has been painted since it was loaded, and
    // what the pictures of its discs take in the X server.
    QWidget* widget() const;
    int paintCount() const;
    std::size_t pictureBytes() const;

protected:
    explicit Form(const WindowDescription& description);

    virtual void Form_Load() {}
    virtual void Form_Click() {}

private:
    friend class Control;
    friend class Window;
    friend void DiscardProgram();

    Window& window();  // loads first
    void closedByOperator();
    void teardown();  // the window goes now, not after the event

    WindowDescription description_;
    std::vector<Control*> controls_;
    Window* window_ = nullptr;
    bool shownSinceLoad_ = false;
};

// A control declared by a form's description. It is created each time its
// form loads and destroyed when the form unloads; referring to it loads the
// form first.
class Control {
public:
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

protected:
    explicit Control(Form& owner);

    Form& owner() const { return owner_; }
    bool realised() const { return owner_.Loaded(); }
    Window& window() const { return owner_.window(); }  // the reference

private:
    friend class Form;
    // Controls are created in tab order, which is also the order in which
    // the keyboard focus moves through them.
    virtual int tabIndex() const { return 1 << 30; }
    virtual void create(Window& window) = 0;
    virtual void destroy() = 0;

    Form& owner_;
};

// Ends the program at once: no handler runs after it.
void End();
bool Ended();

// For measurements and tests: every window is painted through Qt's backing
// store, as where the X server cannot draw its discs from pictures. Called
// before the first window is loaded.
void PaintWithoutPictures();

namespace detail {
using Factory = std::unique_ptr<Form> (*)();
// Counts the runs DiscardProgram has ended: an instance found in an
// earlier one is gone.
unsigned run();
Form* find(std::string_view name);
Form& adopt(std::string_view name, std::unique_ptr<Form> form);
Factory factoryFor(std::string_view name);
}  // namespace detail

// Lets the program's assembly say which class realises a named window, so
// that a window can be addressed by a library that cannot see its handlers.
void DefineForm(std::string_view name, detail::Factory factory);

// The language of the texts of the program's windows, as a locale name
// ("pt_PT"): what assistive technology is told they are written in,
// whatever the process's locale.
void DefineLanguage(std::string_view locale);

// The single instance of window class F for the whole run, made on first
// reference. F names itself with a static `Name`.
template <class F>
F& Instance()
{
    // Looked up by name once a run: every write to a lamp comes through here.
    static F* known = nullptr;
    static unsigned knownIn = 0;
    if (known && knownIn == detail::run())
        return *known;
    if (Form* form = detail::find(F::Name)) {
        known = static_cast<F*>(form);
    } else {
        std::unique_ptr<Form> made;
        if (detail::Factory factory = detail::factoryFor(F::Name))
            made = factory();
        else
            made = std::make_unique<F>();
        known = static_cast<F*>(&detail::adopt(F::Name, std::move(made)));
    }
    knownIn = detail::run();
    return *known;
}

// Drops every instance and definition so that a test starts a fresh run.
void DiscardProgram();

}  // namespace tk
