// Push buttons in the system's colours, activated by a mouse click or by
// Space, Enter or Return while they have the focus.
#pragma once

#include "form.h"

#include <functional>

class QPushButton;

namespace tk {

class CommandButton final : public Control {
public:
    struct Declared {
        const char* name;
        const char* caption;
        Rect rect;
        int tabIndex;  // 0 is the first to take the focus
        // What assistive technology says the button does.
        const char* description = nullptr;
    };

    template <class F>
    CommandButton(F& owner, const Declared& declared, void (F::*handler)())
        : CommandButton(static_cast<Form&>(owner), declared,
                        [&owner, handler] { (owner.*handler)(); })
    {
    }

    const Declared& declared() const { return declared_; }
    // For tests: the button as Qt knows it, null while its form is unloaded.
    QPushButton* widget() const { return button_; }

private:
    CommandButton(Form& owner, const Declared& declared, std::function<void()> handler);
    int tabIndex() const override { return declared_.tabIndex; }
    void create(Window& window) override;
    void destroy() override;

    Declared declared_;
    std::function<void()> handler_;
    QPushButton* button_ = nullptr;
};

}  // namespace tk
