// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces more than one command uses.

#include "logread/LocalZone.h"
#include "logread/Records.h"

#include <QString>
#include <optional>

namespace tool {

// "digital", "analog" or "all" as --table gives it; throws UsageError.
void parseTableOption(const QString& value, logread::RecordFilter* filter);

// A --from / --to value as an instant; a date alone means the start of the day,
// or with endOfDay its last second. Throws UsageError naming option.
qint64 parseTimeOption(const QString& option, const QString& value, bool endOfDay,
                       logread::LocalZone& zone);

// "2026-10-25 02:30:00 (2026-10-25T02:30:00+02:00)": as stored and as an instant.
QString timeText(const QString& stored, const logread::RecordTime& when, bool utc);
QString isoText(const logread::RecordTime& when, bool utc);

// Numbers as a German reader writes them: 10.000.000, 127,50.
QString germanNumber(qint64 n);
QString germanDecimal(double v, int decimals);

// A sorted list of whole numbers as ranges: "1 bis 3, 5".
QString rangesText(const QList<qint64>& sorted, int maxItems = 12);

} // namespace tool
