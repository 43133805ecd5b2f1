// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A label that serves as a push button; reports the index of its array member.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }
    // Background (and text colour) through the palette: cheap to set repeatedly.
    void setBackground(uint32_t vbColor);
    uint32_t background() const;

Q_SIGNALS:
    void clicked(int index);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int index_ = 0;
    bool pressed_ = false;
};

// Sets a widget's background through its palette; no repaint when unchanged.
void setWidgetBackground(QWidget* w, uint32_t vbColor);
uint32_t widgetBackground(const QWidget* w);
void setWidgetForeground(QWidget* w, const QColor& c);
