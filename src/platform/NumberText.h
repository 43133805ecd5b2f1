// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Plain decimal text, with a minus sign when negative.
inline QString plainNumber(long long v)
{
    return QString::number(v);
}

// Decimal text behind a sign place: a blank for 0 or more, a minus sign otherwise.
inline QString signedNumber(long long v)
{
    return v >= 0 ? QLatin1Char(' ') + QString::number(v) : QString::number(v);
}
