// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListModel.h"

namespace {

// Keeps each line as a small row of values and turns it back into an EventLine, and from there
// into text, only when asked for. A row refers to its name by position in names_, and nameIndices_
// finds that position for a name already stored. These three containers must change together,
// because a renumbering touches all of them.
constexpr int64_t kDay = 86400;

int64_t wallOf(const QDateTime& at)
{
    if (!at.isValid())
        return 0;
    // Fractions of a second are dropped: 01:00:30.900 counts as 3630 within its day, and
    // fromWall() gives back 01:00:30.
    return at.date().toJulianDay() * kDay + at.time().msecsSinceStartOfDay() / 1000;
}

// The date and time of day as they were shown, with no time zone to move them.
QDateTime fromWall(int64_t wall)
{
    return QDateTime(QDate::fromJulianDay(wall / kDay),
                     QTime::fromMSecsSinceStartOfDay(int(wall % kDay) * 1000), Qt::UTC);
}

} // namespace

EventListModel::EventListModel(QObject* parent, int limit)
    : QAbstractListModel(parent), limit_(limit)
{
}

uint32_t EventListModel::nameIndex(const QString& name)
{
    const auto it = nameIndices_.constFind(name);
    if (it != nameIndices_.constEnd())
        return it.value();
    // At most one name per row survives a pass, so the work stays rare: with 10 rows it starts at
    // 276 names, and at least 266 new ones must come before the next.
    if (names_.size() >= 2 * rows_.size() + 256) {
        // Names typed over and over: keep only those the lines still have.
        std::vector<int64_t> renumbered(names_.size(), -1);
        std::vector<QString> kept;
        for (Row& r : rows_) {
            int64_t& to = renumbered[r.name];
            if (to < 0) {
                to = int64_t(kept.size());
                kept.push_back(names_[r.name]);
            }
            r.name = uint32_t(to);
        }
        names_ = std::move(kept);
        nameIndices_.clear();
        for (size_t i = 0; i < names_.size(); ++i)
            nameIndices_.insert(names_[i], uint32_t(i));
    }
    names_.push_back(name);
    nameIndices_.insert(name, uint32_t(names_.size() - 1));
    return uint32_t(names_.size() - 1);
}

void EventListModel::addTop(const EventLine& line)
{
    if (int(rows_.size()) >= limit_) {
        const int last = int(rows_.size()) - 1;
        beginRemoveRows(QModelIndex(), last, last);
        rows_.pop_back();
        endRemoveRows();
    }
    // The oldest line is already gone here, so a renumbering inside nameIndex() can drop its name
    // too. The new row is built afterwards and gets a number that is still valid.
    const Row row{wallOf(line.at), line.value, nameIndex(line.name), line.kind};
    beginInsertRows(QModelIndex(), 0, 0);
    rows_.push_front(row);
    endInsertRows();
}

EventLine EventListModel::eventLine(int row) const
{
    const Row& r = rows_[size_t(row)];
    return EventLine{r.kind, names_[r.name], r.value,
                     r.kind == EventLine::Kind::Text ? QDateTime() : fromWall(r.wall)};
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(rows_.size()))
        return QVariant();
    return line(index.row());
}
