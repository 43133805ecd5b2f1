// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

// Source of the current local date and time; tests use a virtual one.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The same instant as milliseconds since 1970 UTC: for measuring time
    // between two moments, without the time zone's rules.
    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    // Asks the C library for no local time, which looks at the zone's file
    // on every call.
    qint64 msecsSinceEpoch() const override;
};
