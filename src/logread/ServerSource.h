// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The read side of a log on a PostgreSQL server: one read-only snapshot
// (REPEATABLE READ) for everything a LogReader asks, records fetched in
// chunks through a cursor of the server.

#include "logread/LocalZone.h"
#include "logread/Records.h"
#include "pg/PgLogFile.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

namespace pg {
class Connection;
class Result;
} // namespace pg

namespace logread {

class ServerSource
{
public:
    // Connects and opens the snapshot. Throws dao::Error.
    explicit ServerSource(const pg::LogFile& log);
    ~ServerSource();

    const pg::LogFile& log() const { return log_; }
    void prove();
    QStringList names();
    qint64 count(Table t);
    qint64 lastKey(Table t);
    bool hasSeries(Table t, qint64 series);
    bool hasChannel(Table t, const QString& channel);

    // The records of one table in key order.
    class Rows
    {
    public:
        ~Rows();
        // False at the end; else rec holds the next record, its views valid
        // until the next call.
        bool next(RecordView& rec, LocalZone& zone);

    private:
        friend class ServerSource;
        Rows(ServerSource& source, Table t, const QString& cursor);
        ServerSource& source_;
        Table table_;
        QString cursor_;
        std::unique_ptr<pg::Result> chunk_;
        int row_ = 0;
        bool done_ = false;
        std::string time_; // the wall-clock text of the current record
    };
    std::unique_ptr<Rows> rows(Table t);

private:
    pg::LogFile log_;
    std::unique_ptr<pg::Connection> c_;
    int cursors_ = 0;
    bool proven_ = false;
};

} // namespace logread
