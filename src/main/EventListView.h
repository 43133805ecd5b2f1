// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTableView>

// The view of an event list: one column of lines, no headers, no grid, rows of
// one fixed height. A table view, because QListView lays out every row again
// after each insertion, so adding a line would cost more the longer the list.
class EventListView : public QTableView
{
    Q_OBJECT
public:
    explicit EventListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
};
