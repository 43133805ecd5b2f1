// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the read side hands out: the records of a log, one at a time, and the
// choice of records a caller wants.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace logread {

enum class Table { Digital, Analog };

// "digital" / "analog", as the export writes it.
const char* shortName(Table t);
// tab_Digital / tab_Analog.
QString tableName(Table t);

// One stored value: NULL, a whole number, or anything else as its text.
struct Cell
{
    enum Kind : quint8 { Null, Integer, Text } kind = Null;
    qint64 integer = 0;
    QByteArrayView text; // UTF-8 as stored (not checked); Text only
};

// The instant of a stored wall-clock time.
struct RecordTime
{
    bool valid = false;    // the stored text is a real date and time of day
    qint64 utc = 0;        // seconds since 1970-01-01 00:00:00 UTC
    int offset = 0;        // seconds east of UTC
    bool repeated = false; // in the hour that repeats when clocks go back
    bool skipped = false;  // in the hour skipped when clocks go forward
};

// One record. The text views are valid until the cursor moves on.
struct RecordView
{
    Table table = Table::Digital;
    qint64 key = 0;
    Cell series;  // Messreihe
    Cell channel; // Ereignis
    Cell value;   // Wert; Null for digital records
    Cell time;    // Zeit as stored
    RecordTime when;
};

struct RecordFilter
{
    bool digital = true;
    bool analog = true;
    std::vector<qint64> series; // empty: every series
    std::optional<QString> channel;
    std::optional<qint64> fromUtc; // inclusive
    std::optional<qint64> toUtc;   // inclusive
    // Keys, inclusive: a part of a table, or what was added after a known key.
    std::optional<qint64> fromKey;
    std::optional<qint64> toKey;
};

// One (series, channel) of a table.
struct GroupSummary
{
    Table table = Table::Digital;
    Cell::Kind seriesKind = Cell::Null;
    qint64 series = 0;
    QString channel;
    bool channelNull = false;
    qint64 count = 0;
    qint64 firstKey = 0;
    qint64 lastKey = 0;
    QString firstTime; // as stored
    QString lastTime;
    RecordTime firstWhen;
    RecordTime lastWhen;
    // Analog: the values that are whole numbers.
    qint64 values = 0;
    qint64 min = 0;
    qint64 max = 0;
    double sum = 0;
};

// One series of a table.
struct SeriesSummary
{
    Table table = Table::Digital;
    Cell::Kind seriesKind = Cell::Null;
    qint64 series = 0;
    qint64 count = 0;
    qint64 firstKey = 0;
    qint64 lastKey = 0;
    QString firstTime;
    QString lastTime;
    RecordTime firstWhen;
    RecordTime lastWhen;
    QStringList channels;
};

// The keys of a table and where some are missing.
struct KeySummary
{
    qint64 count = 0;
    qint64 first = 0;
    qint64 last = 0;
    qint64 issued = 0; // the highest key ever given out (sqlite_sequence)
    struct Gap
    {
        qint64 from;
        qint64 to; // inclusive
    };
    std::vector<Gap> gaps; // the first ones
    qint64 gapCount = 0;
    qint64 missing = 0;
    qint64 badTimes = 0;     // records whose Zeit is no real date and time
    qint64 skippedTimes = 0; // records in the hour skipped when clocks go forward
};

} // namespace logread
