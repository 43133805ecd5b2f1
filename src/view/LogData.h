// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the viewer holds of a log: per channel and series the times and values
// in compact arrays (4 bytes a digital record, 6 an analog one), each analog
// stretch with its pyramid of minima and maxima, so that a chart of any range
// is drawn from a few points per pixel column without touching every record.

#include "logread/Records.h"
#include "view/MinMaxPyramid.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace view {

// One series of one table ("Messreihe" 3 of tab_Analog).
struct SeriesInfo
{
    logread::Table table = logread::Table::Digital;
    // Integer for a series number; Null or Text for records without one.
    logread::Cell::Kind kind = logread::Cell::Integer;
    qint64 number = 0;
    qint64 count = 0;    // every record
    qint64 plotted = 0;  // with a real time and, for analog, a 16-bit value
    qint64 firstUtc = 0; // of the plotted ones, seconds
    qint64 lastUtc = 0;
    qint64 firstKey = 0;
    qint64 lastKey = 0;
    QStringList channels;

    // "3", or what stands in for a missing number.
    QString label() const;
};

// Records of one channel in one series, one after the other in key order and
// not going back in time: a clock set back starts a new run.
struct Run
{
    logread::Table table = logread::Table::Digital;
    int series = 0;             // index into LogData::series
    int channel = 0;            // index into LogData::channels(table)
    qint64 base = 0;            // UTC seconds the times count from
    std::vector<qint32> times;  // seconds after base, never falling
    std::vector<qint16> values; // analog only
    MinMaxPyramid pyramid;      // analog only

    std::size_t size() const { return times.size(); }
    qint64 utc(std::size_t i) const { return base + times[i]; }
    qint64 ms(std::size_t i) const { return (base + times[i]) * 1000; }
    qint64 firstMs() const { return ms(0); }
    qint64 lastMs() const { return ms(size() - 1); }
    // The first index whose time is at or after ms, from the indices [from, size()).
    std::size_t lowerBound(qint64 ms, std::size_t from = 0) const;
    // False when t cannot follow in this run (earlier, or too far for 32 bits).
    bool canAppend(qint64 utc) const;
    void append(qint64 utc, qint16 value);
    // Gives back what the arrays hold in reserve.
    void shrink();
};

class LogData
{
public:
    QString path;
    std::vector<SeriesInfo> series; // by table (digital first), then number
    std::vector<Run> runs;
    QStringList channelNames[2]; // by table, in order of first appearance
    // Per table: the highest key read, and the key a later read starts from
    // (the last record not in an hour that repeats, so that a later reader
    // passes through such an hour from its start).
    qint64 lastKey[2] = {0, 0};
    qint64 resumeKey[2] = {0, 0};
    // Records read that cannot be drawn: no real time, or an analog value that
    // is no 16-bit number.
    qint64 unplotted = 0;
    // The last run of each (series, channel), which later records continue.
    std::map<std::pair<int, int>, std::size_t> openRuns;

    const QStringList& channels(logread::Table t) const { return channelNames[int(t)]; }
    qint64 recordCount() const;
    qint64 plottedCount() const;
    // The first and last plotted time in ms; false when nothing can be drawn.
    bool timeSpan(qint64* firstMs, qint64* lastMs) const;
    int seriesIndex(logread::Table t, logread::Cell::Kind kind, qint64 number) const;
    int channelIndex(logread::Table t, const QString& name) const;
    // Appends a series; its index.
    int addSeries(const SeriesInfo& info);
    // Bytes held by the arrays, for the memory figures.
    std::size_t bytes() const;

private:
    std::map<std::tuple<int, int, qint64>, int> m_seriesIndex;
};

} // namespace view
