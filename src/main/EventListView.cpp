// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListView.h"

#include <QHeaderView>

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
}

void EventListView::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 1);
}
