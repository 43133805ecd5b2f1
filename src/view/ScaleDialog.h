// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The scales of the analog channels of one log: per channel whether it is read
// on a scale, two raw values and what they stand for, and the unit.

#include "view/ChannelScale.h"

#include <QDialog>
#include <QStringList>

class QTableWidget;

class ScaleDialog : public QDialog
{
    Q_OBJECT
public:
    ScaleDialog(const QStringList& channels, const view::ScaleMap& scales,
                QWidget* parent = nullptr);

    // What the table holds; a row that does not read as numbers keeps its
    // earlier scale, and problems() says which.
    view::ScaleMap scales() const;
    QStringList problems() const;

    QTableWidget* table() const { return m_table; }

private:
    void check();

    QStringList m_channels;
    view::ScaleMap m_before;
    QTableWidget* m_table;
};
