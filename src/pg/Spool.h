// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "pg/ServerRecord.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct sqlite3;

namespace pg {

struct LogFile;

// What a spool row says it is for: the server and schema of the log.
QString spoolTarget(const LogFile& log);

// What the last load from the server gave, kept in the spool file so that a
// logger that starts while the server is away can record all the same.
struct LoadSnapshot
{
    QStringList names;
    int iMessreiheDig = 1;
    int iMessreiheAna = 1;
    QString when; // ISO 8601, when it was loaded
};
// Through a connection of its own, beside a writer's. Throws dao::Error.
void saveSnapshot(const QString& spoolPath, const QString& target, const LoadSnapshot& s);
// Nothing when there is no spool or no snapshot for target.
std::optional<LoadSnapshot> readSnapshot(const QString& spoolPath, const QString& target);

// Where the records of a log on a server wait while the server cannot be
// reached: a small SQLite file beside the .pglog file (write-ahead log, every
// commit synced), in the order they came. Each row names the server and
// schema it is for, so a .pglog file that is changed meanwhile sends nothing
// to the wrong place. Used by one thread at a time.
class Spool
{
public:
    // Opens or makes the file. Throws dao::Error.
    Spool(const QString& path, const QString& target, qint64 limitBytes);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const QString& path() const { return path_; }
    qint64 limit() const { return limit_; }

    // Appends as many of rows, in order, as the limit lets in, in one synced
    // commit; sets their spoolNr. Returns how many went in. Throws dao::Error.
    int append(std::vector<ServerRecord>& rows);
    // The first n rows for this target, in order.
    std::vector<ServerRecord> first(int n);
    // Removes this target's rows up to and including nr, in one synced commit.
    void removeThrough(qint64 nr);
    // Rows for this target.
    qint64 count();
    // Bytes the rows take in the file.
    qint64 usedBytes();
    // The snapshot's series of table up to at least series (records with it
    // are on the server). Nothing when there is no snapshot yet.
    void raiseSnapshotSeries(ServerRecord::Table table, int series);
    // Messreihe of the last row of the table for this target.
    std::optional<int> lastSeries(ServerRecord::Table table);

private:
    [[noreturn]] void fail(const QString& doing);
    void exec(const char* sql);
    QString path_;
    QByteArray target_;
    qint64 limit_;
    sqlite3* db_ = nullptr;
};

} // namespace pg
