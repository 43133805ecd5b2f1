#include "main/EventListModel.h"

EventListModel::EventListModel(QObject* parent, int limit)
    : QAbstractListModel(parent), limit_(limit)
{
}

void EventListModel::addTop(const QString& line)
{
    if (int(lines_.size()) >= limit_) {
        const int last = int(lines_.size()) - 1;
        beginRemoveRows(QModelIndex(), last, last);
        lines_.pop_back();
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    lines_.push_front(line);
    endInsertRows();
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(lines_.size());
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(lines_.size()))
        return QVariant();
    return lines_[size_t(index.row())];
}
