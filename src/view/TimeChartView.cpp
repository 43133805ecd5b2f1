// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/TimeChartView.h"

#include <QAbstractSeries>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

// Turns the wheel, pan drags and the right button into signals that ask for another time range;
// the range itself is left to the receiver. Zooming and panning both go through timeAt(), which
// needs a series in the chart to map a position to a value. A pan lasts from press to release,
// held together by m_panning and m_panFrom. Other presses and moves go on to QChartView, whose
// rubber band handles the plain left drag.
TimeChartView::TimeChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setFocusPolicy(Qt::StrongFocus);
}

double TimeChartView::timeAt(const QPoint& pos) const
{
    const QRectF area = chart()->plotArea();
    const QPointF scene = mapToScene(pos);
    const QList<QAbstractSeries*> series = chart()->series();
    if (!series.isEmpty())
        return chart()->mapToValue(scene, series.first()).x();
    return area.isEmpty() ? 0 : scene.x();
}

void TimeChartView::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0 || chart()->series().isEmpty()) {
        event->ignore();
        return;
    }
    // One notch (120) zooms by a quarter.
    const double factor = std::pow(0.8, steps / 120.0);
    // A notch up gives 0.8, a notch down 1.25, so one undoes the other.
    Q_EMIT zoomRequested(factor, timeAt(event->position().toPoint()));
    event->accept();
}

void TimeChartView::mousePressEvent(QMouseEvent* event)
{
    const bool pan =
        event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier);
    if (pan) {
        m_panning = true;
        m_panFrom = event->pos();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TimeChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_panning) {
        // Dragging right gives a negative delta, towards earlier times, so the curve follows the
        // pointer.
        const double delta = timeAt(m_panFrom) - timeAt(event->pos());
        m_panFrom = event->pos();
        if (delta != 0)
            Q_EMIT panRequested(delta);
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TimeChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_panning) {
        m_panning = false;
        unsetCursor();
        event->accept();
        return;
    }
    // Not passed on, since QChartView would zoom out by itself as well.
    if (event->button() == Qt::RightButton) {
        Q_EMIT zoomOutRequested();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}
