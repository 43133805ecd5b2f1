// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/Reduction.h"

#include <algorithm>
#include <limits>

namespace view {

int Frame::columnOf(qint64 ms) const
{
    const qint64 span = toMs - fromMs;
    const qint64 c = (ms - fromMs) * columns / span;
    return int(std::clamp<qint64>(c, 0, columns - 1));
}

qint64 Frame::columnStart(int c) const
{
    // The least t with (t - from) * columns / span >= c.
    const qint64 span = toMs - fromMs;
    return fromMs + (qint64(c) * span + columns - 1) / columns;
}

qint64 Frame::columnMiddle(int c) const
{
    const qint64 span = toMs - fromMs;
    return fromMs + (2 * qint64(c) + 1) * span / (2 * qint64(columns));
}

namespace {

struct Column
{
    qint64 count = 0;
    qint16 min = 0;
    qint16 max = 0;
    qint64 onlyMs = 0; // the time of a column's only record
};

struct Neighbour
{
    bool found = false;
    qint64 ms = 0;
    qint16 value = 0;
};

bool chosenRun(const Run& r, logread::Table t, const std::vector<char>& chosen)
{
    return r.table == t && r.size() > 0 && std::size_t(r.series) < chosen.size() &&
           chosen[std::size_t(r.series)];
}

// Walks the records of r inside the frame column by column: f(column, from, to).
template <typename F>
void eachColumn(const Run& r, const Frame& frame, std::size_t begin, std::size_t end, F f)
{
    std::size_t i = begin;
    while (i < end) {
        const int c = frame.columnOf(r.ms(i));
        std::size_t j = c + 1 >= frame.columns
                            ? end
                            : std::min(end, r.lowerBound(frame.columnStart(c + 1), i + 1));
        f(c, i, j);
        i = j;
    }
}

} // namespace

std::vector<ChannelPoints> analogPoints(const LogData& data, const std::vector<char>& chosen,
                                        const Frame& frame, const ScaleMap& scales)
{
    using logread::Table;
    const QStringList& names = data.channels(Table::Analog);
    const std::size_t n = std::size_t(names.size());
    std::vector<std::vector<Column>> columns(n);
    std::vector<Neighbour> before(n), after(n);
    std::vector<char> present(n, 0);

    for (const Run& r : data.runs) {
        if (!chosenRun(r, Table::Analog, chosen))
            continue;
        const std::size_t ch = std::size_t(r.channel);
        present[ch] = 1;
        const std::size_t begin = r.lowerBound(frame.fromMs);
        const std::size_t end = r.lowerBound(frame.toMs + 1, begin);
        if (begin > 0 && (!before[ch].found || r.ms(begin - 1) > before[ch].ms))
            before[ch] = Neighbour{true, r.ms(begin - 1), r.values[begin - 1]};
        if (end < r.size() && (!after[ch].found || r.ms(end) < after[ch].ms))
            after[ch] = Neighbour{true, r.ms(end), r.values[end]};
        if (begin == end)
            continue;
        std::vector<Column>& cols = columns[ch];
        if (cols.empty())
            cols.resize(std::size_t(frame.columns));
        eachColumn(r, frame, begin, end, [&](int c, std::size_t a, std::size_t b) {
            const MinMaxPyramid::Range mm = r.pyramid.range(r.values.data(), a, b);
            Column& col = cols[std::size_t(c)];
            if (col.count == 0) {
                col.min = mm.min;
                col.max = mm.max;
                col.onlyMs = r.ms(a);
            } else {
                col.min = std::min(col.min, mm.min);
                col.max = std::max(col.max, mm.max);
            }
            col.count += qint64(b - a);
        });
    }

    std::vector<ChannelPoints> out;
    for (std::size_t ch = 0; ch < n; ++ch) {
        if (!present[ch])
            continue;
        const auto found = scales.find(names[qsizetype(ch)]);
        const ChannelScale scale = found == scales.end() ? ChannelScale() : found->second;
        ChannelPoints p;
        p.channel = int(ch);
        if (before[ch].found)
            p.points.append(QPointF(double(before[ch].ms), scale.apply(before[ch].value)));
        const std::vector<Column>& cols = columns[ch];
        for (int c = 0; c < int(cols.size()); ++c) {
            const Column& col = cols[std::size_t(c)];
            if (col.count == 0)
                continue;
            double lo = scale.apply(col.min);
            double hi = scale.apply(col.max);
            if (lo > hi)
                std::swap(lo, hi);
            if (!p.any) {
                p.min = lo;
                p.max = hi;
            }
            p.min = std::min(p.min, lo);
            p.max = std::max(p.max, hi);
            p.any = true;
            p.inRange += col.count;
            if (col.count == 1 || col.min == col.max) {
                const double x =
                    col.count == 1 ? double(col.onlyMs) : double(frame.columnMiddle(c));
                p.points.append(QPointF(x, lo));
                continue;
            }
            // From the previous point to the nearer end first: the line then
            // draws the column as one stroke from its minimum to its maximum.
            const double x = double(frame.columnMiddle(c));
            const double last = p.points.isEmpty() ? lo : p.points.last().y();
            if (std::abs(last - hi) < std::abs(last - lo)) {
                p.points.append(QPointF(x, hi));
                p.points.append(QPointF(x, lo));
            } else {
                p.points.append(QPointF(x, lo));
                p.points.append(QPointF(x, hi));
            }
        }
        if (after[ch].found)
            p.points.append(QPointF(double(after[ch].ms), scale.apply(after[ch].value)));
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ChannelPoints> digitalMarks(const LogData& data, const std::vector<char>& chosen,
                                        const Frame& frame)
{
    using logread::Table;
    const std::size_t n = std::size_t(data.channels(Table::Digital).size());
    std::vector<std::vector<Column>> columns(n);
    for (const Run& r : data.runs) {
        if (!chosenRun(r, Table::Digital, chosen))
            continue;
        const std::size_t begin = r.lowerBound(frame.fromMs);
        const std::size_t end = r.lowerBound(frame.toMs + 1, begin);
        if (begin == end)
            continue;
        std::vector<Column>& cols = columns[std::size_t(r.channel)];
        if (cols.empty())
            cols.resize(std::size_t(frame.columns));
        eachColumn(r, frame, begin, end, [&](int c, std::size_t a, std::size_t b) {
            Column& col = cols[std::size_t(c)];
            if (col.count == 0)
                col.onlyMs = r.ms(a);
            col.count += qint64(b - a);
        });
    }
    std::vector<ChannelPoints> out;
    for (std::size_t ch = 0; ch < n; ++ch) {
        ChannelPoints p;
        p.channel = int(ch);
        const double row = double(ch);
        p.min = p.max = row;
        const std::vector<Column>& cols = columns[ch];
        for (int c = 0; c < int(cols.size()); ++c) {
            const Column& col = cols[std::size_t(c)];
            if (col.count == 0)
                continue;
            p.any = true;
            p.inRange += col.count;
            p.points.append(
                QPointF(col.count == 1 ? double(col.onlyMs) : double(frame.columnMiddle(c)), row));
        }
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace view
