// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ChartPanel.h"

#include "platform/TimeStamp.h"
#include "view/TimeChartView.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCollator>
#include <QDateTimeAxis>
#include <QEvent>
#include <QGraphicsLayout>
#include <QKeyEvent>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QScatterSeries>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr qint64 minimumSpanMs = 2000; // times are stored to the second
constexpr qint64 dayMs = 24 * 3600 * 1000;
const QMargins baseMargins(8, 4, 16, 4);

QChart* makeChart()
{
    auto* chart = new QChart;
    chart->setBackgroundRoundness(0);
    chart->setMargins(baseMargins);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    // Numbers on the axes in the user's regional format.
    chart->setLocale(QLocale());
    chart->setLocalizeNumbers(true);
    return chart;
}

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent)
{
    m_analogChart = makeChart();
    m_analogChart->legend()->setAlignment(Qt::AlignTop);
    m_analogTime = new QDateTimeAxis;
    m_values = new QValueAxis;
    m_values->setLabelFormat(QStringLiteral("%.4g"));
    m_analogChart->addAxis(m_analogTime, Qt::AlignBottom);
    m_analogChart->addAxis(m_values, Qt::AlignLeft);

    m_digitalChart = makeChart();
    m_digitalChart->legend()->setVisible(false);
    m_digitalTime = new QDateTimeAxis;
    m_rows = new QCategoryAxis;
    m_rows->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_rows->setGridLineVisible(true);
    m_digitalChart->addAxis(m_digitalTime, Qt::AlignBottom);
    m_digitalChart->addAxis(m_rows, Qt::AlignLeft);

    m_analogView = new TimeChartView(m_analogChart);
    m_digitalView = new TimeChartView(m_digitalChart);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_analogView);
    split->addWidget(m_digitalView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    for (TimeChartView* v : {m_analogView, m_digitalView}) {
        connect(v, &TimeChartView::zoomRequested, this,
                [this](double factor, double anchor) { zoom(factor, qint64(anchor)); });
        connect(v, &TimeChartView::panRequested, this,
                [this](double delta) { pan(qint64(delta)); });
        connect(v, &TimeChartView::zoomOutRequested, this, &ChartPanel::zoomOut);
        v->installEventFilter(this);
    }
    // A drag over a chart zooms it through its axis; the other follows.
    for (QDateTimeAxis* a : {m_analogTime, m_digitalTime})
        connect(a, &QDateTimeAxis::rangeChanged, this, &ChartPanel::axisRangeChanged);
    applyRange(m_fromMs, m_toMs, true);
}

ChartPanel::~ChartPanel() = default;

void ChartPanel::setData(const view::LogData* data, const std::vector<char>* chosen,
                         const view::ScaleMap* scales)
{
    m_data = data;
    m_chosen = chosen;
    m_scales = scales;
    rebuildSeries();
    showAll();
}

void ChartPanel::rebuildSeries()
{
    // Attaching series to the axes moves them; the range is set afterwards.
    const QScopedValueRollback<bool> quiet(m_settingRange, true);
    m_analogChart->removeAllSeries();
    m_digitalChart->removeAllSeries();
    m_lines.clear();
    m_marks.clear();
    for (const QString& label : m_rows->categoriesLabels())
        m_rows->remove(label);
    if (!m_data)
        return;
    // Channels in the order of their names (Digital1 before Digital2 before
    // Digital10), whatever order the log met them in.
    QCollator collator;
    collator.setNumericMode(true);
    auto byName = [&](const QStringList& names) {
        std::vector<int> order(std::size_t(names.size()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return collator.compare(names[a], names[b]) < 0; });
        return order;
    };
    const QStringList& lines = m_data->channels(logread::Table::Analog);
    m_lines.assign(std::size_t(lines.size()), nullptr);
    for (int ch : byName(lines)) {
        auto* line = new QLineSeries;
        line->setName(lines[ch]);
        line->setProperty("channel", lines[ch]);
        m_analogChart->addSeries(line);
        line->attachAxis(m_analogTime);
        line->attachAxis(m_values);
        m_lines[std::size_t(ch)] = line;
    }
    const QStringList& rows = m_data->channels(logread::Table::Digital);
    const std::vector<int> order = byName(rows);
    const int n = int(rows.size());
    m_rowOf.assign(std::size_t(n), 0);
    for (int pos = 0; pos < n; ++pos)
        m_rowOf[std::size_t(order[std::size_t(pos)])] = n - 1 - pos; // the first on top
    for (int ch = 0; ch < n; ++ch) {
        auto* marks = new QScatterSeries;
        marks->setName(rows[ch]);
        marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        marks->setMarkerSize(8);
        marks->setPen(QPen(Qt::NoPen));
        m_digitalChart->addSeries(marks);
        marks->attachAxis(m_digitalTime);
        marks->attachAxis(m_rows);
        m_marks.push_back(marks);
    }
    for (int row = 0; row < n; ++row)
        m_rows->append(rows[order[std::size_t(n - 1 - row)]], row);
    m_rows->setRange(-0.5, std::max<qsizetype>(rows.size(), 1) - 0.5);
    // Room for every row's name.
    m_digitalView->setMinimumHeight(int(std::max<qsizetype>(rows.size(), 1)) * 20 + 70);
}

QLineSeries* ChartPanel::analogLine(const QString& channel) const
{
    for (QLineSeries* l : m_lines)
        if (l->property("channel").toString() == channel)
            return l;
    return nullptr;
}

QScatterSeries* ChartPanel::digitalRow(const QString& channel) const
{
    for (QScatterSeries* s : m_marks)
        if (s->name() == channel)
            return s;
    return nullptr;
}

qint64 ChartPanel::pointCount() const
{
    qint64 n = 0;
    for (QLineSeries* l : m_lines)
        n += l->count();
    for (QScatterSeries* s : m_marks)
        n += s->count();
    return n;
}

int ChartPanel::columns() const
{
    const int w = int(m_analogChart->plotArea().width());
    return std::max(1, w > 0 ? w : m_analogView->width());
}

bool ChartPanel::spanOfChosen(qint64* fromMs, qint64* toMs) const
{
    if (!m_data || !m_chosen)
        return false;
    bool any = false;
    for (std::size_t i = 0; i < m_data->series.size() && i < m_chosen->size(); ++i) {
        const view::SeriesInfo& s = m_data->series[i];
        if (!(*m_chosen)[i] || s.plotted == 0)
            continue;
        if (!any || s.firstUtc * 1000 < *fromMs)
            *fromMs = s.firstUtc * 1000;
        if (!any || s.lastUtc * 1000 > *toMs)
            *toMs = s.lastUtc * 1000;
        any = true;
    }
    return any;
}

void ChartPanel::showAll()
{
    qint64 from = 0;
    qint64 to = 0;
    if (!spanOfChosen(&from, &to)) {
        // Nothing to draw: an hour up to now, so the axes read sensibly.
        to = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
        from = to - 3600 * 1000;
    }
    if (to - from < minimumSpanMs) {
        from -= 30 * 1000;
        to += 30 * 1000;
    }
    m_history.clear();
    applyRange(from, to, true);
}

void ChartPanel::setRange(qint64 fromMs, qint64 toMs)
{
    applyRange(fromMs, toMs, false);
}

void ChartPanel::zoom(double factor, qint64 anchorMs)
{
    const double span = double(m_toMs - m_fromMs);
    const double newSpan = std::max(double(minimumSpanMs), span * factor);
    if (newSpan == span)
        return;
    const double anchor = std::clamp(double(anchorMs), double(m_fromMs), double(m_toMs));
    const double from = anchor - (anchor - double(m_fromMs)) * newSpan / span;
    m_history.emplace_back(m_fromMs, m_toMs);
    applyRange(qint64(std::llround(from)), qint64(std::llround(from + newSpan)), false);
}

void ChartPanel::zoomAboutMiddle(double factor)
{
    zoom(factor, m_fromMs + (m_toMs - m_fromMs) / 2);
}

void ChartPanel::pan(qint64 deltaMs)
{
    if (deltaMs != 0)
        applyRange(m_fromMs + deltaMs, m_toMs + deltaMs, false);
}

void ChartPanel::zoomOut()
{
    if (m_all)
        return;
    if (m_history.empty()) {
        qint64 from = 0;
        qint64 to = 0;
        const qint64 span = m_toMs - m_fromMs;
        if (spanOfChosen(&from, &to) && span * 2 >= to - from) {
            showAll();
            return;
        }
        applyRange(m_fromMs - span / 2, m_toMs + span / 2, false);
        return;
    }
    const auto [from, to] = m_history.back();
    m_history.pop_back();
    qint64 allFrom = 0;
    qint64 allTo = 0;
    const bool all = spanOfChosen(&allFrom, &allTo) && from <= allFrom && to >= allTo;
    applyRange(from, to, all && m_history.empty());
}

void ChartPanel::dataGrew(qint64 previousLastMs)
{
    if (m_data && (m_lines.size() != std::size_t(m_data->channels(logread::Table::Analog).size()) ||
                   m_marks.size() != std::size_t(m_data->channels(logread::Table::Digital).size())))
        rebuildSeries();
    if (m_all) {
        showAll();
        return;
    }
    qint64 from = 0;
    qint64 last = 0;
    if (spanOfChosen(&from, &last) && m_toMs >= previousLastMs && last > previousLastMs) {
        const qint64 delta = last - previousLastMs;
        applyRange(m_fromMs + delta, m_toMs + delta, false);
        return;
    }
    refresh();
}

void ChartPanel::axisRangeChanged(const QDateTime& from, const QDateTime& to)
{
    if (m_settingRange)
        return;
    // The chart zoomed itself (a drag over it).
    m_history.emplace_back(m_fromMs, m_toMs);
    applyRange(from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), false);
}

void ChartPanel::applyRange(qint64 fromMs, qint64 toMs, bool all)
{
    if (toMs - fromMs < minimumSpanMs) {
        const qint64 middle = fromMs + (toMs - fromMs) / 2;
        fromMs = middle - minimumSpanMs / 2;
        toMs = fromMs + minimumSpanMs;
    }
    m_fromMs = fromMs;
    m_toMs = toMs;
    m_all = all;
    m_settingRange = true;
    for (QDateTimeAxis* a : {m_analogTime, m_digitalTime})
        a->setRange(at(fromMs), at(toMs));
    m_settingRange = false;
    refresh();
    Q_EMIT rangeChanged(m_fromMs, m_toMs);
}

void ChartPanel::refresh()
{
    updateTimeFormat();
    if (!m_data || !m_chosen || !m_scales) {
        for (QLineSeries* l : m_lines)
            l->clear();
        for (QScatterSeries* s : m_marks)
            s->clear();
        alignPlotAreas();
        return;
    }
    const view::Frame frame{m_fromMs, m_toMs, columns()};
    const std::vector<view::ChannelPoints> lines =
        view::analogPoints(*m_data, *m_chosen, frame, *m_scales);
    std::vector<const view::ChannelPoints*> byChannel(m_lines.size(), nullptr);
    for (const view::ChannelPoints& p : lines)
        if (std::size_t(p.channel) < byChannel.size())
            byChannel[std::size_t(p.channel)] = &p;
    bool anyValue = false;
    double lo = 0;
    double hi = 0;
    QStringList units;
    bool raw = false;
    const QStringList& names = m_data->channels(logread::Table::Analog);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        QLineSeries* line = m_lines[i];
        const view::ChannelPoints* p = byChannel[i];
        const auto found = m_scales->find(names[qsizetype(i)]);
        const bool scaled =
            found != m_scales->end() && found->second.active && found->second.valid();
        const QString unit = scaled ? found->second.unit : QString();
        line->setName(unit.isEmpty() ? names[qsizetype(i)]
                                     : QStringLiteral("%1 [%2]").arg(names[qsizetype(i)], unit));
        if (!p) {
            line->clear();
            line->setVisible(false);
            continue;
        }
        line->replace(p->points);
        line->setVisible(true);
        if (scaled) {
            if (!units.contains(unit))
                units << unit;
        } else {
            raw = true;
        }
        if (p->any) {
            lo = anyValue ? std::min(lo, p->min) : p->min;
            hi = anyValue ? std::max(hi, p->max) : p->max;
            anyValue = true;
        }
    }
    if (!anyValue) {
        lo = 0;
        hi = 1;
    } else if (lo == hi) {
        lo -= 1;
        hi += 1;
    }
    // Ticks at round numbers, at most ten of them, the values just inside.
    const double rough = (hi - lo) / 8;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude * 10;
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (magnitude * m >= rough) {
            step = magnitude * m;
            break;
        }
    const double niceLo = std::floor(lo / step) * step;
    const double niceHi = std::ceil(hi / step) * step;
    m_values->setRange(niceLo, niceHi);
    m_values->setTickCount(int(std::llround((niceHi - niceLo) / step)) + 1);
    m_values->setTitleText(units.size() == 1 && !raw ? units.first() : QString());

    const std::vector<view::ChannelPoints> marks = view::digitalMarks(*m_data, *m_chosen, frame);
    for (std::size_t i = 0; i < m_marks.size(); ++i) {
        QList<QPointF> points = i < marks.size() ? marks[i].points : QList<QPointF>();
        for (QPointF& p : points)
            p.setY(m_rowOf[i]);
        m_marks[i]->replace(points);
    }
    alignPlotAreas();
}

void ChartPanel::updateTimeFormat()
{
    const QLocale locale;
    const qint64 span = m_toMs - m_fromMs;
    QString format;
    if (span >= 3 * dayMs)
        format = timeStampDateFormat(locale);
    else if (span >= dayMs / 2)
        format = timeStampDateFormat(locale) + QLatin1Char(' ') +
                 locale.timeFormat(QLocale::ShortFormat);
    else if (span >= 20 * 60 * 1000)
        format = locale.timeFormat(QLocale::ShortFormat);
    else
        format = timeStampTimeFormat(locale);
    const int width = std::max(200, m_analogView->width());
    const int perLabel = format.size() > 12 ? 170 : 110;
    for (QDateTimeAxis* a : {m_analogTime, m_digitalTime}) {
        a->setFormat(format);
        a->setTickCount(std::clamp(width / perLabel, 2, 12));
    }
}

void ChartPanel::alignPlotAreas()
{
    // One time at one x in both charts: the chart with the narrower axis labels
    // gets the difference as margin.
    for (QChart* c : {m_analogChart, m_digitalChart}) {
        c->setMargins(baseMargins);
        c->layout()->activate();
    }
    const qreal left =
        std::max(m_analogChart->plotArea().left(), m_digitalChart->plotArea().left());
    for (QChart* c : {m_analogChart, m_digitalChart}) {
        const int extra = int(std::ceil(left - c->plotArea().left()));
        if (extra > 0) {
            QMargins m = baseMargins;
            m.setLeft(m.left() + extra);
            c->setMargins(m);
            c->layout()->activate();
        }
    }
}

void ChartPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == m_analogView || watched == m_digitalView)) {
        refresh();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const qint64 quarter = (m_toMs - m_fromMs) / 4;
    switch (key->key()) {
    case Qt::Key_Plus:
        zoomAboutMiddle(0.5);
        return true;
    case Qt::Key_Minus:
        zoomOut();
        return true;
    case Qt::Key_Left:
        pan(-quarter);
        return true;
    case Qt::Key_Right:
        pan(quarter);
        return true;
    case Qt::Key_Home:
        showAll();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
