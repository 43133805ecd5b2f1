// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Files.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

struct sqlite3;
class QSqlError;

namespace dao::detail {

using ::FileId;

// A column as the engine sees it, read back from the declared types.
struct ColumnDef
{
    QString name;
    QString declType;
    int type = 0; // 0: a type the engine does not know
    int size = 0;
    int attributes = 0;
    bool allowZeroLength = true;
};

struct TableLayout
{
    QString name; // as stored
    std::vector<ColumnDef> columns;
    QStringList triggers; // on this table
    // What besides the fields decides what an INSERT does, as SQLite reports
    // it or, where it reports nothing, as its stored definition reads.
    // Each list holds the German description of what it found, for messages.
    bool plainTable = true;      // CREATE TABLE with a list of fields
    bool sequenceTable = false;  // sqlite_schema holds sqlite_sequence
    QStringList hiddenColumns;   // generated or hidden fields
    QStringList conflictClauses; // constraints with ON CONFLICT
    QStringList uniqueIndexes;   // indexes that make an INSERT depend on other rows
    QStringList foreignKeys;
};

QString nativePath(const QString& path);
// The one name a file is written through: links resolved, "." and ".." gone.
// For a missing file its folder is resolved and the name kept.
QString canonicalPath(const QString& absPath);
// Why a file with more than one name (a hard link) is neither loaded nor written.
QString moreNamesMessage(const QString& file);
[[noreturn]] void fail(const QString& message);
// A name as messages quote it: „name“.
QString q(const QString& s);
// An SQL identifier in double quotes, inner quotes doubled.
QString quotedIdent(const QString& name);

struct WriterMark;

// One SQLite connection to one file, shared by every Database and Recordset on it.
class Connection
{
public:
    enum class Mode { Existing, ReadOnly, Created };

    // Nothing is written: the journal mode is left alone until the first write.
    static std::shared_ptr<Connection> open(const QString& absPath, const FileId& id, Mode mode);
    // Only reads, never checkpoints, never removes a side file; uriParameters
    // ("immutable=1") go after mode=ro. In DaoReader.cpp, for travik-tool.
    static std::shared_ptr<Connection> openReader(const QString& absPath, const FileId& id,
                                                  const QString& uriParameters);
    // The SQLite handle, for reading many rows without a copy of every value.
    sqlite3* handle() const { return m_handle; }
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& path() const { return m_path; }
    QString file() const { return nativePath(m_path); }
    const FileId& id() const { return m_id; }
    bool isOpen() const { return m_handle != nullptr; }
    bool isReadOnly() const { return m_mode == Mode::ReadOnly; }
    enum class PathCheck { Same, Moved, MoreNames };
    // Does the path still lead to the file this connection has open, by this
    // very path (no link on the way), and is it the file's only name?
    PathCheck checkPath() const;
    bool stillSameFile() const { return checkPath() == PathCheck::Same; }
    // The path names another file now: let go of the old one without touching
    // the side files, which belong to the path.
    void abandon();
    // Throws unless the file holds all three log tables in their designed
    // layout, each readable; checked once per connection.
    void ensureProven();
    // Closes the file for good; every later use fails.
    void shutdown();

    QSqlQuery& prepared(const QString& sql);
    void exec(const QString& sql);
    [[noreturn]] void failSql(const QSqlError& error, const QString& doing) const;
    [[noreturn]] void failCode(int code, const QString& detail, const QString& doing) const;
    // An INSERT into table failed: SQLite says "full" also when the table has
    // no key number left, which is no full disk.
    [[noreturn]] void failInsert(const QSqlError& error, const QString& table);

    qint64 schemaVersion();
    // Nothing when the table does not exist.
    const TableLayout* tableLayout(const QString& table);
    QStringList tableNames();

    // Throws unless the file may be written: a log database, opened for writing,
    // still at its path. Switches to the write-ahead journal on first use.
    void prepareForWrite();
    void begin();
    // One durable transaction: the write-ahead log synced, the main file
    // untouched until the log is folded into it.
    void commit();
    void rollback();
    // Copies what this connection committed from the log into the main file
    // (a passive checkpoint: it never waits for a reader). False while a
    // reader keeps some of it in the log; a file no longer at its path or with
    // a second name is left to the next write or the closing.
    bool fold();

    // Marks this program as a writer of the file while the connection is open.
    void claimWriting();
    // Once per connection, while another program too has the file open for
    // writing: the German notice that their series numbers collide.
    std::optional<QString> takeSharingNotice();

private:
    Connection() = default;
    // Opens m_db and takes SQLite's handle of it, defensive: a log file is
    // outside input.
    void openHandle();
    void verifySqlite();
    WriterMark* writerMark();
    void releaseWriterMark();
    // The file, moved away from this path, can be written here without harm
    // to another program: no name leads to it, or no SQLite program has it
    // open under its new one.
    bool nobodyElseWrites() const;
    TableLayout readLayout(const QString& table);

    QString m_path;
    FileId m_id;
    Mode m_mode = Mode::Existing;
    QString m_name; // Qt connection name
    QSqlDatabase m_db;
    sqlite3* m_handle = nullptr;
    bool m_proven = false;
    bool m_shutDown = false;
    bool m_walReady = false;
    bool m_unfolded = false; // committed records only in the log yet
    bool m_logUsed = false;  // the log holds frames, folded or not
    friend bool foldAll();
    bool m_markUser = false; // uses the writer mark of its file
    bool m_sharingTold = false;
    // Prepared once per connection; a query is not meant to be copied.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_queries;
    struct CachedLayout
    {
        qint64 version;
        TableLayout layout;
    };
    QHash<QString, CachedLayout> m_layouts; // by lower-case name
};

// Throws unless the stored layout of a log table is the designed one.
void checkLogLayout(const Connection& c, const TableLayout& layout);

// Open connections by path, so that reopening a file costs no new connection.
std::shared_ptr<Connection> findConnection(const QString& key);
void rememberConnection(const QString& key, const std::shared_ptr<Connection>& c);
void forgetConnection(const QString& key);
// Lets go of every open connection to the file id under another path than
// path: one file is used through one name only.
void abandonOtherNames(const FileId& id, const QString& path);

// Folds every open file with records only in its log; true when none is left
// (LogFolding's timers call it). A file moved away from its path is let go of.
bool foldAll();
// Lets go of the connections kept under the resolved path real whose file is
// not the one there now (now: none there).
void releaseReplaced(const QString& real, const std::optional<FileId>& now);
// After each commit: tells the LogFolding objects (in LogFolding.cpp).
void noteWrite();

} // namespace dao::detail
