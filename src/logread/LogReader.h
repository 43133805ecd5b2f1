// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a log database without changing it: not its bytes, not its journal,
// and no side file is left that was not there before. A log that Travik is
// writing into is read through its write-ahead log, so the newest records are
// read too.

#include "db/Dao.h"
#include "logread/LocalZone.h"
#include "logread/Records.h"
#include "logread/ServerSource.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dao::detail {
class Connection;
}

namespace logread {

// The file changed while it was read without locks, so what was read may mix
// two states of it. Reading it again gives one.
class FileChanged : public dao::Error
{
public:
    using dao::Error::Error;
};

class LogReader
{
public:
    enum class Access {
        Snapshot,      // no write-ahead log beside it: read as a file nobody writes
        Shared,        // rollback journal: read under SQLite's shared lock
        WriteAheadLog, // with the writer's write-ahead log and its index
        PrivateCopy,   // a write-ahead log without its index: read from a copy of both
        Server,        // a log on a PostgreSQL server (.pglog), in one snapshot
    };

    // Throws dao::Error with a German message when path is no SQLite database
    // that can be read, or a .pglog whose server cannot be reached. Proves
    // nothing yet about its tables.
    explicit LogReader(const QString& path);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    const QString& path() const { return m_path; }
    Access access() const { return m_access; }
    // A log on a server: its keys may have gaps without a record lost, and
    // the server keeps its own integrity.
    bool isServer() const { return m_server != nullptr; }
    ServerSource* server() const { return m_server.get(); }
    QString accessText() const;

    // The engine's proof that the file is a whole log database: all three tables
    // in their layout, no triggers, each readable at both ends. Throws dao::Error.
    void prove();
    // PRAGMA integrity_check: empty when whole.
    QStringList integrityProblems();
    // The rows of tab_Namen, in order.
    QStringList names();

    struct TableSummary
    {
        KeySummary keys;
        std::vector<GroupSummary> groups; // by series, then first appearance
    };
    // One pass over the table.
    TableSummary summarize(Table t);
    static std::vector<SeriesSummary> seriesOf(const TableSummary& summary);

    // count(*) and the highest key, without reading the records.
    struct KeyRange
    {
        qint64 count = 0;
        qint64 last = 0;
        bool operator==(const KeyRange& o) const { return count == o.count && last == o.last; }
    };
    KeyRange keyRange(Table t);

    bool hasSeries(Table t, qint64 series);
    bool hasChannel(Table t, const QString& channel);

    // Throws FileChanged when the file changed while it was read without locks.
    void confirmUnchanged() const;

    // SQLite's online backup of what this reader sees into the empty SQLite
    // file at path, in one step.
    void copyInto(const QString& path);

    LocalZone& zone() { return m_zone; }
    sqlite3* handle() const;
    // Throws dao::Error naming this file.
    [[noreturn]] void failCode(int code, const QString& doing) const;
    // The message of an engine error, naming the file the caller gave.
    QString named(const QString& message) const;

private:
    void openConnection(const QString& file, const QString& uriParameters);
    void makePrivateCopy(const struct stat& walBefore);
    qint64 scalar(const QString& sql, qint64 fallback);

    QString m_path;     // absolute, as the caller knows it
    QString m_openPath; // what SQLite opened (a private copy or m_path)
    Access m_access = Access::Snapshot;
    struct stat m_before
    {
    };
    std::unique_ptr<QTemporaryDir> m_copyDir;
    std::shared_ptr<dao::detail::Connection> m_conn;
    std::unique_ptr<ServerSource> m_server;
    bool m_proven = false;
    LocalZone m_zone;
};

// The records of a reader in key order, table by table (digital first).
class RecordCursor
{
public:
    RecordCursor(LogReader& reader, RecordFilter filter);
    ~RecordCursor();
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;

    // False at the end. Throws dao::Error when the file cannot be read on.
    bool next();
    const RecordView& record() const { return m_rec; }

private:
    bool startTable();
    bool accept() const;
    void resolveTime();

    LogReader& m_reader;
    RecordFilter m_filter;
    QByteArray m_channel;
    std::vector<Table> m_tables;
    std::size_t m_tableIndex = 0;
    sqlite3_stmt* m_stmt = nullptr;
    std::unique_ptr<ServerSource::Rows> m_rows; // a log on a server
    RecordView m_rec;

    // The last time text and what it read as: neighbouring records often share it.
    std::string m_lastText;
    bool m_haveLast = false;
    RecordTime m_lastWhen;
    // The hour that repeats, as far as this table has passed through it.
    struct Pass
    {
        bool active = false;
        qint64 from = 0;
        qint64 latest = 0;
        bool second = false;
    } m_pass;
};

} // namespace logread
