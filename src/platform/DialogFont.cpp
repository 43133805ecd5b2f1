/*
 * Picks one font for a group of labels by trying sizes from 8 down to 6 points in half steps until
 * every text fits its label; 6 is returned even when nothing fits.
 */
#include "platform/DialogFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

QFont fittedDialogFont(std::initializer_list<const QLabel*> labels)
{
    QFont font = QApplication::font();
    for (qreal size = 8; size >= 6; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetrics m(font);
        bool fits = true;
        for (const QLabel* l : labels) {
            // A frame width of 1 gives 4, so a label 100 wide leaves 96.
            const int margin = 2 * (l->frameWidth() + 1);
            const QRect room(0, 0, l->width() - margin, l->height() - margin);
            const QRect need =
                m.boundingRect(room, l->wordWrap() ? int(Qt::TextWordWrap) : 0, l->text());
            fits = fits && need.width() <= room.width() && need.height() <= l->height();
        }
        if (fits)
            break;
    }
    return font;
}
