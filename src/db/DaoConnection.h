#pragma once

#include "platform/Files.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>
#include <unordered_map>
#include <sys/types.h>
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
[[noreturn]] void fail(const QString& message);
// A name as messages quote it: „name“.
QString q(const QString& s);
// An SQL identifier in double quotes, inner quotes doubled.
QString quotedIdent(const QString& name);

// One SQLite connection to one file, shared by every Database and Recordset on it.
class Connection
{
public:
    enum class Mode { Existing, ReadOnly, Created };

    // Nothing is written: the journal mode is left alone until the first write.
    static std::shared_ptr<Connection> open(const QString& absPath, const FileId& id, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& path() const { return m_path; }
    QString file() const { return nativePath(m_path); }
    const FileId& id() const { return m_id; }
    bool isOpen() const { return m_handle != nullptr; }
    bool isReadOnly() const { return m_mode == Mode::ReadOnly; }
    // Does the path still name the file this connection has open?
    bool stillSameFile() const;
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
    void commit();
    void rollback();
    // After each committed write, so the main file alone holds every record.
    void checkpoint();

private:
    Connection() = default;
    void verifySqlite();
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

} // namespace dao::detail
