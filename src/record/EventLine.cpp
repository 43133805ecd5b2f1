// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/EventLine.h"

#include "platform/NumberText.h"
#include "platform/TimeStamp.h"

// Builds the text anew from the stored values on each call. A Text line leaves the switch and
// returns name unchanged, so its value and time don't show.
QString EventLine::text() const
{
    switch (kind) {
    case Kind::Digital:
        return QStringLiteral("Signal von ") + name + QStringLiteral(" (") + timeStampText(at) +
               QLatin1Char(')');
    case Kind::Analog:
        return name + QStringLiteral(" Wert=") + signedNumber(value) + QStringLiteral(" (") +
               timeStampText(at) + QLatin1Char(')');
    case Kind::Text:
        break;
    }
    return name;
}
