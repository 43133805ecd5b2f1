// SPDX-License-Identifier: GPL-3.0-or-later
#include "pg/Spool.h"

#include "db/Dao.h"
#include "pg/PgLogFile.h"

#include <QDir>
#include <QFile>
#include <sqlite3.h>

namespace pg {

namespace {

// A statement that finalizes itself.
class Statement
{
public:
    // A failed prepare does not throw. It leaves the object false, and each caller tests it and
    // reports in its own way; the reason can still be read from the connection.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    sqlite3_stmt* get() const { return st_; }
    // Gives up ownership: the caller must finalize the returned statement, and the destructor then
    // finalizes null, which does nothing.
    sqlite3_stmt* release()
    {
        sqlite3_stmt* s = st_;
        st_ = nullptr;
        return s;
    }
    explicit operator bool() const { return st_ != nullptr; }

private:
    sqlite3_stmt* st_ = nullptr;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass a temporary
// such as target.toUtf8(). An empty array is bound as an empty text, not as NULL; for NULL a
// caller leaves the parameter unbound.
void bindText(sqlite3_stmt* st, int i, const QByteArray& b)
{
    sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}

// Copies the column, because SQLite's pointer is only good until the statement is stepped, reset
// or finalized.
QByteArray columnBytes(sqlite3_stmt* st, int i)
{
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                      sqlite3_column_bytes(st, i));
}

} // namespace

// The key kept in the ziel columns. One spool file can hold records and snapshots of several logs,
// and this text tells them apart, so a changed URI or schema no longer finds the rows stored under
// the old one.
QString spoolTarget(const LogFile& log)
{
    return log.uri + QLatin1Char('\n') + log.schema;
}

namespace {

// Shared by saveSnapshot() and the Spool constructor, so either may be the first to create the
// file. The primary key allows one snapshot per target.
const char kSnapshotTable[] = "CREATE TABLE IF NOT EXISTS stand (ziel TEXT PRIMARY KEY, "
                              "namen TEXT NOT NULL, digital INTEGER, analog INTEGER, zeit TEXT)";

} // namespace

// Works on a connection of its own, opened and closed here, so no Spool object is needed. A
// snapshot already stored for the target is replaced whole.
void saveSnapshot(const QString& spoolPath, const QString& target, const LoadSnapshot& s)
{
    sqlite3* db = nullptr;
    // The message belongs to the connection and must be copied before the close. A statement may
    // still be alive here: sqlite3_close_v2 then puts off the real close until its destructor has
    // run as the exception leaves the function.
    auto fail = [&] {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        throw dao::Error(QStringLiteral("Der Zwischenspeicher „%1“ kann den Stand nicht "
                                        "aufnehmen: %2")
                             .arg(QDir::toNativeSeparators(spoolPath), why));
    };
    if (sqlite3_open_v2(QFile::encodeName(spoolPath).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail();
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSnapshotTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
    Statement st(db, "INSERT OR REPLACE INTO stand (ziel, namen, digital, analog, zeit) VALUES "
                     "(?, ?, ?, ?, ?)");
    if (!st)
        fail();
    bindText(st.get(), 1, target.toUtf8());
    // The names go into one column, one per line: A and B become "A\nB", which readSnapshot()
    // splits again at the line breaks.
    bindText(st.get(), 2, s.names.join(QLatin1Char('\n')).toUtf8());
    sqlite3_bind_int(st.get(), 3, s.iMessreiheDig);
    sqlite3_bind_int(st.get(), 4, s.iMessreiheAna);
    bindText(st.get(), 5, s.when.toUtf8());
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        fail();
    // Finalized by hand so that the close below takes effect at once; release() keeps the
    // destructor from finalizing it a second time.
    sqlite3_finalize(st.release());
    sqlite3_close_v2(db);
}

// Never throws for a database error: a file that is not there, a missing table or no row for the
// target all give nullopt. Opening read-only also means that asking does not create the file.
std::optional<LoadSnapshot> readSnapshot(const QString& spoolPath, const QString& target)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(spoolPath).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle, which has to be closed too.
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 10000);
    std::optional<LoadSnapshot> out;
    {
        Statement st(db, "SELECT namen, digital, analog, zeit FROM stand WHERE ziel = ?");
        if (st) {
            bindText(st.get(), 1, target.toUtf8());
            if (sqlite3_step(st.get()) == SQLITE_ROW) {
                LoadSnapshot s;
                s.names = QString::fromUtf8(columnBytes(st.get(), 0)).split(QLatin1Char('\n'));
                s.iMessreiheDig = sqlite3_column_int(st.get(), 1);
                s.iMessreiheAna = sqlite3_column_int(st.get(), 2);
                s.when = QString::fromUtf8(columnBytes(st.get(), 3));
                out = s;
            }
        }
    }
    sqlite3_close_v2(db);
    return out;
}

Spool::Spool(const QString& path, const QString& target, qint64 limitBytes)
    : path_(path), target_(target.toUtf8()), limit_(limitBytes)
{
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
    // Spool at the same time.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("beim Öffnen"));
    // Set before the first statement, so that a lock held by another connection, such as
    // saveSnapshot()'s, is waited for up to ten seconds instead of failing at once.
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA journal_mode=WAL");
    // Together with WAL this syncs the log at each commit, so a record is on disk once append()
    // returns. The setting belongs to the connection, not the file, and is needed at each opening.
    exec("PRAGMA synchronous=FULL");
    // AUTOINCREMENT never gives out a number again, even after delivered rows are deleted, so the
    // order of nr is the order of appending.
    exec("CREATE TABLE IF NOT EXISTS eintrag (nr INTEGER PRIMARY KEY AUTOINCREMENT, "
         "ziel TEXT NOT NULL, tabelle INTEGER NOT NULL, quelle TEXT NOT NULL, "
         "lfdnr INTEGER NOT NULL, ereignis TEXT, wert INTEGER, zeit TEXT, messreihe INTEGER)");
    exec("CREATE INDEX IF NOT EXISTS eintrag_ziel ON eintrag (ziel, nr)");
    exec(kSnapshotTable);
}

// max() only lets the number grow: with 12 stored, 11 changes nothing and 13 is taken. Without a
// snapshot for the target the UPDATE meets no row, which is not an error.
void Spool::raiseSnapshotSeries(ServerRecord::Table table, int series)
{
    Statement st(db_, table == ServerRecord::Table::Digital
                          ? "UPDATE stand SET digital = max(digital, ?) WHERE ziel = ?"
                          : "UPDATE stand SET analog = max(analog, ?) WHERE ziel = ?");
    if (!st)
        fail(QStringLiteral("beim Schreiben des Stands"));
    sqlite3_bind_int(st.get(), 1, series);
    bindText(st.get(), 2, target_);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        fail(QStringLiteral("beim Schreiben des Stands"));
}

Spool::~Spool()
{
    sqlite3_close_v2(db_);
}

void Spool::fail(const QString& doing)
{
    const QString why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
    throw dao::Error(QStringLiteral("Der Zwischenspeicher „%1“ ist nicht zu gebrauchen (%2): %3")
                         .arg(QDir::toNativeSeparators(path_), doing, why),
                     dao::Error::Cause::Sqlite, path_);
}

void Spool::exec(const char* sql)
{
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // The text is dropped because fail() reads the same error from the connection. The message
        // names the first two words of the statement, such as "BEGIN IMMEDIATE".
        sqlite3_free(msg);
        fail(
            QStringLiteral("bei %1").arg(QString::fromLatin1(sql).section(QLatin1Char(' '), 0, 1)));
    }
}

// Counts pages in use, not the file's size, since deleting rows frees pages without shrinking the
// file. With 100 pages, 20 of them free, at 4096 bytes, the result is 327680. Records and
// snapshots of other targets count as well.
qint64 Spool::usedBytes()
{
    Statement st(db_,
                 "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count "
                 "FROM pragma_freelist_count()), (SELECT page_size FROM pragma_page_size())");
    if (!st || sqlite3_step(st.get()) != SQLITE_ROW)
        fail(QStringLiteral("beim Messen"));
    return sqlite3_column_int64(st.get(), 0) * sqlite3_column_int64(st.get(), 1);
}

// Stores rows from the front until the limit is passed and returns how many it took; the rest stay
// with the caller. If the third of five rows goes over, the result is 2 and only the first two are
// committed. On an error nothing is kept and the exception goes on.
int Spool::append(std::vector<ServerRecord>& rows)
{
    // Takes the write lock up front. It stands outside the try because after a failure here there
    // is no transaction to roll back.
    exec("BEGIN IMMEDIATE");
    int taken = 0;
    try {
        Statement ins(db_, "INSERT INTO eintrag (ziel, tabelle, quelle, lfdnr, ereignis, wert, "
                           "zeit, messreihe) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        if (!ins)
            fail(QStringLiteral("beim Schreiben"));
        for (ServerRecord& r : rows) {
            // A row's size is only known once it is written, so each gets a savepoint that can
            // undo it alone without losing those before it.
            exec("SAVEPOINT zeile");
            sqlite3_stmt* s = ins.get();
            sqlite3_reset(s);
            // A reset keeps the old bindings. Without this, a row lacking a value would inherit
            // the one of the row before instead of NULL.
            sqlite3_clear_bindings(s);
            bindText(s, 1, target_);
            sqlite3_bind_int(s, 2, int(r.table));
            bindText(s, 3, r.quelle);
            sqlite3_bind_int64(s, 4, r.lfdNr);
            if (r.ereignis)
                bindText(s, 5, r.ereignis->toUtf8());
            if (r.wert)
                sqlite3_bind_int(s, 6, *r.wert);
            if (!r.zeit.isEmpty())
                bindText(s, 7, r.zeit);
            if (r.messreihe)
                sqlite3_bind_int(s, 8, *r.messreihe);
            if (sqlite3_step(s) != SQLITE_DONE)
                fail(QStringLiteral("beim Schreiben"));
            if (usedBytes() > limit_) {
                exec("ROLLBACK TO zeile");
                exec("RELEASE zeile");
                break;
            }
            r.spoolNr = sqlite3_last_insert_rowid(db_);
            exec("RELEASE zeile");
            ++taken;
        }
        exec("COMMIT");
    } catch (...) {
        // The insert statement is already finalized here, as it was local to the try block. The
        // numbers are cleared because the rows they named are gone.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        for (ServerRecord& r : rows)
            r.spoolNr = 0;
        throw;
    }
    return taken;
}

// Returns the oldest records of this target, at most n, and leaves them in the spool;
// removeThrough() deletes them by their spoolNr.
std::vector<ServerRecord> Spool::first(int n)
{
    std::vector<ServerRecord> out;
    Statement st(db_, "SELECT nr, tabelle, quelle, lfdnr, ereignis, wert, zeit, messreihe FROM "
                      "eintrag WHERE ziel = ? ORDER BY nr LIMIT ?");
    if (!st)
        fail(QStringLiteral("beim Lesen"));
    bindText(st.get(), 1, target_);
    sqlite3_bind_int(st.get(), 2, n);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = st.get();
        ServerRecord r;
        r.spoolNr = sqlite3_column_int64(s, 0);
        r.table = sqlite3_column_int(s, 1) == 1 ? ServerRecord::Table::Analog
                                                : ServerRecord::Table::Digital;
        r.quelle = columnBytes(s, 2);
        r.lfdNr = sqlite3_column_int64(s, 3);
        // NULL is told apart from an empty text or 0, so a record comes back with the same values
        // missing as when it was appended.
        if (sqlite3_column_type(s, 4) != SQLITE_NULL)
            r.ereignis = QString::fromUtf8(columnBytes(s, 4));
        if (sqlite3_column_type(s, 5) != SQLITE_NULL)
            r.wert = sqlite3_column_int(s, 5);
        if (sqlite3_column_type(s, 6) != SQLITE_NULL)
            r.zeit = columnBytes(s, 6);
        if (sqlite3_column_type(s, 7) != SQLITE_NULL)
            r.messreihe = sqlite3_column_int(s, 7);
        out.push_back(std::move(r));
    }
    // The loop also ends on an error; throwing here keeps a partly read batch from passing for a
    // complete one.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("beim Lesen"));
    return out;
}

// Deletes everything of this target up to and including nr, so it must only be given the last
// number of a batch read from the front. Numbers are shared among targets, hence the test on ziel.
void Spool::removeThrough(qint64 nr)
{
    Statement st(db_, "DELETE FROM eintrag WHERE ziel = ? AND nr <= ?");
    if (!st)
        fail(QStringLiteral("beim Löschen übertragener Einträge"));
    bindText(st.get(), 1, target_);
    sqlite3_bind_int64(st.get(), 2, nr);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        fail(QStringLiteral("beim Löschen übertragener Einträge"));
}

qint64 Spool::count()
{
    Statement st(db_, "SELECT count(*) FROM eintrag WHERE ziel = ?");
    if (!st)
        fail(QStringLiteral("beim Zählen"));
    bindText(st.get(), 1, target_);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        fail(QStringLiteral("beim Zählen"));
    return sqlite3_column_int64(st.get(), 0);
}

// Looks only at the newest record of the table: if that one has no series, the result is nullopt
// even when older ones have. An empty spool gives nullopt too.
std::optional<int> Spool::lastSeries(ServerRecord::Table table)
{
    Statement st(db_, "SELECT messreihe FROM eintrag WHERE ziel = ? AND tabelle = ? ORDER BY nr "
                      "DESC LIMIT 1");
    if (!st)
        fail(QStringLiteral("beim Lesen"));
    bindText(st.get(), 1, target_);
    sqlite3_bind_int(st.get(), 2, int(table));
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW && sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
        return sqlite3_column_int(st.get(), 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QStringLiteral("beim Lesen"));
    return std::nullopt;
}

} // namespace pg
