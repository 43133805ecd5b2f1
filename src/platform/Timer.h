// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QTimer;

// A window timer as the handlers rely on it:
// - enabling an enabled timer leaves its countdown alone;
// - disabling and enabling starts a new full countdown;
// - an enabled timer ticks once per interval;
// - a new interval takes effect at once: an enabled timer counts it down anew.
class Timer
{
public:
    virtual ~Timer() = default;

    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;

    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

protected:
    void fire()
    {
        if (handler_)
            handler_();
    }

private:
    std::function<void()> handler_;
};

class TimerFactory
{
public:
    virtual ~TimerFactory() = default;
    // A new timer, disabled, with an interval of 0.
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

// Timers on the Qt event loop.
class QtTimerFactory : public TimerFactory
{
public:
    std::unique_ptr<Timer> createTimer() override;
};
