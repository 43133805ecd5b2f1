// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/LogReader.h"

#include "db/DaoConnection.h"
#include "db/LogLayout.h"
#include "logread/TimeText.h"
#include "pg/PgLogFile.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <tuple>
#include <unistd.h>

namespace logread {

using dao::detail::q;
using dao::detail::quotedIdent;

const char* shortName(Table t)
{
    return t == Table::Digital ? "digital" : "analog";
}

QString tableName(Table t)
{
    return QString::fromLatin1(t == Table::Digital ? LogLayout::tabDigital : LogLayout::tabAnalog);
}

namespace {

// Sizes from SQLite's file format. A log that holds at least one page has both headers and the
// page itself: with pages of 4096 bytes that is 32 + 24 + 4096 = 4152 bytes.
constexpr int walHeaderBytes = 32;
constexpr int walFrameHeaderBytes = 24;

[[noreturn]] void fail(const QString& message)
{
    throw dao::Error(message);
}

QString shown(const QString& path)
{
    return q(QDir::toNativeSeparators(path));
}

// Follows links. On failure errno tells the reason, so a caller that wants it must read it before
// anything else.
bool statPath(const QString& path, struct stat* st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// Device and inode reveal a file replaced by another of the same name; size and times reveal
// writing in place. The change time also moves when a program sets the modification time back.
bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

QString keyField(Table t)
{
    return QString::fromLatin1(t == Table::Digital ? LogLayout::psDigital : LogLayout::psAnalog);
}

QString field(const char* name)
{
    return quotedIdent(QString::fromLatin1(name));
}

// A text cell points into SQLite's own memory and holds until the statement is stepped again or
// finalized; cellString() makes a copy that lasts. Floating-point numbers and blobs have no kind
// of their own and arrive as text.
Cell cellAt(sqlite3_stmt* st, int i)
{
    Cell c;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
        c.kind = Cell::Null;
        break;
    case SQLITE_INTEGER:
        c.kind = Cell::Integer;
        c.integer = sqlite3_column_int64(st, i);
        break;
    default: {
        c.kind = Cell::Text;
        // The text must be fetched before its length: the call may convert the value, and
        // sqlite3_column_bytes() then gives the length of the converted form.
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        c.text = QByteArrayView(text, sqlite3_column_bytes(st, i));
        break;
    }
    }
    return c;
}

QString cellString(const Cell& c)
{
    switch (c.kind) {
    case Cell::Null:
        return {};
    case Cell::Integer:
        return QString::number(c.integer);
    case Cell::Text:
        break;
    }
    return QString::fromUtf8(c.text);
}

// Frees a statement however the function that made it ends.
struct Statement
{
    // Finalizing a null statement does nothing, so a failed prepare needs no special case.
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

} // namespace

// --- opening ------------------------------------------------------------------

LogReader::LogReader(const QString& path)
{
    if (path.isEmpty())
        fail(QStringLiteral("Es wurde keine Datei angegeben."));
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Read through the name the file has without links, as Travik writes it,
    // so that its write-ahead log, named after that path, is found.
    const QString real = QFileInfo(m_path).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the absolute path then stays
    // for the error message below.
    if (!real.isEmpty())
        m_path = real;
    m_openPath = m_path;
    // A server log has no SQLite connection: m_conn stays null, and the methods below turn to
    // m_server before they would use handle().
    if (pg::isServerLogPath(m_path)) {
        m_access = Access::Server;
        m_server = std::make_unique<ServerSource>(pg::readLogFile(m_path));
        return;
    }

    // Taken first: a lock-free read is compared against this state at its end.
    struct stat st;
    if (!statPath(m_path, &st)) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            fail(QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(shown(m_path)));
        fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                 .arg(shown(m_path), errnoCause(err)));
    }
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("%1 ist ein Ordner und keine Log-Datenbank.").arg(shown(m_path)));
    if (!S_ISREG(st.st_mode))
        fail(QStringLiteral("%1 ist keine gewöhnliche Datei und keine Log-Datenbank.")
                 .arg(shown(m_path)));
    // Kept for confirmUnchanged() and makePrivateCopy(), which compare the file with it later.
    m_before = st;

    unsigned char header[100] = {};
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                 .arg(shown(m_path), errnoCause(err)));
    }
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    if (n == 0)
        fail(QStringLiteral("Die Datei %1 ist leer und keine Log-Datenbank.").arg(shown(m_path)));
    // The 16 bytes include the zero that ends the string, as SQLite's header does. A file shorter
    // than the 100-byte header is refused here as well.
    if (n != ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        fail(QStringLiteral("Die Datei %1 ist keine SQLite-Datenbank und damit keine "
                            "Log-Datenbank.")
                 .arg(shown(m_path)));

    // A rollback journal left by an interrupted write would have to be played
    // back into the file before it reads right; a reader must not do that.
    const QString journal = m_path + QLatin1String("-journal");
    const int jfd = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC);
    if (jfd >= 0) {
        unsigned char magic[8] = {};
        const ssize_t jn = ::read(jfd, magic, sizeof magic);
        ::close(jfd);
        // A finished write leaves the journal deleted, cut to nothing or with its header zeroed,
        // depending on the journal mode. Any other byte among the first eight means there is
        // something to play back.
        if (jn > 0 && std::any_of(magic, magic + jn, [](unsigned char b) { return b != 0; }))
            fail(QStringLiteral("Die Datei %1 hat ein nicht abgeschlossenes Rücksetzprotokoll "
                                "(%2): ein Schreibvorgang ist noch im Gang oder wurde "
                                "unterbrochen. Sie wird nicht gelesen, weil dazu etwas an ihr "
                                "verändert werden müsste.")
                     .arg(shown(m_path), shown(journal)));
    }

    // Stored with the high byte first: 0x10 0x00 is 4096. 65536 does not fit into two bytes, and
    // the format writes it as 1.
    const quint32 rawPageSize = quint32(header[16]) << 8 | header[17];
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    // Bytes 18 and 19 are the format's write and read versions; 2 stands for write-ahead logging.
    const bool walFormat = header[18] == 2 || header[19] == 2;
    struct stat wal, shm;
    const bool haveWal = statPath(m_path + QLatin1String("-wal"), &wal);
    const bool haveShm = statPath(m_path + QLatin1String("-shm"), &shm);
    // A log that is empty or has no room for one whole frame adds nothing to the file, so it can
    // be left out of the reading.
    const bool walHoldsFrames =
        haveWal && wal.st_size >= walHeaderBytes + walFrameHeaderBytes + pageSize;

    // A file shorter than its header says was cut off; SQLite would read the
    // missing pages as empty ones. A write-ahead log may still hold them.
    auto be32 = [&](int at) {
        return quint32(header[at]) << 24 | quint32(header[at + 1]) << 16 |
               quint32(header[at + 2]) << 8 | quint32(header[at + 3]);
    };
    // The page count at byte 28 counts only when the change counter at 24 equals the value at 92;
    // otherwise a program that does not maintain the count wrote last. Ten pages of 4096 bytes
    // need 40960 bytes, so a file of 36864 is refused.
    if (be32(24) == be32(92) && !walHoldsFrames && st.st_size < pageSize * qint64(be32(28)))
        fail(QStringLiteral("Die Datei %1 ist beschädigt: sie ist kürzer als ihr Inhalt.")
                 .arg(shown(m_path)));

    // The choice rests on what lies beside the file. Without a log, the header decides between a
    // lock-free read and SQLite's shared lock. With log and index, SQLite reads both in place.
    // With a log alone, it matters whether the log holds a frame.
    if (!haveWal)
        m_access = walFormat ? Access::Snapshot : Access::Shared;
    else if (haveShm)
        m_access = Access::WriteAheadLog;
    else if (!walHoldsFrames)
        m_access = Access::Snapshot; // the log beside it holds nothing to read
    else
        m_access = Access::PrivateCopy;

    switch (m_access) {
    case Access::Snapshot:
        // SQLite would make a write-ahead log and its index for a reader of a
        // file in that format; a file nobody writes needs neither.
        openConnection(m_path, QStringLiteral("immutable=1"));
        break;
    case Access::Shared:
    case Access::WriteAheadLog:
        openConnection(m_path, QString());
        break;
    case Access::PrivateCopy:
        // Must come before the connection is opened, since it sets m_openPath to the copy.
        makePrivateCopy(wal);
        openConnection(m_openPath, QString());
        break;
    case Access::Server:
        break;
    }
}

// Copies the database and then its log, and afterwards checks that both stayed as they were. If
// not, it throws FileChanged, because the two copies may then come from different states. The
// folder belongs to m_copyDir and is deleted with it.
void LogReader::makePrivateCopy(const struct stat& walBefore)
{
    // SQLite can read a write-ahead log only with its index, which it would
    // make beside the file. The index is made beside a private copy instead.
    m_copyDir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/travik-tool-XXXXXX"));
    if (!m_copyDir->isValid())
        fail(QStringLiteral("Die Datei %1 hat ein Schreibprotokoll ohne Index; für das Lesen "
                            "fehlt ein temporärer Ordner (%2).")
                 .arg(shown(m_path), m_copyDir->errorString()));
    // The copy keeps its file name, and the log beside it gets the same name plus "-wal", which is
    // where SQLite looks for it.
    const QString copy = m_copyDir->filePath(QFileInfo(m_path).fileName());
    const QString wal = m_path + QLatin1String("-wal");
    auto copyOne = [&](const QString& from, const QString& to) {
        QFile in(from);
        QFile out(to);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Die Datei %1 hat ein Schreibprotokoll ohne Index; die Kopie "
                                "zum Lesen nach %2 ist fehlgeschlagen.")
                     .arg(shown(m_path), shown(m_copyDir->path())));
        // Goes in pieces of 1 MiB, so a large database does not have to fit into memory.
        QByteArray buffer;
        while (!(buffer = in.read(1 << 20)).isEmpty())
            if (out.write(buffer) != buffer.size())
                fail(QStringLiteral("Die Datei %1 hat ein Schreibprotokoll ohne Index; die "
                                    "Kopie zum Lesen nach %2 ist fehlgeschlagen: %3.")
                         .arg(shown(m_path), shown(m_copyDir->path()), out.errorString()));
    };
    copyOne(m_path, copy);
    copyOne(wal, copy + QLatin1String("-wal"));
    // A writer that started meanwhile made the index: read again, with it.
    struct stat mainNow, walNow, shmNow;
    if (!statPath(m_path, &mainNow) || !sameState(mainNow, m_before) || !statPath(wal, &walNow) ||
        !sameState(walNow, walBefore) || statPath(m_path + QLatin1String("-shm"), &shmNow))
        throw FileChanged(
            QStringLiteral("Die Datei %1 wurde während des Lesens verändert.").arg(shown(m_path)));
    // Set once the copies are known to belong together; from here on named() has a path to
    // translate.
    m_openPath = copy;
}

void LogReader::openConnection(const QString& file, const QString& uriParameters)
{
    // Looked up for the file actually opened, which may be the copy, while the messages name the
    // path the user knows. openReader() receives device and inode along with the name.
    struct stat st;
    if (!statPath(file, &st))
        fail(QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(shown(m_path)));
    try {
        m_conn =
            dao::detail::Connection::openReader(file, FileId{st.st_dev, st.st_ino}, uriParameters);
    } catch (const dao::Error& e) {
        fail(named(e.message()));
    }
    // One read transaction for everything: tables and records from one state.
    const int rc = sqlite3_exec(handle(), "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
}

LogReader::~LogReader()
{
    // Ends the read transaction; nothing was written, so there is nothing to lose. Record cursors
    // must be gone by then, since their statements belong to this connection.
    if (m_conn && handle())
        sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    // Closed here by hand, so that SQLite has let go of the private copy before its folder is
    // deleted, whatever order the members are declared in.
    m_conn.reset();
}

QString LogReader::accessText() const
{
    switch (m_access) {
    case Access::Snapshot:
        return QStringLiteral("ohne Schreibprotokoll mit Einträgen daneben: als Datei, in die "
                              "gerade niemand schreibt");
    case Access::Shared:
        return QStringLiteral("mit Rücksetzprotokoll, unter SQLites gemeinsamer Sperre");
    case Access::WriteAheadLog:
        return QStringLiteral("mit dem Schreibprotokoll (-wal) und seinem Index (-shm) daneben; "
                              "Datensätze, die nur darin stehen, sind mitgezählt");
    case Access::PrivateCopy:
        return QStringLiteral("mit dem Schreibprotokoll (-wal) daneben, das keinen Index (-shm) "
                              "hat: aus einer privaten Kopie beider, die Datensätze darin "
                              "mitgezählt");
    case Access::Server:
        return QStringLiteral("vom PostgreSQL-Server (Schema %1), in einer Momentaufnahme, nur "
                              "lesend")
            .arg(q(m_server->log().schema));
    }
    return {};
}

sqlite3* LogReader::handle() const
{
    // Null for a log on a server.
    return m_conn ? m_conn->handle() : nullptr;
}

QString LogReader::named(const QString& message) const
{
    // Messages made while reading a private copy contain its temporary path, which means nothing
    // to the user; it is replaced by the path of the original.
    if (m_openPath == m_path)
        return message;
    QString m = message;
    m.replace(QDir::toNativeSeparators(m_openPath), QDir::toNativeSeparators(m_path));
    return m;
}

void LogReader::confirmUnchanged() const
{
    // Other ways of reading do not need this: SQLite's locks, the private copy or the server's
    // snapshot keep the state steady. With immutable=1 SQLite takes no locks and does not notice a
    // writer.
    if (m_access != Access::Snapshot)
        return;
    struct stat now;
    if (!statPath(m_path, &now) || !sameState(now, m_before))
        throw FileChanged(
            QStringLiteral("Die Datei %1 wurde während des Lesens verändert.").arg(shown(m_path)));
}

void LogReader::failCode(int code, const QString& doing) const
{
    // What a lock-free read finds broken may just be a write it saw half done.
    confirmUnchanged();
    // The check above stands outside the try block, so its FileChanged reaches the caller as it
    // is. It makes no SQLite call either, so sqlite3_errmsg() still describes the original
    // failure.
    try {
        m_conn->failCode(code, QString::fromUtf8(sqlite3_errmsg(handle())), doing);
    } catch (const dao::Error& e) {
        fail(named(e.message()));
    }
}

// --- the proof and what the file holds --------------------------------------------

void LogReader::prove()
{
    // The methods that read tables call this first, so it returns at once after a success. After a
    // failure m_proven stays false and the next call tries again.
    if (m_proven)
        return;
    if (m_server) {
        m_server->prove();
        m_proven = true;
        return;
    }
    try {
        m_conn->ensureProven();
    } catch (const dao::Error& e) {
        // A proof that fails on a file changed in the meantime says nothing about the log, so
        // FileChanged takes precedence.
        confirmUnchanged();
        fail(named(e.message()));
    }
    // The proof allows a writer to fold the journal in on closing; a reader never does.
    sqlite3_db_config(handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_proven = true;
}

QStringList LogReader::integrityProblems()
{
    // SQLite's check has no counterpart for a server log, so the list is empty without a look at
    // the data.
    if (m_server)
        return {};
    Statement s;
    // Yields at most 100 findings, one to a row, so a badly damaged file does not flood the
    // report.
    int rc = sqlite3_prepare_v2(handle(), "PRAGMA integrity_check(100)", -1, &s.st, nullptr);
    QStringList out;
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)));
    // When the check itself breaks off, its error joins the findings instead of ending the report.
    // A file that changed is the exception: FileChanged is passed on, because the findings would
    // then be worthless.
    if (rc != SQLITE_DONE) {
        confirmUnchanged();
        try {
            failCode(rc, QStringLiteral("Fehler beim Prüfen von"));
        } catch (const FileChanged&) {
            throw;
        } catch (const dao::Error& e) {
            out << e.message();
        }
    }
    // SQLite reports a sound file as the single row "ok"; callers get an empty list for that.
    if (out == QStringList{QStringLiteral("ok")})
        return {};
    return out;
}

QStringList LogReader::names()
{
    // Table and column names below can be relied on once the proof has passed.
    prove();
    if (m_server)
        return m_server->names();
    Statement s;
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
            .arg(field(LogLayout::namen), field(LogLayout::tabNamen), field(LogLayout::psNamen));
    // rc carries the error of the prepare or, after the loop, the last result of the step.
    // Anything but SQLITE_DONE at the end is a failure, so one check covers both.
    int rc = sqlite3_prepare_v2(handle(), sql.toUtf8().constData(), -1, &s.st, nullptr);
    QStringList out;
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
            out << cellString(cellAt(s.st, 0));
    if (rc != SQLITE_DONE)
        failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
    return out;
}

// Returns the first column of the first row. No row and a NULL both give fallback: max() over an
// empty table is one row with NULL.
qint64 LogReader::scalar(const QString& sql, qint64 fallback)
{
    Statement s;
    int rc = sqlite3_prepare_v2(handle(), sql.toUtf8().constData(), -1, &s.st, nullptr);
    qint64 v = fallback;
    if (rc == SQLITE_OK && (rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        if (sqlite3_column_type(s.st, 0) != SQLITE_NULL)
            v = sqlite3_column_int64(s.st, 0);
        // Further rows are of no interest, so a row in hand counts as a finished query for the
        // check below.
        rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE)
        failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
    return v;
}

LogReader::KeyRange LogReader::keyRange(Table t)
{
    // Count and highest key are two queries but agree with each other, as both run inside the
    // transaction begun in openConnection(). An empty table gives 0 for both.
    prove();
    KeyRange r;
    if (m_server) {
        r.count = m_server->count(t);
        r.last = m_server->lastKey(t);
        return r;
    }
    r.count = scalar(QStringLiteral("SELECT count(*) FROM %1").arg(quotedIdent(tableName(t))), 0);
    r.last = scalar(QStringLiteral("SELECT max(%1) FROM %2")
                        .arg(quotedIdent(keyField(t)), quotedIdent(tableName(t))),
                    0);
    return r;
}

bool LogReader::hasSeries(Table t, qint64 series)
{
    prove();
    if (m_server)
        return m_server->hasSeries(t, series);
    // A hit returns the constant 1 and a miss the fallback 0. LIMIT 1 ends the search at the first
    // record found.
    return scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = %3 LIMIT 1")
                      .arg(quotedIdent(tableName(t)), field(LogLayout::messreihe))
                      .arg(series),
                  0) == 1;
}

bool LogReader::hasChannel(Table t, const QString& channel)
{
    prove();
    if (m_server)
        return m_server->hasChannel(t, channel);
    Statement s;
    const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1")
                            .arg(quotedIdent(tableName(t)), field(LogLayout::ereignis));
    int rc = sqlite3_prepare_v2(handle(), sql.toUtf8().constData(), -1, &s.st, nullptr);
    // SQLITE_STATIC makes SQLite use these bytes in place, so they must live until the step is
    // done. Binding the name instead of pasting it into the SQL lets it contain quotes.
    const QByteArray bytes = channel.toUtf8();
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(s.st, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    bool found = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s.st);
        found = rc == SQLITE_ROW;
        if (found)
            rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE)
        failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
    return found;
}

// Reads the table once through a RecordCursor. Because records come in rising key order, gaps show
// by comparing each key with the one expected, and first and last records of a group fall out on
// the way.
LogReader::TableSummary LogReader::summarize(Table t)
{
    prove();
    TableSummary out;
    KeySummary& keys = out.keys;
    using GroupKey = std::tuple<int, qint64, bool, QByteArray>;
    // Maps to positions in groups and not to pointers, since push_back() may move the elements.
    // For the same reason last is taken anew after a group has been added.
    std::map<GroupKey, std::size_t> index;
    std::vector<GroupSummary>& groups = out.groups;
    GroupSummary* last = nullptr;
    QByteArray lastChannel;
    Cell lastSeries;

    RecordFilter filter;
    filter.digital = t == Table::Digital;
    filter.analog = t == Table::Analog;
    RecordCursor cursor(*this, filter);
    // Keys are expected to start at 1. With the keys 1, 2, 5 the third record finds expected at 3:
    // the gap is 3 to 4, missing grows by 2 and expected becomes 6.
    qint64 expected = 1;
    while (cursor.next()) {
        const RecordView& r = cursor.record();
        if (keys.count == 0)
            keys.first = r.key;
        if (r.key > expected) {
            // The list stops at 20 gaps to stay readable; gapCount and missing go on counting.
            if (keys.gaps.size() < 20)
                keys.gaps.push_back(KeySummary::Gap{expected, r.key - 1});
            ++keys.gapCount;
            keys.missing += r.key - expected;
        }
        expected = r.key + 1;
        keys.last = r.key;
        ++keys.count;
        if (!r.when.valid)
            ++keys.badTimes;
        if (r.when.skipped)
            ++keys.skippedTimes;

        // Records of one group mostly follow each other.
        const bool same = last && r.series.kind != Cell::Text && r.channel.kind != Cell::Integer &&
                          r.series.kind == lastSeries.kind &&
                          r.series.integer == lastSeries.integer &&
                          (r.channel.kind == Cell::Null) == last->channelNull &&
                          r.channel.text == QByteArrayView(lastChannel);
        if (!same) {
            const QByteArray channel = cellString(r.channel).toUtf8();
            // Text in the series field counts as its own group.
            const qint64 seriesValue = r.series.kind == Cell::Integer ? r.series.integer : 0;
            // The null flag keeps a missing channel apart from an empty one. A series given as
            // text is appended to the channel after a zero byte, so different texts make different
            // groups although their number is 0 in both.
            const GroupKey key{int(r.series.kind), seriesValue, r.channel.kind == Cell::Null,
                               r.series.kind == Cell::Text
                                   ? channel + '\0' +
                                         QByteArray(r.series.text.data(), r.series.text.size())
                                   : channel};
            auto it = index.find(key);
            if (it == index.end()) {
                GroupSummary g;
                g.table = t;
                g.seriesKind = r.series.kind;
                g.series = seriesValue;
                g.channel = cellString(r.channel);
                g.channelNull = r.channel.kind == Cell::Null;
                g.firstKey = r.key;
                g.firstTime = cellString(r.time);
                g.firstWhen = r.when;
                // groups.size() before the push_back() is the position the new group is about to
                // get.
                it = index.emplace(key, groups.size()).first;
                groups.push_back(g);
            }
            last = &groups[it->second];
            lastChannel = channel;
            lastSeries = r.series;
            // The view points into the current row, which the next step discards; the kind and
            // number stay valid.
            lastSeries.text = {};
        }
        GroupSummary& g = *last;
        ++g.count;
        g.lastKey = r.key;
        if (r.time.kind == Cell::Text)
            g.lastTime = QString::fromUtf8(r.time.text);
        else
            g.lastTime = cellString(r.time);
        g.lastWhen = r.when;
        if (r.value.kind == Cell::Integer) {
            const qint64 v = r.value.integer;
            // While values is 0, min and max hold no reading yet, so the first value sets both; a
            // plain comparison with a starting 0 would report 0 as the minimum of 5 and 7.
            if (g.values == 0 || v < g.min)
                g.min = v;
            if (g.values == 0 || v > g.max)
                g.max = v;
            ++g.values;
            // Added up as a double, which a long recording cannot overflow as it could an integer.
            g.sum += double(v);
        }
    }
    // Checked before any result leaves: what was read without locks counts only if the file stayed
    // the same throughout.
    confirmUnchanged();

    // Keys given out after the last one that is left: records deleted at the end.
    // A server gives keys out also to an insert it undoes: its gaps say nothing.
    if (m_server) {
        // Equal to the last key, so the block for deleted records at the end does not apply to a
        // server.
        keys.issued = keys.last;
        keys.gaps.clear();
        keys.gapCount = 0;
        keys.missing = 0;
    } else
        keys.issued = scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '%1' "
                                            "COLLATE NOCASE")
                                 .arg(tableName(t)),
                             keys.last);
    // SQLite's sequence table remembers the highest key given out. With 90 as the last key and 100
    // in that table, keys 91 to 100 become one more gap and missing grows by 10.
    if (keys.issued > keys.last) {
        if (keys.gaps.size() < 20)
            keys.gaps.push_back(KeySummary::Gap{keys.last + 1, keys.issued});
        ++keys.gapCount;
        keys.missing += keys.issued - keys.last;
    }
    // Brings the groups of one series next to each other, which seriesOf() depends on, and orders
    // them by their first record.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupSummary& a, const GroupSummary& b) {
                         return std::make_tuple(int(a.seriesKind), a.series, a.firstKey) <
                                std::make_tuple(int(b.seriesKind), b.series, b.firstKey);
                     });
    return out;
}

// Folds neighbouring groups with the same series into one entry, so it needs the order that
// summarize() leaves. In any other order a series would appear several times.
std::vector<SeriesSummary> LogReader::seriesOf(const TableSummary& summary)
{
    std::vector<SeriesSummary> out;
    for (const GroupSummary& g : summary.groups) {
        // Text series all carry the number 0 and their text is not in the group, so they cannot be
        // told apart here; each such group stays an entry of its own.
        if (out.empty() || out.back().seriesKind != g.seriesKind || out.back().series != g.series ||
            g.seriesKind == Cell::Text) {
            SeriesSummary s;
            s.table = g.table;
            s.seriesKind = g.seriesKind;
            s.series = g.series;
            s.firstKey = g.firstKey;
            s.firstTime = g.firstTime;
            s.firstWhen = g.firstWhen;
            s.lastKey = g.lastKey;
            s.lastTime = g.lastTime;
            s.lastWhen = g.lastWhen;
            out.push_back(s);
        }
        SeriesSummary& s = out.back();
        // Runs for the group that opened the entry as well, so its records are counted here and
        // not above.
        s.count += g.count;
        s.channels << g.channel;
        if (g.firstKey < s.firstKey) {
            s.firstKey = g.firstKey;
            s.firstTime = g.firstTime;
            s.firstWhen = g.firstWhen;
        }
        // The channels of a series overlap: if one has keys 1 to 9 and the next 2 to 5, the later
        // group must not pull the end back from 9.
        if (g.lastKey > s.lastKey) {
            s.lastKey = g.lastKey;
            s.lastTime = g.lastTime;
            s.lastWhen = g.lastWhen;
        }
    }
    return out;
}

// --- the online backup ------------------------------------------------------------

void LogReader::copyInto(const QString& path)
{
    // A file that does not pass the proof is not copied.
    prove();
    if (m_server)
        fail(QStringLiteral("%1 nennt ein Log auf einem PostgreSQL-Server; das sichert der Server "
                            "selbst (etwa mit pg_dump -n %2), nicht travik-tool backup.")
                 .arg(shown(m_path), m_server->log().schema));
    sqlite3* dest = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so the caller must have made the file already.
    int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &dest, SQLITE_OPEN_READWRITE, nullptr);
    QString cause;
    if (rc == SQLITE_OK)
        // A new file made in one step needs no journal; it is synced as a whole.
        rc = sqlite3_exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr,
                          nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(dest, "main", handle(), "main");
        if (!b) {
            rc = sqlite3_errcode(dest);
        } else {
            // -1 copies all pages in one call, so the copy comes from a single state of the
            // source.
            rc = sqlite3_backup_step(b, -1);
            // Must be called after a failed step too, as it frees the backup. Its result is used
            // only when the step succeeded, so the earlier error is the one reported.
            const int fin = sqlite3_backup_finish(b);
            if (rc == SQLITE_DONE)
                rc = fin;
        }
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        // A failed backup may have its cause on either side. Both the source's code and the text
        // from dest are fetched before dest is closed, as its message goes with it.
        const int srcCode = sqlite3_errcode(handle());
        cause = QString::fromUtf8(dest ? sqlite3_errmsg(dest) : "?");
        // Extended result codes carry the basic one in the low byte.
        if ((rc & 0xff) == SQLITE_FULL)
            cause = QStringLiteral("der Datenträger ist voll");
        sqlite3_close(dest);
        // None of these three codes is an error. Any other means that reading the source failed,
        // and the message should then name the log and not the copy.
        if (srcCode != SQLITE_OK && srcCode != SQLITE_DONE && srcCode != SQLITE_ROW)
            failCode(srcCode, QStringLiteral("Fehler beim Kopieren aus"));
        fail(QStringLiteral("Die Kopie nach %1 ist fehlgeschlagen: %2.").arg(shown(path), cause));
    }
    // Closing can fail too, and a copy that could not be closed must not pass as finished.
    rc = sqlite3_close(dest);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("Die Kopie nach %1 ist fehlgeschlagen: sie lässt sich nicht "
                            "schließen.")
                 .arg(shown(path)));
    confirmUnchanged();
}

// --- records ------------------------------------------------------------------

RecordCursor::RecordCursor(LogReader& reader, RecordFilter filter)
    : m_reader(reader), m_filter(std::move(filter))
{
    m_reader.prove();
    // Digital comes first: next() works through m_tables in this order, one table after the other.
    if (m_filter.digital)
        m_tables.push_back(Table::Digital);
    if (m_filter.analog)
        m_tables.push_back(Table::Analog);
    if (m_filter.channel)
        m_channel = m_filter.channel->toUtf8();
    // accept() looks series up by binary search, which needs them sorted.
    std::sort(m_filter.series.begin(), m_filter.series.end());
}

RecordCursor::~RecordCursor()
{
    sqlite3_finalize(m_stmt);
}

// Prepares the reading of the table at m_tableIndex; false means no table is left. next() calls it
// when it has no open statement or row source.
bool RecordCursor::startTable()
{
    if (m_tableIndex >= m_tables.size())
        return false;
    const Table t = m_tables[m_tableIndex];
    if (ServerSource* server = m_reader.server()) {
        m_rows = server->rows(t);
        m_rec = RecordView();
        m_rec.table = t;
        return true;
    }
    QString columns = QStringLiteral("%1, %2, %3, %4")
                          .arg(quotedIdent(keyField(t)), field(LogLayout::ereignis),
                               field(LogLayout::zeit), field(LogLayout::messreihe));
    if (t == Table::Analog)
        columns += QStringLiteral(", ") + field(LogLayout::wert);
    // The key is the table's rowid: a range of it is a range of the table's B-tree.
    QString range;
    if (m_filter.fromKey)
        range +=
            QStringLiteral(" AND %1 >= %2").arg(quotedIdent(keyField(t))).arg(*m_filter.fromKey);
    if (m_filter.toKey)
        range += QStringLiteral(" AND %1 <= %2").arg(quotedIdent(keyField(t))).arg(*m_filter.toKey);
    // Each condition starts with " AND". Dropping the first four characters turns " AND key >= 5"
    // into " WHERE key >= 5"; a second condition keeps its AND.
    if (!range.isEmpty())
        range = QStringLiteral(" WHERE") + range.mid(4);
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4")
            .arg(columns, quotedIdent(tableName(t)), range, quotedIdent(keyField(t)));
    const int rc =
        sqlite3_prepare_v2(m_reader.handle(), sql.toUtf8().constData(), -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        m_reader.failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
    m_rec = RecordView();
    m_rec.table = t;
    // What is known about the repeated hour and the last time text belongs to one table. The next
    // table starts again at its own first record, which may lie earlier.
    m_pass = Pass();
    m_haveLast = false;
    return true;
}

// Moves on to the next record that passes the filter, across table boundaries; false means the
// end. Text in the record belongs to the current row, so callers must copy what they want to keep
// beyond the next call.
bool RecordCursor::next()
{
    if (m_reader.server()) {
        for (;;) {
            if (!m_rows && !startTable())
                return false;
            if (m_rows->next(m_rec, m_reader.zone())) {
                if (accept())
                    return true;
                continue;
            }
            // With m_rows empty and the index advanced, the next round starts the following table.
            m_rows.reset();
            ++m_tableIndex;
        }
    }
    for (;;) {
        if (!m_stmt && !startTable())
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            // The column numbers follow the SELECT built in startTable(): key, channel, time,
            // series and, for analog records, the value.
            m_rec.key = sqlite3_column_int64(m_stmt, 0);
            m_rec.channel = cellAt(m_stmt, 1);
            m_rec.time = cellAt(m_stmt, 2);
            m_rec.series = cellAt(m_stmt, 3);
            m_rec.value = m_rec.table == Table::Analog ? cellAt(m_stmt, 4) : Cell();
            // Must run before accept(), which tests the resolved time, and also for records that
            // are then rejected: the switch to the second pass of a repeated hour may show in one
            // of them.
            resolveTime();
            if (accept())
                return true;
            continue;
        }
        // Finalized and cleared before failCode() can throw, so that the destructor does not
        // finalize the statement a second time.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_DONE)
            m_reader.failCode(rc, QStringLiteral("Fehler beim Lesen aus"));
        ++m_tableIndex;
    }
}

void RecordCursor::resolveTime()
{
    const Cell& t = m_rec.time;
    if (t.kind != Cell::Text) {
        m_rec.when = RecordTime();
        return;
    }
    // Records often share their second with the one before. An equal text is no step back in time,
    // so the previous result holds and the zone need not be asked.
    if (m_haveLast && m_lastText.size() == std::size_t(t.text.size()) &&
        std::memcmp(m_lastText.data(), t.text.data(), m_lastText.size()) == 0) {
        m_rec.when = m_lastWhen;
        return;
    }
    RecordTime when;
    if (const std::optional<qint64> wall = parseStoredTime(t.text.data(), t.text.size())) {
        const LocalZone::Reading r = m_reader.zone().read(*wall);
        int offset = r.offsets[0];
        // Say 02:00 to 03:00 repeats, with offsets 7200 and 3600, and the records read 02:10,
        // 02:50, 02:05. The third is earlier than 02:50, so it gets 3600 and becomes 01:05 UTC,
        // after 00:10 and 00:50.
        if (r.kind == LocalZone::Reading::Repeated) {
            // Records are appended in time order: a step back within the
            // repeated hour is the clock going back, and all after it are the
            // second pass.
            if (!m_pass.active || m_pass.from != r.from) {
                // The first record seen in a repeated hour is taken as the first pass; a different
                // r.from means another clock change and starts afresh.
                m_pass = Pass{true, r.from, *wall, false};
            } else {
                if (*wall < m_pass.latest)
                    m_pass.second = true;
                m_pass.latest = std::max(m_pass.latest, *wall);
            }
            offset = m_pass.second ? r.offsets[1] : r.offsets[0];
            when.repeated = true;
        } else if (r.kind == LocalZone::Reading::Skipped) {
            // A time the clock skipped is read with the offset before the change
            // (as RFC 5545 does): its digits stay, its instant is an hour on.
            when.skipped = true;
        }
        when.valid = true;
        when.offset = offset;
        // The offset is counted in seconds east of UTC, hence the subtraction: 12:00 with offset
        // 7200 is 10:00 UTC.
        when.utc = *wall - offset;
    }
    m_rec.when = when;
    m_lastWhen = when;
    // Copied, since the cell's text is gone with the next row. Text that could not be parsed is
    // remembered too, with its invalid result.
    m_lastText.assign(t.text.data(), std::size_t(t.text.size()));
    m_haveLast = true;
}

// All given conditions must hold; a condition that is not set lets every record through.
bool RecordCursor::accept() const
{
    // An empty list means all series. Once series are named, records with NULL or text in that
    // field are out.
    if (!m_filter.series.empty() &&
        (m_rec.series.kind != Cell::Integer ||
         !std::binary_search(m_filter.series.begin(), m_filter.series.end(), m_rec.series.integer)))
        return false;
    if (m_filter.channel &&
        (m_rec.channel.kind != Cell::Text || m_rec.channel.text != QByteArrayView(m_channel)))
        return false;
    if (m_filter.fromUtc || m_filter.toUtc) {
        // Without a valid time a record cannot be placed inside the limits, so a single limit is
        // enough to drop it. Both limits are inclusive.
        if (!m_rec.when.valid)
            return false;
        if (m_filter.fromUtc && m_rec.when.utc < *m_filter.fromUtc)
            return false;
        if (m_filter.toUtc && m_rec.when.utc > *m_filter.toUtc)
            return false;
    }
    return true;
}

} // namespace logread
