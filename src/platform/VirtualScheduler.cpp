// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/VirtualScheduler.h"

#include <algorithm>
#include <limits>

// Timer and scheduler point at each other without owning: the timer's destructor takes it off the
// scheduler's list, and the scheduler's destructor clears the pointer in timers that outlive it.
class VirtualTimer : public Timer
{
public:
    explicit VirtualTimer(VirtualScheduler* s) : scheduler_(s) {}
    ~VirtualTimer() override
    {
        if (scheduler_)
            scheduler_->remove(this);
    }

    void setEnabled(bool enabled) override
    {
        if (enabled == enabled_)
            return;
        enabled_ = enabled;
        if (enabled)
            arm();
    }
    bool isEnabled() const override { return enabled_; }
    void setInterval(int ms) override
    {
        if (ms == interval_)
            return;
        interval_ = ms;
        if (enabled_)
            arm();
    }
    int interval() const override { return interval_; }

    void arm()
    {
        // At least 1 ms, because with an interval of 0 the timer would stay due at the same
        // instant and advance() would never end.
        due_ = scheduler_->nowMs_ + std::max(1, interval_);
        // Timers due at the same millisecond tick in the order in which they were last armed or
        // ticked.
        order_ = ++scheduler_->sequence_;
    }
    void tick()
    {
        // The next countdown follows on from this tick; ticks missed while a
        // handler held the thread are dropped, as on a real event loop.
        due_ += std::max(1, interval_);
        // With an interval of 100, a tick due at 100 but run at 350 is next due at 400; those of
        // 200 and 300 are dropped.
        while (due_ <= scheduler_->nowMs_)
            due_ += std::max(1, interval_);
        order_ = ++scheduler_->sequence_;
        // Comes last, so that a handler that disables the timer or changes its interval has the
        // final word over the countdown set above.
        fire();
    }

    VirtualScheduler* scheduler_;
    bool enabled_ = false;
    int interval_ = 0;
    int64_t due_ = 0;
    uint64_t order_ = 0;
};

VirtualScheduler::VirtualScheduler(const QDateTime& start)
    : start_(start), startMsecs_(start.toMSecsSinceEpoch())
{
}

VirtualScheduler::~VirtualScheduler()
{
    for (auto* t : timers_)
        t->scheduler_ = nullptr;
}

QDateTime VirtualScheduler::now() const
{
    return start_.addMSecs(nowMs_);
}

void VirtualScheduler::setNow(const QDateTime& t)
{
    // Countdowns keep running relative to the new instant.
    start_ = t.addMSecs(-nowMs_);
    // Kept in step with start_, since msecsSinceEpoch() adds nowMs_ to it.
    startMsecs_ = start_.toMSecsSinceEpoch();
}

std::unique_ptr<Timer> VirtualScheduler::createTimer()
{
    auto t = std::make_unique<VirtualTimer>(this);
    timers_.push_back(t.get());
    return t;
}

void VirtualScheduler::remove(VirtualTimer* t)
{
    timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void VirtualScheduler::advance(int64_t ms)
{
    // Fixed before any handler runs: time that a handler spends with elapse() counts towards this
    // span and does not lengthen it.
    const int64_t end = nowMs_ + ms;
    for (;;) {
        VirtualTimer* next = nullptr;
        // Searched afresh after every tick, because a handler may create, destroy or re-arm
        // timers.
        for (auto* t : timers_) {
            if (!t->enabled_ || t->due_ > end)
                continue;
            if (!next || t->due_ < next->due_ ||
                (t->due_ == next->due_ && t->order_ < next->order_))
                next = t;
        }
        if (!next)
            break;
        // A handler may have moved time past the due moment of the next timer; time must not run
        // back to it.
        nowMs_ = std::max(nowMs_, next->due_);
        next->tick();
    }
    nowMs_ = std::max(nowMs_, end);
}
