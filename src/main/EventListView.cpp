// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListView.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace {

// Draws a line as the style draws an item, its text laid out once: a line
// added at the top moves every other one down a row, and each is drawn again
// with the text it had.
class LineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QString text = opt.text;
        // The background, the selection and the focus as the style draws them.
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        if (text.isEmpty())
            return;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = area.adjusted(margin, 0, -margin, 0);
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active)
                                               ? QPalette::Normal
                                               : QPalette::Inactive;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected
                                                     ? QPalette::HighlightedText
                                                     : QPalette::Text));
        painter->setClipRect(textRect);
        const QStaticText& laidOut = staticText(text, opt.font);
        const qreal y = textRect.top() + (textRect.height() - laidOut.size().height()) / 2;
        painter->drawStaticText(QPointF(textRect.left(), y), laidOut);
        painter->restore();
    }

private:
    const QStaticText& staticText(const QString& text, const QFont& font) const
    {
        auto it = cache_.find(text);
        if (it == cache_.end()) {
            // The lines in sight and a few more; an old one is soon laid out again.
            if (cache_.size() > 256)
                cache_.clear();
            QStaticText s(text);
            s.setTextFormat(Qt::PlainText);
            s.setPerformanceHint(QStaticText::AggressiveCaching);
            s.prepare(QTransform(), font);
            it = cache_.insert(text, s);
        }
        return it.value();
    }

    mutable QHash<QString, QStaticText> cache_;
};

} // namespace

EventListView::EventListView(QWidget* parent) : QTableView(parent)
{
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A table view moves between its cells on Tab; here Tab goes on to the next control.
    setTabKeyNavigation(false);
    // A long line is cut at the edge, as the designed list box does, not shortened with "…".
    setTextElideMode(Qt::ElideNone);
    setItemDelegate(new LineDelegate(this));
}

void EventListView::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 1);
}
