// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}
