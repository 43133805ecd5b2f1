// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A chart over time that the user moves through: the wheel zooms about the
// pointer, a drag with the left button zooms into the stretch dragged over,
// a drag with the middle button (or with Ctrl held) moves along, the right
// button steps back out. What it asks for goes to whoever owns the range.

#include <QChartView>

class TimeChartView : public QChartView
{
    Q_OBJECT
public:
    explicit TimeChartView(QChart* chart, QWidget* parent = nullptr);

    // The time (ms since 1970) at a position in the view.
    double timeAt(const QPoint& pos) const;

Q_SIGNALS:
    // factor < 1 zooms in, about the time at anchorMs.
    void zoomRequested(double factor, double anchorMs);
    // Move the range by deltaMs.
    void panRequested(double deltaMs);
    void zoomOutRequested();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_panning = false;
    QPoint m_panFrom;
};
