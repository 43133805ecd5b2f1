// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/Indicator.h"

#include "widgets/VbColor.h"

#include <QPainter>

// Paints its whole area itself, fill first and outline on top, so Qt need not erase the background
// before each repaint.
Indicator::Indicator(QWidget* parent) : QWidget(parent), fill_(vbcolor::White)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Indicator::setFillColor(uint32_t vbColor)
{
    if (vbColor == fill_)
        return;
    fill_ = vbColor;
    update();
}

void Indicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), vbcolor::toQColor(fill_));
    p.setPen(Qt::black);
    // A one-pixel pen reaches one pixel past the given size: a width of 20 is drawn as 19 to stay
    // inside.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
