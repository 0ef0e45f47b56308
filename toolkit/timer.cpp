#include "timer.h"

#include "dispatch.h"
#include "window.h"

#include <QTimer>

namespace tk {

Timer::Timer(Form& owner, int intervalMs, std::function<void()> handler)
    : Control(owner), intervalMs_(intervalMs), handler_(std::move(handler))
{
}

void Timer::create(Window& window)
{
    timer_ = new QTimer(&window);
    // Qt's default coarse timer may fire up to 5 % of the interval late.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(intervalMs_);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { dispatch(handler_); });
    // A timer is described as on; its form's load handler may switch it off
    // before the event loop can deliver a tick.
    timer_->start();
}

void Timer::destroy()
{
    if (timer_) {
        timer_->stop();
        timer_->disconnect();
    }
    timer_ = nullptr;
}

void Timer::Enabled(Boolean on)
{
    window();  // the reference loads the form
    if (on == False)
        timer_->stop();
    else if (!timer_->isActive())
        timer_->start();
}

bool Timer::running() const
{
    return timer_ && timer_->isActive();
}

int Timer::interval() const
{
    return timer_ ? timer_->interval() : intervalMs_;
}

void Timer::tickNow()
{
    if (running())
        dispatch(handler_);
}

}  // namespace tk
