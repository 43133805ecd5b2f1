// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QDateTime>
#include <cstdint>
#include <vector>

class VirtualTimer;

// Virtual time for tests: a clock and timers that move only when told.
// advance() fires due ticks in time order; each handler runs to its end
// before the next tick, and a handler may move time itself (elapse()).
class VirtualScheduler : public Clock, public TimerFactory
{
public:
    explicit VirtualScheduler(const QDateTime& start);
    ~VirtualScheduler() override;

    QDateTime now() const override;
    qint64 msecsSinceEpoch() const override { return startMsecs_ + nowMs_; }
    std::unique_ptr<Timer> createTimer() override;

    // Runs every tick due within the next ms milliseconds.
    void advance(int64_t ms);
    // Moves time on without firing anything, as a slow operation inside a handler would.
    void elapse(int64_t ms) { nowMs_ += ms; }
    void setNow(const QDateTime& t);
    int64_t elapsedMs() const { return nowMs_; }

private:
    friend class VirtualTimer;
    void remove(VirtualTimer* t);

    QDateTime start_;
    qint64 startMsecs_ = 0; // start_ since 1970 UTC
    int64_t nowMs_ = 0;
    uint64_t sequence_ = 0;
    std::vector<VirtualTimer*> timers_;
};
