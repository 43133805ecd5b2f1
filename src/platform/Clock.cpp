// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

QDateTime SystemClock::now() const
{
    // Local time, so it jumps when daylight saving begins or ends.
    return QDateTime::currentDateTime();
}

qint64 SystemClock::msecsSinceEpoch() const
{
    return QDateTime::currentMSecsSinceEpoch();
}
