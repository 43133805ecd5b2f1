// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <cstdint>

// A filled rectangle with a thin outline, like a shape control with a solid fill.
class Indicator : public QWidget
{
    Q_OBJECT
public:
    explicit Indicator(QWidget* parent = nullptr);

    // Repaints only when the colour changes; the polling tick sets it 20 times a second.
    void setFillColor(uint32_t vbColor);
    uint32_t fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    uint32_t fill_;
};
