#pragma once

#include <QAbstractListModel>
#include <QString>
#include <deque>

// An event list: the newest line on top. Adding a line costs the same with a
// hundred thousand lines as with ten; beyond the limit the oldest line goes.
class EventListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int DefaultLimit = 100000;

    explicit EventListModel(QObject* parent = nullptr, int limit = DefaultLimit);

    // Inserts the line at position 0, the top.
    void addTop(const QString& line);
    QString line(int row) const { return lines_[size_t(row)]; }
    int count() const { return int(lines_.size()); }
    int limit() const { return limit_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::deque<QString> lines_;
    int limit_;
};
