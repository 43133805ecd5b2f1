// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogFolding.h"

#include "db/DaoConnection.h"
#include "platform/Timer.h"

#include <algorithm>
#include <vector>

namespace dao {

namespace {

std::vector<LogFolding*>& foldings()
{
    static std::vector<LogFolding*> all;
    return all;
}

} // namespace

LogFolding::LogFolding(TimerFactory& timers)
    : quiet_(timers.createTimer()), every_(timers.createTimer())
{
    quiet_->setInterval(quietMs);
    quiet_->setHandler([this] { fold(); });
    every_->setInterval(everyMs);
    every_->setHandler([this] { fold(); });
    foldings().push_back(this);
}

LogFolding::~LogFolding()
{
    auto& all = foldings();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void LogFolding::wrote()
{
    // The quiet countdown starts anew with every write; the other one runs
    // from the first write not yet folded.
    quiet_->setEnabled(false);
    quiet_->setEnabled(true);
    every_->setEnabled(true);
}

void LogFolding::fold()
{
    quiet_->setEnabled(false);
    every_->setEnabled(false);
    // A reader kept some of it in the log: once more later.
    if (!detail::foldAll())
        every_->setEnabled(true);
}

namespace detail {

void noteWrite()
{
    for (LogFolding* f : foldings())
        f->wrote();
}

} // namespace detail

} // namespace dao
