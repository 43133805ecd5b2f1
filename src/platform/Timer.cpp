// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Timer.h"

#include <QTimer>

namespace {

class QtTimer : public Timer
{
public:
    QtTimer()
    {
        // Qt's default coarse timer may be off by up to 5 percent of the interval.
        timer_.setTimerType(Qt::PreciseTimer);
        // The handler is looked up at each tick, so setHandler() also works on a running timer.
        // The connection ends with timer_, which is a member, so the captured this stays valid.
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }

    void setEnabled(bool enabled) override
    {
        // QTimer::start() would restart a running countdown.
        if (enabled == timer_.isActive())
            return;
        if (enabled)
            timer_.start();
        else
            timer_.stop();
    }
    bool isEnabled() const override { return timer_.isActive(); }
    void setInterval(int ms) override
    {
        // QTimer restarts a running countdown on setInterval(), so setting the same value again
        // must not reach it.
        if (ms != timer_.interval())
            timer_.setInterval(ms);
    }
    int interval() const override { return timer_.interval(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<Timer> QtTimerFactory::createTimer()
{
    return std::make_unique<QtTimer>();
}
