// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/DaoConnection.h"

#include "db/Dao.h"
#include "db/LogLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/limits.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dao::detail {

namespace {

constexpr int busyTimeoutMs =
    250; // a lock held longer fails the write instead of freezing the window

// A record's commit writes two pages into the log, its table's and the key
// counter's (AUTOINCREMENT): smaller pages than SQLite's 4 KiB write a
// quarter of the bytes. Files made earlier keep theirs.
constexpr int newFilePageSize = 512;

QHash<QString, std::weak_ptr<Connection>>& registry()
{
    static QHash<QString, std::weak_ptr<Connection>> r;
    return r;
}

// Every program that writes a log file holds a shared lock on this byte of it
// (an open-file-description lock, beside SQLite's own locks, which are the
// bytes 0x40000000 to 0x400001ff): a writer that finds another one's lock
// there knows that two programs record into one file.
constexpr off_t kWriterByte = 0x40001000;

} // namespace

// One descriptor per file and program: closing a descriptor of a file drops
// every POSIX lock SQLite holds on it, so it stays open while any connection
// here has the file.
struct WriterMark
{
    int fd = -1;
    int users = 0;
    bool held = false;
};

namespace {

std::map<std::pair<dev_t, ino_t>, WriterMark>& writerMarks()
{
    static std::map<std::pair<dev_t, ino_t>, WriterMark> m;
    return m;
}

// The first bytes of the file, without SQLite: an empty or foreign file is
// turned away before anything could touch it.
void checkHeader(const QString& absPath, const FileId& id)
{
    const QByteArray name = QFile::encodeName(absPath);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                 .arg(q(nativePath(absPath)), err == EACCES
                                                  ? QStringLiteral("keine Berechtigung")
                                                  : QString::fromLocal8Bit(std::strerror(err))));
    }
    struct stat st;
    unsigned char header[100] = {};
    const bool statOk = ::fstat(fd, &st) == 0;
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    if (!statOk || st.st_dev != id.dev || st.st_ino != id.ino)
        fail(QStringLiteral("Die Datei %1 wurde beim Öffnen ersetzt.").arg(q(nativePath(absPath))));
    if (n == 0)
        fail(QStringLiteral("Die Datei %1 ist leer und keine Log-Datenbank.")
                 .arg(q(nativePath(absPath))));
    if (n != ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        fail(QStringLiteral("Die Datei %1 ist keine Datenbank.").arg(q(nativePath(absPath))));
    // SQLite would play a hot rollback journal back into the file on the first
    // read, before the file has shown that it is a log database.
    const int jfd = ::open(QFile::encodeName(absPath + QLatin1String("-journal")).constData(),
                           O_RDONLY | O_CLOEXEC);
    if (jfd >= 0) {
        unsigned char magic[8] = {};
        const ssize_t jn = ::read(jfd, magic, sizeof magic);
        ::close(jfd);
        if (jn > 0 && std::any_of(magic, magic + jn, [](unsigned char b) { return b != 0; }))
            fail(QStringLiteral("Die Datei %1 hat ein nicht abgeschlossenes Rücksetzprotokoll "
                                "(%2). Sie wird nicht geöffnet, damit nichts an ihr verändert "
                                "wird.")
                     .arg(q(nativePath(absPath)),
                          q(nativePath(absPath + QLatin1String("-journal")))));
    }
    // A file shorter than its header says was cut off: SQLite would read the
    // missing pages as empty ones, and nothing may be written into it.
    auto be32 = [&](int at) {
        return quint32(header[at]) << 24 | quint32(header[at + 1]) << 16 |
               quint32(header[at + 2]) << 8 | quint32(header[at + 3]);
    };
    const quint32 rawPageSize = quint32(header[16]) << 8 | header[17];
    const quint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const bool countValid = be32(24) == be32(92);
    // A checkpoint cut short (a full disk) can leave page 1 telling of pages the
    // file does not hold yet; the write-ahead log still has them.
    struct stat wal;
    const bool walHolds =
        ::stat(QFile::encodeName(absPath + QLatin1String("-wal")).constData(), &wal) == 0 &&
        wal.st_size >= 32;
    if (countValid && !walHolds && quint64(st.st_size) < pageSize * be32(28))
        fail(QStringLiteral("Die Datei %1 ist beschädigt: sie ist kürzer als ihr Inhalt.")
                 .arg(q(nativePath(absPath))));
}

int typeOfDeclared(const QString& declType, int* size)
{
    const QString t = declType.trimmed().toUpper();
    if (t == QLatin1String("SMALLINT")) {
        *size = 2;
        return dbInteger;
    }
    if (t == QLatin1String("INTEGER")) {
        *size = 4;
        return dbLong;
    }
    if (t == QLatin1String("DATETIME")) {
        *size = 8;
        return dbDate;
    }
    static const QRegularExpression text(QStringLiteral("^VARCHAR\\s*\\(\\s*(\\d{1,3})\\s*\\)$"));
    const QRegularExpressionMatch m = text.match(t);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1 && n <= 255) {
            *size = n;
            return dbText;
        }
    }
    *size = 0;
    return 0;
}

// SQLite's tokens, as far as a table definition needs them. Comments are
// dropped and quoted names and literals are kept whole, so a word inside
// them never counts as a keyword.
struct SqlToken
{
    enum Kind { Word, Name, Literal, Punct } kind;
    QString text;
    bool is(const char* keyword) const
    {
        return kind == Word && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(char c) const { return kind == Punct && text == QLatin1Char(c); }
};

std::vector<SqlToken> sqlTokens(const QString& sql)
{
    std::vector<SqlToken> out;
    const qsizetype n = sql.size();
    auto at = [&](qsizetype k) { return k < n ? sql[k] : QChar(); };
    auto wordChar = [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
               c.unicode() >= 0x80;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') ||
                   c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            QString text;
            qsizetype k = i + 1;
            for (; k < n; ++k) {
                if (sql[k] == close) {
                    if (close != QLatin1Char(']') && at(k + 1) == close) {
                        text += close;
                        ++k;
                        continue;
                    }
                    break;
                }
                text += sql[k];
            }
            out.push_back({c == QLatin1Char('\'') ? SqlToken::Literal : SqlToken::Name, text});
            i = k + 1;
        } else if (wordChar(c)) {
            qsizetype k = i;
            while (k < n && wordChar(sql[k]))
                ++k;
            out.push_back({SqlToken::Word, sql.mid(i, k - i)});
            i = k;
        } else {
            out.push_back({SqlToken::Punct, QString(c)});
            ++i;
        }
    }
    return out;
}

struct TableSql
{
    bool plain = false;
    QStringList conflictClauses;
};

// What SQLite keeps of a table definition only in its text: whether it is an
// ordinary table with a list of fields, and the conflict clauses of its
// constraints, which no pragma reports.
TableSql parseTableSql(const QString& sql)
{
    TableSql out;
    const std::vector<SqlToken> t = sqlTokens(sql);
    std::size_t i = 0;
    if (i >= t.size() || !t[i].is("CREATE"))
        return out;
    ++i;
    if (i < t.size() && (t[i].is("TEMP") || t[i].is("TEMPORARY")))
        ++i;
    if (i >= t.size() || !t[i].is("TABLE"))
        return out; // a virtual table
    while (i < t.size() && !t[i].isPunct('(')) {
        if (t[i].is("AS"))
            return out;
        ++i;
    }
    // The items of the list: fields and table constraints, split at the commas
    // between them.
    std::vector<std::vector<SqlToken>> items(1);
    int depth = 0;
    for (; i < t.size(); ++i) {
        if (t[i].isPunct('(') && ++depth == 1)
            continue;
        if (t[i].isPunct(')') && --depth == 0)
            break;
        if (depth == 1 && t[i].isPunct(',')) {
            items.emplace_back();
            continue;
        }
        items.back().push_back(t[i]);
    }
    if (depth != 0 || i >= t.size())
        return out;
    out.plain = true;

    for (const std::vector<SqlToken>& item : items) {
        if (item.empty())
            continue;
        std::size_t k = 0;
        if (item[0].is("CONSTRAINT"))
            k = 2;
        const bool tableConstraint =
            k < item.size() && (item[k].is("PRIMARY") || item[k].is("UNIQUE") ||
                                item[k].is("CHECK") || item[k].is("FOREIGN"));
        QString what;
        if (tableConstraint) {
            QStringList words, columns;
            int inner = 0;
            for (std::size_t j = k; j < item.size(); ++j) {
                if (item[j].isPunct('(')) {
                    ++inner;
                } else if (item[j].isPunct(')')) {
                    if (--inner == 0)
                        break;
                } else if (inner == 0) {
                    words << item[j].text.toUpper();
                } else if (inner == 1 && item[j].kind != SqlToken::Punct) {
                    columns << item[j].text;
                }
            }
            what = QStringLiteral("an der Bedingung %1 (%2)")
                       .arg(words.join(QLatin1Char(' ')), columns.join(QStringLiteral(", ")));
        } else {
            what = QStringLiteral("am Feld %1").arg(q(item[0].text));
        }
        int inner = 0;
        for (std::size_t j = 0; j + 1 < item.size(); ++j) {
            if (item[j].isPunct('('))
                ++inner;
            else if (item[j].isPunct(')'))
                --inner;
            else if (inner == 0 && item[j].is("ON") && item[j + 1].is("CONFLICT"))
                out.conflictClauses
                    << QStringLiteral("die Konfliktregel ON CONFLICT %1 %2")
                           .arg(j + 2 < item.size() ? item[j + 2].text.toUpper() : QString(), what);
        }
    }
    return out;
}

} // namespace

QString q(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

QString quotedIdent(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString canonicalPath(const QString& absPath)
{
    auto resolved = [](const QString& path) -> QString {
        const QByteArray name = QFile::encodeName(path);
        char* r = ::realpath(name.constData(), nullptr);
        if (!r)
            return QString();
        const QByteArray bytes(r);
        std::free(r);
        // A resolved name that is no text would lead elsewhere as text.
        const QString text = QFile::decodeName(bytes);
        return QFile::encodeName(text) == bytes ? text : QString();
    };
    const QString whole = resolved(absPath);
    if (!whole.isEmpty())
        return whole;
    const QFileInfo fi(absPath);
    const QString folder = resolved(fi.absolutePath());
    if (folder.isEmpty())
        return absPath;
    return folder.endsWith(QLatin1Char('/')) ? folder + fi.fileName()
                                             : folder + QLatin1Char('/') + fi.fileName();
}

QString moreNamesMessage(const QString& file)
{
    return QStringLiteral("Die Datei %1 hat mehr als einen Namen (harte Verknüpfung). Programme, "
                          "die über verschiedene Namen in eine Datei schreiben, sperren einander "
                          "nicht, und Einträge gingen verloren; deshalb wird sie weder geladen "
                          "noch beschrieben. Bitte die anderen Namen der Datei entfernen.")
        .arg(q(nativePath(file)));
}

void fail(const QString& message)
{
    throw Error(message);
}

void Connection::openHandle()
{
    if (!m_db.open())
        failSql(m_db.lastError(), QStringLiteral("Fehler beim Öffnen von"));
    const QVariant h = m_db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
        m_handle = *static_cast<sqlite3* const*>(h.constData());
    if (!m_handle)
        fail(QStringLiteral("Die Datei %1 kann nicht geöffnet werden: kein Zugriff auf SQLite.")
                 .arg(q(file())));
    // No functions from the file's schema, no writes to the schema behind
    // SQLite's back.
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

std::shared_ptr<Connection> Connection::open(const QString& absPath, const FileId& id, Mode mode)
{
    if (mode != Mode::Created)
        checkHeader(absPath, id);

    static quint64 counter = 0;
    std::shared_ptr<Connection> c(new Connection);
    c->m_path = absPath;
    c->m_id = id;
    c->m_mode = mode;
    c->m_name = QStringLiteral("travik-dao-%1").arg(++counter);
    c->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->m_name);
    if (!c->m_db.isValid())
        fail(QStringLiteral("Die Datei %1 kann nicht geöffnet werden: der SQLite-Treiber fehlt.")
                 .arg(q(c->file())));

    // mode=rw never creates a file; the path is percent-encoded so that '#', '?'
    // and '%' in a name reach the right file.
    const QString uri =
        QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(absPath, "/")) +
        (mode == Mode::ReadOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
    c->m_db.setDatabaseName(uri);
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    if (mode == Mode::ReadOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    c->m_db.setConnectOptions(options);
    c->openHandle();
    // Until the file has proved to be a log database, closing must not
    // checkpoint a journal found beside it into it, nor delete that journal.
    // Side files SQLite makes itself on opening it removes again on closing.
    if (mode != Mode::Created && (QFileInfo::exists(absPath + QLatin1String("-wal")) ||
                                  QFileInfo::exists(absPath + QLatin1String("-shm"))))
        sqlite3_db_config(c->m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    c->exec(QStringLiteral("PRAGMA trusted_schema=OFF"));
    c->exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // No checkpoint inside a commit: folding the log is LogFolding's, off the
    // path of the record.
    c->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    const PathCheck where = c->checkPath();
    if (where == PathCheck::MoreNames)
        fail(moreNamesMessage(absPath));
    if (where != PathCheck::Same)
        fail(QStringLiteral("Die Datei %1 wurde beim Öffnen ersetzt.").arg(q(c->file())));
    c->verifySqlite();

    if (mode == Mode::Created) {
        c->m_proven = true;
        // Before the first page is written, which fixes it for good.
        c->exec(QStringLiteral("PRAGMA page_size=%1").arg(newFilePageSize));
        QSqlQuery qy(c->m_db);
        if (!qy.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            c->failSql(qy.lastError(), QStringLiteral("Fehler beim Anlegen von"));
        const QString journal = qy.next() ? qy.value(0).toString() : QString();
        qy.finish();
        if (journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("Die Datei %1 kann nicht angelegt werden: das Schreibprotokoll "
                                "(WAL) wird nicht unterstützt.")
                     .arg(q(c->file())));
        c->m_walReady = true;
        c->m_unfolded = true;
        c->fold();
    }
    return c;
}

Connection::~Connection()
{
    shutdown();
}

void Connection::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_unfolded && m_handle) {
        // Also when another program's reader keeps SQLite from folding on
        // closing; a file moved meanwhile is let go of as at a write.
        if (stillSameFile())
            fold();
        else
            abandon();
    }
    m_queries.clear();
    m_layouts.clear();
    m_handle = nullptr;
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    releaseWriterMark();
}

Connection::PathCheck Connection::checkPath() const
{
    // lstat: a link put in place of the file leads to it by another name,
    // under which another program has other side files.
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        FileId{st.st_dev, st.st_ino} != m_id)
        return PathCheck::Moved;
    // A folder on the way that became a link does the same.
    if (canonicalPath(m_path) != m_path)
        return PathCheck::Moved;
    if (st.st_nlink > 1)
        return PathCheck::MoreNames;
    return PathCheck::Same;
}

bool Connection::nobodyElseWrites() const
{
    const auto it = writerMarks().find(std::make_pair(m_id.dev, m_id.ino));
    if (it == writerMarks().end())
        return false;
    struct stat st;
    if (::fstat(it->second.fd, &st) != 0)
        return false;
    if (st.st_nlink == 0)
        return true; // no name leads to it any more
    char now[PATH_MAX];
    const ssize_t n =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(it->second.fd)).constData(),
                   now, sizeof now);
    if (n <= 0 || size_t(n) >= sizeof now)
        return false;
    const QByteArray name(now, int(n));
    if (name == QFile::encodeName(m_path))
        return false;
    // A program that opened it there, in the write-ahead mode, made an index
    // beside it; one that writes it, its log.
    for (const char* ending : {"-wal", "-shm", "-journal"})
        if (::lstat((name + ending).constData(), &st) == 0)
            return false;
    return true;
}

void Connection::abandon()
{
    if (!m_handle)
        return;
    // Records only in the log would stay beside a name that no longer leads to
    // the file, and in a log that a new file of that name would take for its
    // own: they go into the file, and the log is emptied. Not when another
    // program may write the file under its new name: that one knows nothing
    // of this log, and the pages copied would overwrite its own.
    if (m_logUsed && nobodyElseWrites()) {
        sqlite3_busy_timeout(m_handle, 0);
        if (sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                      nullptr) == SQLITE_OK)
            m_unfolded = m_logUsed = false;
    }
    // The side files are named after the path and may belong to the file that
    // is there now: close without checkpointing into them or deleting them.
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_queries.clear();
    m_layouts.clear();
    m_db.close();
    m_handle = nullptr;
    releaseWriterMark();
}

WriterMark* Connection::writerMark()
{
    auto& marks = writerMarks();
    const auto key = std::make_pair(m_id.dev, m_id.ino);
    auto it = marks.find(key);
    if (!m_markUser) {
        if (it == marks.end()) {
            const int fd = ::open(QFile::encodeName(m_path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return nullptr;
            struct stat st;
            if (::fstat(fd, &st) != 0 || FileId{st.st_dev, st.st_ino} != m_id) {
                ::close(fd); // another file: no lock of ours on it
                return nullptr;
            }
            it = marks.emplace(key, WriterMark{fd, 0, false}).first;
        }
        ++it->second.users;
        m_markUser = true;
    }
    return it == marks.end() ? nullptr : &it->second;
}

void Connection::releaseWriterMark()
{
    if (!m_markUser)
        return;
    m_markUser = false;
    auto& marks = writerMarks();
    auto it = marks.find(std::make_pair(m_id.dev, m_id.ino));
    if (it != marks.end() && --it->second.users == 0) {
        ::close(it->second.fd);
        marks.erase(it);
    }
}

void Connection::claimWriting()
{
    WriterMark* mark = writerMark();
    if (!mark || mark->held)
        return;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterByte;
    lock.l_len = 1;
    // Never waits: a shared lock meets no other program's lock here.
    mark->held = ::fcntl(mark->fd, F_OFD_SETLK, &lock) == 0;
}

std::optional<QString> Connection::takeSharingNotice()
{
    if (m_sharingTold || !isOpen())
        return std::nullopt;
    WriterMark* mark = writerMark();
    if (!mark)
        return std::nullopt;
    // Would an exclusive lock meet another's? Our own shared one it does not.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterByte;
    lock.l_len = 1;
    if (::fcntl(mark->fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return std::nullopt;
    m_sharingTold = true;
    return QStringLiteral("Ein anderes Programm (etwa ein zweites Travik) schreibt ebenfalls in "
                          "die Datei %1. Es gehen keine Einträge verloren, aber jedes Programm "
                          "zählt seine Messreihen selbst: dieselbe Messreihe enthält dann "
                          "Einträge beider Programme.")
        .arg(q(file()));
}

QSqlQuery& Connection::prepared(const QString& sql)
{
    auto it = m_queries.find(sql);
    if (it == m_queries.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            failSql(query->lastError(), QStringLiteral("Fehler beim Lesen aus"));
        it = m_queries.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

void Connection::exec(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        failSql(query.lastError(), QStringLiteral("Fehler beim Zugriff auf"));
}

void Connection::failSql(const QSqlError& error, const QString& doing) const
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    failCode(ok ? code : SQLITE_ERROR, error.databaseText(), doing);
}

void Connection::failCode(int code, const QString& detail, const QString& doing) const
{
    QString cause;
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        cause =
            QStringLiteral("die Datei ist gesperrt, ein anderes Programm schreibt gerade darauf");
        break;
    case SQLITE_FULL:
        cause = QStringLiteral("der Datenträger ist voll");
        break;
    case SQLITE_READONLY:
        cause = QStringLiteral("die Datei kann nicht geschrieben werden (schreibgeschützt)");
        break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        cause = QStringLiteral("keine Berechtigung");
        break;
    case SQLITE_CANTOPEN:
        cause = QStringLiteral("die Datei kann nicht geöffnet werden");
        break;
    case SQLITE_IOERR:
        cause = QStringLiteral("die Datei kann nicht geschrieben oder gelesen werden "
                               "(Ein-/Ausgabefehler)");
        break;
    case SQLITE_NOTADB:
        cause = QStringLiteral("die Datei ist keine Datenbank");
        break;
    case SQLITE_CORRUPT:
        cause = QStringLiteral("die Datei ist beschädigt");
        break;
    case SQLITE_CONSTRAINT:
        cause = QStringLiteral("der Wert passt nicht zum Aufbau der Tabelle");
        break;
    default:
        cause = QStringLiteral("Datenbankfehler (%1)").arg(detail);
        break;
    }
    // SQLite's detail may hold changing values: the code class is the cause.
    throw Error(QStringLiteral("%1 %2: %3.").arg(doing, q(file()), cause), Error::Cause::Sqlite,
                QStringLiteral("%1 %2 %3").arg(doing, QString::number(code & 0xff), file()));
}

void Connection::failInsert(const QSqlError& error, const QString& table)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (ok && (code & 0xff) == SQLITE_FULL) {
        // AUTOINCREMENT takes the larger of the sequence and the highest key.
        QSqlQuery& query = prepared(
            QStringLiteral("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), "
                           "0), coalesce((SELECT max(rowid) FROM %1), 0))")
                .arg(quotedIdent(table)));
        query.bindValue(0, table);
        const bool exhausted = query.exec() && query.next() &&
                               query.value(0).toLongLong() == std::numeric_limits<qint64>::max();
        query.finish();
        if (exhausted)
            throw Error(
                QStringLiteral("Fehler beim Speichern in %1: in der Tabelle %2 gibt es "
                               "keine weiteren Schlüsselnummern, die fortlaufende Nummer "
                               "steht bei ihrem Höchstwert %3. Bitte eine neue Datenbank "
                               "anlegen und laden.")
                    .arg(q(file()), q(table), QString::number(std::numeric_limits<qint64>::max())),
                Error::Cause::Keys, file() + QLatin1Char('\n') + table);
    }
    failSql(error, QStringLiteral("Fehler beim Speichern in"));
}

void Connection::verifySqlite()
{
    QSqlQuery& query = prepared(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    if (!query.exec())
        failSql(query.lastError(), QStringLiteral("Fehler beim Öffnen von"));
    query.finish();
}

qint64 Connection::schemaVersion()
{
    if (!isOpen())
        fail(QStringLiteral("Die Datenbank %1 ist geschlossen.").arg(q(file())));
    QSqlQuery& query = prepared(QStringLiteral("PRAGMA schema_version"));
    if (!query.exec() || !query.next())
        failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    const qint64 v = query.value(0).toLongLong();
    query.finish();
    return v;
}

QStringList Connection::tableNames()
{
    QSqlQuery& query =
        prepared(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
    if (!query.exec())
        failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    query.finish();
    return names;
}

const TableLayout* Connection::tableLayout(const QString& table)
{
    const qint64 version = schemaVersion();
    const QString key = table.toLower();
    auto it = m_layouts.find(key);
    if (it != m_layouts.end() && it->version == version)
        return &it->layout;
    m_layouts.remove(key);

    QSqlQuery& query = prepared(
        QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND "
                       "name = ? COLLATE NOCASE AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    query.bindValue(0, table);
    if (!query.exec())
        failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    if (!query.next()) {
        query.finish();
        return nullptr;
    }
    TableLayout layout;
    layout.name = query.value(0).toString();
    const QString sql = query.value(1).toString();
    query.finish();

    QSqlQuery& info =
        prepared(QStringLiteral("SELECT name, type, pk, hidden FROM pragma_table_xinfo(?)"));
    info.bindValue(0, layout.name);
    if (!info.exec())
        failSql(info.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    const QByteArray tableName = layout.name.toUtf8();
    while (info.next()) {
        ColumnDef col;
        col.name = info.value(0).toString();
        if (info.value(3).toInt() != 0) {
            layout.hiddenColumns << col.name;
            continue;
        }
        col.declType = info.value(1).toString();
        col.type = typeOfDeclared(col.declType, &col.size);
        // SQLite's own reading of the definition: a word in a comment or a
        // name is no AUTOINCREMENT.
        int autoIncrement = 0;
        if (col.type == dbLong && info.value(2).toInt() == 1 &&
            sqlite3_table_column_metadata(m_handle, "main", tableName.constData(),
                                          col.name.toUtf8().constData(), nullptr, nullptr, nullptr,
                                          nullptr, &autoIncrement) == SQLITE_OK &&
            autoIncrement)
            col.attributes = dbAutoIncrField;
        if (col.type == dbText)
            col.allowZeroLength =
                !sql.contains(QStringLiteral("length(%1) > 0").arg(quotedIdent(col.name)));
        layout.columns.push_back(col);
    }
    info.finish();
    QSqlQuery& triggers = prepared(QStringLiteral(
        "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE"));
    triggers.bindValue(0, layout.name);
    if (!triggers.exec())
        failSql(triggers.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    while (triggers.next())
        layout.triggers << triggers.value(0).toString();
    triggers.finish();

    const TableSql parsed = parseTableSql(sql);
    layout.plainTable = parsed.plain;
    layout.conflictClauses = parsed.conflictClauses;
    QSqlQuery& sequence = prepared(QStringLiteral(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'"));
    if (!sequence.exec() || !sequence.next())
        failSql(sequence.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    layout.sequenceTable = sequence.value(0).toInt() > 0;
    sequence.finish();
    QSqlQuery& indexes = prepared(
        QStringLiteral("SELECT name FROM pragma_index_list(?) WHERE \"unique\" ORDER BY seq"));
    indexes.bindValue(0, layout.name);
    if (!indexes.exec())
        failSql(indexes.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    QStringList uniqueNames;
    while (indexes.next())
        uniqueNames << indexes.value(0).toString();
    indexes.finish();
    for (const QString& index : uniqueNames) {
        QSqlQuery& keys = prepared(
            QStringLiteral("SELECT coalesce(name, '(Ausdruck)') FROM pragma_index_xinfo(?) "
                           "WHERE key ORDER BY seqno"));
        keys.bindValue(0, index);
        if (!keys.exec())
            failSql(keys.lastError(), QStringLiteral("Fehler beim Lesen aus"));
        QStringList columns;
        while (keys.next())
            columns << keys.value(0).toString();
        keys.finish();
        layout.uniqueIndexes
            << QStringLiteral("%1 über %2").arg(q(index), columns.join(QStringLiteral(", ")));
    }
    QSqlQuery& foreign = prepared(QStringLiteral(
        "SELECT \"from\", \"table\", on_update, on_delete FROM pragma_foreign_key_list(?) "
        "ORDER BY id, seq"));
    foreign.bindValue(0, layout.name);
    if (!foreign.exec())
        failSql(foreign.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    while (foreign.next())
        layout.foreignKeys << QStringLiteral("%1 auf %2 (ON UPDATE %3, ON DELETE %4)")
                                  .arg(q(foreign.value(0).toString()),
                                       q(foreign.value(1).toString()), foreign.value(2).toString(),
                                       foreign.value(3).toString());
    foreign.finish();
    it = m_layouts.insert(key, CachedLayout{version, layout});
    return &it->layout;
}

void Connection::ensureProven()
{
    if (m_proven)
        return;
    QStringList missing;
    for (const char* name : {LogLayout::tabAnalog, LogLayout::tabDigital, LogLayout::tabNamen}) {
        const TableLayout* layout = tableLayout(QString::fromLatin1(name));
        if (!layout) {
            missing << QString::fromLatin1(name);
            continue;
        }
        checkLogLayout(*this, *layout);
        // Both ends of each table, so a damaged table is found before anything is written.
        for (const char* order : {"ASC", "DESC"}) {
            QSqlQuery query(m_db);
            if (!query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid %2 LIMIT 1")
                                .arg(quotedIdent(layout->name), QLatin1String(order))))
                failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
            while (query.next()) {
            }
            if (query.lastError().isValid())
                failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
        }
    }
    if (missing.size() == 3)
        fail(QStringLiteral("Die Datei %1 ist keine Log-Datenbank: es fehlen die Tabellen "
                            "tab_Analog, tab_Digital und tab_Namen.")
                 .arg(q(file())));
    if (!missing.isEmpty())
        fail(QStringLiteral("Die Datei %1 ist keine Log-Datenbank: es %2 %3.")
                 .arg(q(file()),
                      missing.size() == 1 ? QStringLiteral("fehlt die Tabelle")
                                          : QStringLiteral("fehlen die Tabellen"),
                      missing.join(QStringLiteral(" und "))));
    sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    m_proven = true;
}

void Connection::prepareForWrite()
{
    if (!isOpen())
        fail(QStringLiteral("Die Datenbank %1 ist geschlossen.").arg(q(file())));
    if (m_mode == Mode::ReadOnly)
        fail(
            QStringLiteral("Fehler beim Speichern in %1: die Datenbank ist nur zum Lesen geöffnet.")
                .arg(q(file())));
    ensureProven();
    claimWriting();
    if (!m_walReady) {
        // Only now, with the file known to be a log database, is its journal changed.
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            failSql(query.lastError(), QStringLiteral("Fehler beim Speichern in"));
        const QString journal = query.next() ? query.value(0).toString() : QString();
        query.finish();
        if (journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("Fehler beim Speichern in %1: die Datei kann nicht geschrieben "
                                "werden (Schreibprotokoll nicht möglich).")
                     .arg(q(file())));
        m_walReady = true;
    }
}

void Connection::begin()
{
    QSqlQuery& query = prepared(QStringLiteral("BEGIN IMMEDIATE"));
    if (!query.exec())
        failSql(query.lastError(), QStringLiteral("Fehler beim Speichern in"));
    query.finish();
    // Checked with the write lock held: a file deleted, renamed or replaced since
    // it was opened gets nothing, since nobody would ever see it. Nor does one
    // that is reached by another name now: SQLite's locks and side files go
    // by the name, so two names are two writers that do not see each other.
    const PathCheck where = checkPath();
    if (where == PathCheck::MoreNames) {
        rollback();
        fail(moreNamesMessage(m_path));
    }
    if (where != PathCheck::Same) {
        rollback();
        const QString f = file();
        abandon();
        fail(QStringLiteral("Fehler beim Speichern in %1: die Datei wurde gelöscht, umbenannt "
                            "oder ersetzt, seit sie geöffnet wurde.")
                 .arg(q(f)));
    }
}

void Connection::commit()
{
    QSqlQuery& query = prepared(QStringLiteral("COMMIT"));
    if (!query.exec()) {
        const QSqlError e = query.lastError();
        query.finish();
        rollback();
        failSql(e, QStringLiteral("Fehler beim Speichern in"));
    }
    query.finish();
    m_unfolded = true;
    m_logUsed = true;
    noteWrite();
}

void Connection::rollback()
{
    if (m_handle && !sqlite3_get_autocommit(m_handle)) {
        QSqlQuery& query = prepared(QStringLiteral("ROLLBACK"));
        query.exec();
        query.finish();
    }
}

bool Connection::fold()
{
    if (!m_handle || !m_unfolded)
        return true;
    // A file that is no longer where it was, or has a second name, may be
    // written under another name by a program that knows nothing of this log.
    // Nothing to do here: the next write or the closing settles it.
    if (checkPath() != PathCheck::Same)
        return true;
    // Passive: never waits for a reader (nor calls the busy handler); what a
    // reader still sees stays in the log until a later fold. The log is not
    // truncated: the next write starts it again from its beginning, where its
    // blocks exist already.
    int inLog = -1;
    int folded = -1;
    const int rc =
        sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &inLog, &folded);
    if (rc == SQLITE_OK && folded == inLog)
        m_unfolded = false;
    return !m_unfolded;
}

void checkLogLayout(const Connection& c, const TableLayout& layout)
{
    const std::vector<LogLayout::FieldSpec>* spec = LogLayout::tableSpec(layout.name);
    if (!spec)
        return;
    auto bad = [&](const QString& why) {
        fail(QStringLiteral("Die Tabelle %1 in %2 hat nicht den Aufbau einer Log-Datenbank: %3.")
                 .arg(q(layout.name), q(c.file()), why));
    };
    for (std::size_t i = 0; i < spec->size(); ++i) {
        const LogLayout::FieldSpec& s = (*spec)[i];
        const QString name = QString::fromLatin1(s.name);
        if (i >= layout.columns.size() ||
            layout.columns[i].name.compare(name, Qt::CaseInsensitive) != 0)
            bad(QStringLiteral("das Feld %1 fehlt").arg(q(name)));
        const ColumnDef& col = layout.columns[i];
        if ((s.attributes & dbAutoIncrField) && col.type == s.type &&
            !(col.attributes & dbAutoIncrField))
            bad(QStringLiteral("das Feld %1 wird nicht fortlaufend nummeriert (AUTOINCREMENT "
                               "fehlt), so dass Nummern gelöschter Einträge wieder vergeben "
                               "würden")
                    .arg(q(name)));
        if (col.type != s.type || col.attributes != s.attributes ||
            (s.type == dbText && (col.size != s.size || !col.allowZeroLength)))
            bad(QStringLiteral("das Feld %1 hat einen anderen Typ (%2)")
                    .arg(q(name),
                         col.declType.isEmpty() ? QStringLiteral("ohne Typ") : col.declType));
    }
    // Each of these lets an INSERT that SQLite accepts store nothing, or
    // change or delete other records.
    if (!layout.plainTable)
        bad(QStringLiteral("sie ist keine gewöhnliche Tabelle"));
    if (!layout.hiddenColumns.isEmpty())
        bad(QStringLiteral("das berechnete oder verborgene Feld %1 gehört nicht dazu")
                .arg(q(layout.hiddenColumns[0])));
    if (!layout.conflictClauses.isEmpty())
        bad(QStringLiteral("%1 gehört nicht dazu: damit kann ein Eintrag stillschweigend "
                           "verworfen werden oder andere Einträge löschen")
                .arg(layout.conflictClauses[0]));
    if (!layout.uniqueIndexes.isEmpty())
        bad(QStringLiteral("der eindeutige Index %1 gehört nicht dazu: er ließe Einträge "
                           "abweisen oder andere ersetzen")
                .arg(layout.uniqueIndexes[0]));
    if (!layout.foreignKeys.isEmpty())
        bad(QStringLiteral("der Fremdschlüssel %1 gehört nicht dazu").arg(layout.foreignKeys[0]));
    if (!layout.sequenceTable)
        bad(QStringLiteral("die Tabelle sqlite_sequence der fortlaufenden Nummern fehlt"));
    // A trigger would change what a write does, up to deleting records.
    if (!layout.triggers.isEmpty())
        bad(QStringLiteral("der Auslöser (Trigger) %1 gehört nicht dazu")
                .arg(q(layout.triggers[0])));
    if (layout.columns.size() > spec->size())
        bad(QStringLiteral("das Feld %1 gehört nicht dazu")
                .arg(q(layout.columns[spec->size()].name)));
}

std::shared_ptr<Connection> findConnection(const QString& key)
{
    auto it = registry().find(key);
    if (it == registry().end())
        return nullptr;
    std::shared_ptr<Connection> c = it->lock();
    if (!c || !c->isOpen()) {
        registry().erase(it);
        return nullptr;
    }
    return c;
}

void rememberConnection(const QString& key, const std::shared_ptr<Connection>& c)
{
    registry().insert(key, c);
}

void forgetConnection(const QString& key)
{
    registry().remove(key);
}

bool foldAll()
{
    bool all = true;
    for (auto it = registry().begin(); it != registry().end();) {
        const std::shared_ptr<Connection> c = it->lock();
        if (c && c->isOpen() && c->m_logUsed && c->checkPath() == Connection::PathCheck::Moved) {
            // Its records would reach nobody at the path, and a file put
            // there would take its log for its own.
            c->abandon();
            it = registry().erase(it);
            continue;
        }
        if (c)
            all = c->fold() && all;
        ++it;
    }
    return all;
}

void releaseReplaced(const QString& real, const std::optional<FileId>& now)
{
    for (const QString& key : {real, real + QStringLiteral("\n(ro)")}) {
        const std::shared_ptr<Connection> c = findConnection(key);
        if (c && (!now || c->id() != *now)) {
            c->abandon();
            forgetConnection(key);
        }
    }
}

void abandonOtherNames(const FileId& id, const QString& path)
{
    for (auto it = registry().begin(); it != registry().end();) {
        const std::shared_ptr<Connection> c = it->lock();
        if (c && c->isOpen() && c->id() == id && c->path() != path) {
            c->abandon();
            it = registry().erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace dao::detail
