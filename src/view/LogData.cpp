// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/LogData.h"

#include <algorithm>
#include <limits>

namespace view {

// Keeps the loaded records as runs, whose times are 32-bit second offsets from a base, and answers
// counts, time spans and index lookups over them. Runs grow by canAppend followed by append, which
// keeps times sorted for the binary search in lowerBound. Series are found through a private map
// that addSeries fills, so a series has to be added through it.
QString SeriesInfo::label() const
{
    switch (kind) {
    case logread::Cell::Integer:
        return QString::number(number);
    case logread::Cell::Null:
        return QStringLiteral("(leer)");
    case logread::Cell::Text:
        break;
    }
    return QStringLiteral("(keine Zahl)");
}

std::size_t Run::lowerBound(qint64 ms, std::size_t from) const
{
    // Seconds after base at or after ms: ceil(ms / 1000) - base.
    const qint64 sec = ms >= 0 ? (ms + 999) / 1000 : -(-ms / 1000);
    // With base 10, 12001 ms rounds up to second 13 and gives the offset 3. The two tests below
    // keep the cast to 32 bits from overflowing.
    const qint64 rel = sec - base;
    if (rel <= std::numeric_limits<qint32>::min())
        return from;
    if (rel > std::numeric_limits<qint32>::max())
        return size();
    return std::size_t(std::lower_bound(times.begin() + qptrdiff(from), times.end(), qint32(rel)) -
                       times.begin());
}

bool Run::canAppend(qint64 utc) const
{
    if (times.empty())
        return true;
    const qint64 rel = utc - base;
    // Equal times are accepted, earlier ones are not, as lowerBound needs a sorted array.
    return rel >= times.back() && rel <= std::numeric_limits<qint32>::max();
}

void Run::append(qint64 utc, qint16 value)
{
    // The first record sets the base, so times[0] is 0.
    if (times.empty())
        base = utc;
    times.push_back(qint32(utc - base));
    if (table == logread::Table::Analog) {
        values.push_back(value);
        pyramid.append(value);
    }
}

void Run::shrink()
{
    times.shrink_to_fit();
    values.shrink_to_fit();
    pyramid.shrink();
}

qint64 LogData::recordCount() const
{
    qint64 n = 0;
    for (const SeriesInfo& s : series)
        n += s.count;
    return n;
}

qint64 LogData::plottedCount() const
{
    qint64 n = 0;
    for (const SeriesInfo& s : series)
        n += s.plotted;
    return n;
}

bool LogData::timeSpan(qint64* firstMs, qint64* lastMs) const
{
    bool any = false;
    for (const SeriesInfo& s : series) {
        if (s.plotted == 0)
            continue;
        // The first plotted series sets both outputs, which need no starting value and stay
        // untouched when the result is false.
        if (!any || s.firstUtc * 1000 < *firstMs)
            *firstMs = s.firstUtc * 1000;
        if (!any || s.lastUtc * 1000 > *lastMs)
            *lastMs = s.lastUtc * 1000;
        any = true;
    }
    return any;
}

int LogData::seriesIndex(logread::Table t, logread::Cell::Kind kind, qint64 number) const
{
    // Without a series number the key uses 0, as addSeries does, so such records are told apart by
    // kind alone.
    const auto it =
        m_seriesIndex.find({int(t), int(kind), kind == logread::Cell::Integer ? number : 0});
    return it == m_seriesIndex.end() ? -1 : it->second;
}

int LogData::addSeries(const SeriesInfo& info)
{
    series.push_back(info);
    const int i = int(series.size() - 1);
    m_seriesIndex[{int(info.table), int(info.kind),
                   info.kind == logread::Cell::Integer ? info.number : 0}] = i;
    return i;
}

int LogData::channelIndex(logread::Table t, const QString& name) const
{
    return int(channelNames[int(t)].indexOf(name));
}

std::size_t LogData::bytes() const
{
    std::size_t n = runs.capacity() * sizeof(Run);
    for (const Run& r : runs)
        n += r.times.capacity() * sizeof(qint32) + r.values.capacity() * sizeof(qint16) +
             r.pyramid.bytes();
    return n;
}

} // namespace view
