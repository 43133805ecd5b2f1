// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class Timer;
class TimerFactory;

namespace dao {

// Folds the write-ahead log of every file written through the engine back into
// the file itself, off the path of the writes: a write syncs only the log (one
// sync per record), and the copy into the main file, with its own syncs, comes
// later for many records at once. It comes once no write came for quietMs,
// while writes keep coming at the latest everyMs after the first one not yet
// folded, and when the file is closed. It never waits for a reader: what a
// reader still sees stays in the log until a later fold.
//
// The window and the headless recorder each make one on their timers; without
// one, the log is folded when the file is closed.
class LogFolding
{
public:
    // Half a poll past whole seconds: a fold falls between two polls of 50 ms,
    // not right after one that wrote.
    static constexpr int quietMs = 2025;
    static constexpr int everyMs = 12025;

    explicit LogFolding(TimerFactory& timers);
    ~LogFolding();
    LogFolding(const LogFolding&) = delete;
    LogFolding& operator=(const LogFolding&) = delete;

    // A write was committed (the engine calls it).
    void wrote();
    // Folds every file with records not yet folded; a reader's frames stay for
    // the next time.
    void fold();

private:
    std::unique_ptr<Timer> quiet_;
    std::unique_ptr<Timer> every_;
};

} // namespace dao
