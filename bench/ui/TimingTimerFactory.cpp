// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingTimerFactory.h"

#include <ctime>

namespace {

double nowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Passes all settings on to the wrapped timer and puts the factory's hooks around each firing.
class TimedTimer : public Timer
{
public:
    TimedTimer(std::unique_ptr<Timer> inner, TimingTimerFactory& factory)
        : inner_(std::move(inner)), factory_(factory)
    {
        inner_->setHandler([this] {
            // The hooks are looked up at each tick, so they may be set after the timer was made.
            if (factory_.before)
                factory_.before();
            const double t0 = nowUs();
            // Only this call lies between the two clock readings; time spent in before and after
            // is not counted.
            fire();
            const double us = nowUs() - t0;
            if (factory_.after)
                factory_.after(us);
        });
    }
    void setEnabled(bool enabled) override { inner_->setEnabled(enabled); }
    bool isEnabled() const override { return inner_->isEnabled(); }
    void setInterval(int ms) override { inner_->setInterval(ms); }
    int interval() const override { return inner_->interval(); }

private:
    std::unique_ptr<Timer> inner_;
    // A reference, so the factory must outlive the timer.
    TimingTimerFactory& factory_;
};

} // namespace

std::unique_ptr<Timer> TimingTimerFactory::createTimer()
{
    if (timedMade_)
        return real_.createTimer();
    timedMade_ = true;
    return std::make_unique<TimedTimer>(real_.createTimer(), *this);
}
