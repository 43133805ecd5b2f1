// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Time stamps as a log stores them ("2026-10-25 02:30:00", local wall-clock
// time), as ISO 8601 text, and as a user types them on the command line.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

namespace logread {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day);
void civilFromDays(qint64 days, int* year, int* month, int* day);

// A wall-clock time as seconds from 1970-01-01 00:00:00, as if it were UTC.
// Exactly "YYYY-MM-DD HH:MM:SS" with a real date and time of day, else nothing.
std::optional<qint64> parseStoredTime(const char* text, qsizetype length);

// Appends an instant in ISO 8601: "2026-10-25T02:30:00+02:00" at the given
// offset from UTC (seconds), or "2026-10-25T00:30:00Z" when utc is set.
void appendIsoTime(std::string& out, qint64 utcSeconds, int offsetSeconds, bool utc);
QString isoTime(qint64 utcSeconds, int offsetSeconds, bool utc = false);

// A time typed as an option value.
struct TypedTime
{
    qint64 seconds = 0;     // wall-clock seconds, or UTC seconds when hasOffset
    bool hasOffset = false; // "Z", "+02:00", "-0130", "+01"
    bool dateOnly = false;  // no time of day given
};

// "2026-10-25", "2026-10-25 02:30", "2026-10-25T02:30:00", each with an optional
// offset, and the German "25.10.2026[ 02:30[:00]]". Nothing for anything else.
std::optional<TypedTime> parseTypedTime(const QString& text);

} // namespace logread
