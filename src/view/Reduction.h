// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a chart draws of a range: per pixel column the smallest and largest
// value (analog) or whether an event is in it (digital), found by binary search
// and the runs' pyramids, so the cost grows with the columns, not the records.

#include "view/ChannelScale.h"
#include "view/LogData.h"

#include <QList>
#include <QPointF>
#include <vector>

namespace view {

// The range shown and the pixel columns it is drawn on.
struct Frame
{
    qint64 fromMs = 0;
    qint64 toMs = 0; // > fromMs
    int columns = 1;

    // The column of a time in [fromMs, toMs].
    int columnOf(qint64 ms) const;
    // The first time in column c (c may be columns: the end).
    qint64 columnStart(int c) const;
    qint64 columnMiddle(int c) const;
};

struct ChannelPoints
{
    int channel = 0; // index into LogData::channels(table)
    // x: ms since 1970 (UTC), y: the value (scaled) or the row of the timeline.
    QList<QPointF> points;
    bool any = false;   // records inside the range
    qint64 inRange = 0; // how many
    double min = 0;     // of the values inside the range
    double max = 0;
};

// chosen: per series of data, whether it is shown. scales: by channel name.
// Per channel of the analog table with records in a chosen series: per column
// its minimum and maximum (a column of one record: that record at its time), and
// the last record before the range and the first after it, so the line reaches
// both edges.
std::vector<ChannelPoints> analogPoints(const LogData& data, const std::vector<char>& chosen,
                                        const Frame& frame, const ScaleMap& scales);

// Per digital channel name (y = its index): one mark per column that holds an
// event (a column of one event: at its time).
std::vector<ChannelPoints> digitalMarks(const LogData& data, const std::vector<char>& chosen,
                                        const Frame& frame);

} // namespace view
