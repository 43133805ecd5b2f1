// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ClickableLabel.h"

#include "widgets/VbColor.h"

#include <QMouseEvent>

// Gives a label the behaviour of a button: a left press sets a flag, and the release that follows
// emits clicked with the stored index. The free functions below change colours through the palette
// of whatever widget they are given.
ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent)
{
    setAutoFillBackground(true);
}

void ClickableLabel::setBackground(uint32_t vbColor)
{
    setWidgetBackground(this, vbColor);
}

uint32_t ClickableLabel::background() const
{
    return widgetBackground(this);
}

void ClickableLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(e);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* e)
{
    // Dragging off the label before letting go cancels the click. The flag is cleared on every
    // release and before the signal, so slots find the label ready for the next press.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
    pressed_ = false;
    QLabel::mouseReleaseEvent(e);
    if (click)
        Q_EMIT clicked(index_);
}

void setWidgetBackground(QWidget* w, uint32_t vbColor)
{
    const QColor c = vbcolor::toQColor(vbColor);
    QPalette p = w->palette();
    // An equal colour alone is not enough to return early: without auto-fill the palette colour
    // might never be painted.
    if (p.color(QPalette::Window) == c && w->autoFillBackground())
        return;
    p.setColor(QPalette::Window, c);
    w->setAutoFillBackground(true);
    w->setPalette(p);
}

uint32_t widgetBackground(const QWidget* w)
{
    return vbcolor::fromQColor(w->palette().color(QPalette::Window));
}

void setWidgetForeground(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}
