// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the viewer writes: the records of the shown range as CSV (the writer
// travik-tool uses, read anew from the log), and the chart as PNG or SVG. Each
// file appears whole at its name or not at all.

#include "view/ChannelScale.h"
#include "view/LogData.h"

#include <QString>
#include <vector>

class QWidget;

namespace view {

struct CsvChoice
{
    qint64 fromMs = 0; // the shown range, inclusive
    qint64 toMs = 0;
    bool excel = false;  // semicolons, decimal commas, a byte order mark
    bool scaled = false; // with the columns Wert_skaliert and Einheit
};

// The records of the chosen series in the range, up to the last ones read into
// data. Returns how many were written. Throws dao::Error (German) when the log
// cannot be read or target not written; target is never the log or one of its
// side files, nor any SQLite database.
qint64 exportCsv(const LogData& data, const std::vector<char>& chosen, const ScaleMap& scales,
                 const CsvChoice& choice, const QString& target);

// The widget as drawn, as a PNG picture or an SVG drawing. Throws dao::Error.
void exportPng(QWidget& widget, const QString& target, const QString& logPath);
void exportSvg(QWidget& widget, const QString& target, const QString& logPath,
               const QString& title);

} // namespace view
