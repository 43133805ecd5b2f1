// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Timer.h"

#include <functional>

// Real Qt timers; the handler of the first timer made (the main window's polling
// timer) is timed on every call. The program itself is left as it is.
class TimingTimerFactory : public TimerFactory
{
public:
    std::unique_ptr<Timer> createTimer() override;

    // Called around each timed handler call; after() gets its duration in microseconds.
    std::function<void()> before;
    std::function<void(double)> after;

private:
    QtTimerFactory real_;
    bool timedMade_ = false;
};
