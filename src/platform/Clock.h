// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

// Source of the current local date and time; tests use a virtual one.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
};
