// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/EventLine.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

// An event list: the newest line on top. Adding a line costs the same with a
// hundred thousand lines as with ten; beyond the limit the oldest line goes.
// A line is kept as its values, 24 bytes, and made into text when it is drawn;
// the few names it can have are kept once.
class EventListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int DefaultLimit = 100000;

    explicit EventListModel(QObject* parent = nullptr, int limit = DefaultLimit);

    // Inserts the line at position 0, the top.
    void addTop(const EventLine& line);
    // A line of plain text.
    void addTop(const QString& text) { addTop(EventLine{EventLine::Kind::Text, text, 0, {}}); }
    QString line(int row) const { return eventLine(row).text(); }
    EventLine eventLine(int row) const;
    int count() const { return int(rows_.size()); }
    int limit() const { return limit_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        int64_t wall; // date and time of day as shown, in seconds
        int32_t value;
        uint32_t name; // in names_
        EventLine::Kind kind;
    };
    uint32_t nameIndex(const QString& name);

    std::deque<Row> rows_;
    std::vector<QString> names_;
    QHash<QString, uint32_t> nameIndices_;
    int limit_;
};
