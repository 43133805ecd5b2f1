// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two charts of a log on one time axis: analog values as one line per
// channel above, digital events as a timeline (one row per channel, a mark
// per event) below. Both are drawn from the reduced points of the shown range
// and drawn anew whenever the range, the choice of series or the data change.

#include "view/ChannelScale.h"
#include "view/LogData.h"
#include "view/Reduction.h"

#include <QWidget>
#include <vector>

class QCategoryAxis;
class QChart;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class TimeChartView;

class ChartPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ChartPanel(QWidget* parent = nullptr);
    ~ChartPanel() override;

    // What to draw; the objects stay the caller's and must outlive their use
    // here. data may be null (nothing open). Shows the whole time of the chosen
    // series.
    void setData(const view::LogData* data, const std::vector<char>* chosen,
                 const view::ScaleMap* scales);

    // The range shown, in ms since 1970 (UTC).
    qint64 fromMs() const { return m_fromMs; }
    qint64 toMs() const { return m_toMs; }
    void setRange(qint64 fromMs, qint64 toMs);
    // The whole time of the chosen series.
    void showAll();
    bool showsAll() const { return m_all; }
    // factor < 1 zooms in, about anchorMs.
    void zoom(double factor, qint64 anchorMs);
    void zoomAboutMiddle(double factor);
    void pan(qint64 deltaMs);
    // Back one step: the range before the last zoom, or twice the range.
    void zoomOut();
    // Draws the shown range anew from the data (new records, another choice, scales).
    void refresh();
    // After new records: the whole time again when it was shown, and a range
    // that ended at the last record moves on with it.
    void dataGrew(qint64 previousLastMs);

    // The pixel columns the range is reduced to.
    int columns() const;

    // For tests, the benchmark and the export.
    QChart* analogChart() const { return m_analogChart; }
    QChart* digitalChart() const { return m_digitalChart; }
    TimeChartView* analogView() const { return m_analogView; }
    TimeChartView* digitalView() const { return m_digitalView; }
    QLineSeries* analogLine(const QString& channel) const;
    QScatterSeries* digitalRow(const QString& channel) const;
    // How many points the charts hold now (the reduced set).
    qint64 pointCount() const;

Q_SIGNALS:
    void rangeChanged(qint64 fromMs, qint64 toMs);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildSeries();
    void applyRange(qint64 fromMs, qint64 toMs, bool all);
    void axisRangeChanged(const QDateTime& from, const QDateTime& to);
    void updateTimeFormat();
    void alignPlotAreas();
    bool spanOfChosen(qint64* fromMs, qint64* toMs) const;

    const view::LogData* m_data = nullptr;
    const std::vector<char>* m_chosen = nullptr;
    const view::ScaleMap* m_scales = nullptr;

    QChart* m_analogChart;
    QChart* m_digitalChart;
    TimeChartView* m_analogView;
    TimeChartView* m_digitalView;
    QDateTimeAxis* m_analogTime;
    QDateTimeAxis* m_digitalTime;
    QValueAxis* m_values;
    QCategoryAxis* m_rows;
    std::vector<QLineSeries*> m_lines;    // by analog channel index; null when not shown
    std::vector<QScatterSeries*> m_marks; // by digital channel index
    std::vector<int> m_rowOf;             // the row of each digital channel

    qint64 m_fromMs = 0;
    qint64 m_toMs = 1000;
    bool m_all = true;
    bool m_settingRange = false;
    std::vector<std::pair<qint64, qint64>> m_history; // ranges before each zoom
};
