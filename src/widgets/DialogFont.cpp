// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/DialogFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// How much the captions may grow at this font and still fit: 1 or more when they fit.
qreal room(const QFont& font, std::initializer_list<const QLabel*> labels)
{
    const QFontMetrics m(font);
    qreal scale = 4;
    for (const QLabel* l : labels) {
        const int margin = 2 * (l->frameWidth() + 1);
        const QRect space(0, 0, l->width() - margin, l->height() - margin);
        const QRect need =
            m.boundingRect(space, l->wordWrap() ? int(Qt::TextWordWrap) : 0, l->text());
        scale = std::min({scale, qreal(space.width()) / std::max(1, need.width()),
                          qreal(l->height()) / std::max(1, need.height())});
    }
    return scale;
}

} // namespace

QFont fittedDialogFont(std::initializer_list<const QLabel*> labels)
{
    constexpr qreal largest = 8;
    constexpr qreal smallest = 6;
    QFont font = QApplication::font();
    font.setPointSizeF(largest);
    const qreal scale = room(font, labels);
    if (scale >= 1)
        return font;
    // Text widths grow about linearly with the size: start from the size the
    // measurement at 8 pt suggests (each size tried loads a font), then step down.
    qreal size = std::max(smallest, std::floor(largest * scale * 2) / 2);
    for (;; size -= 0.5) {
        font.setPointSizeF(size);
        if (size <= smallest || room(font, labels) >= 1)
            return font;
    }
}
