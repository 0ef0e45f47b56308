// A periodic timer control. It ticks only while it is on and its form is
// loaded, and goes with its form when the form unloads.
#pragma once

#include "form.h"

#include <functional>

class QTimer;

namespace tk {

class Timer final : public Control {
public:
    template <class F>
    Timer(F& owner, int intervalMs, void (F::*handler)())
        : Timer(static_cast<Form&>(owner), intervalMs, [&owner, handler] { (owner.*handler)(); })
    {
    }

    // Switching on a timer that is already on keeps its interval running.
    void Enabled(Boolean on);
    // For tests: on or off, without loading the form.
    bool running() const;
    // The interval it ticks at: the realised timer's own while it exists.
    int interval() const;

    // For tests that are about painting, not timing: one tick, as the
    // event loop would deliver it (nothing when the timer is off).
    void tickNow();

private:
    Timer(Form& owner, int intervalMs, std::function<void()> handler);
    void create(Window& window) override;
    void destroy() override;

    int intervalMs_;
    std::function<void()> handler_;
    QTimer* timer_ = nullptr;
};

}  // namespace tk
