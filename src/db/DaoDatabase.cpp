// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "db/DaoConnection.h"
#include "db/LogLayout.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dao {

using detail::Connection;
using detail::fail;
using detail::FileId;
using detail::nativePath;
using detail::q;
using detail::quotedIdent;

namespace {

// Turns database paths into shared SQLite connections and offers tables on them as definitions and
// recordsets. Workspace resolves a path to one canonical name and finds or opens the connection
// kept under it, then wraps it in a Database. Database's table work goes through connection(),
// which throws once the database is closed or the file was let go. New tables are checked in full
// and turned into SQL before the first write, then created in one transaction. The list of table
// definitions is a cache tied to the schema version of the file.
QString absolutePath(const QString& path)
{
    // Without this test an empty name would resolve to a folder instead of a database file.
    if (path.isEmpty())
        fail(QStringLiteral("Es wurde kein Dateiname für die Datenbank angegeben."));
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The stored definition of one field, checked before anything is written.
QString columnSql(const Field& f, const QString& file, const QString& table)
{
    const QString n = quotedIdent(f.Name());
    auto bad = [&](const QString& why) {
        fail(QStringLiteral("Die Tabelle %1 kann in %2 nicht angelegt werden: das Feld %3 %4.")
                 .arg(q(table), q(nativePath(file)), q(f.Name()), why));
    };
    // Clearing the one supported bit leaves a nonzero rest when some other attribute is set.
    if (f.Attributes() & ~dbAutoIncrField)
        bad(QStringLiteral("hat nicht unterstützte Eigenschaften (%1)").arg(f.Attributes()));
    // SQLite accepts AUTOINCREMENT on an INTEGER PRIMARY KEY alone, so no other type can be
    // numbered.
    if ((f.Attributes() & dbAutoIncrField) && f.Type() != dbLong)
        bad(QStringLiteral("kann nur als 32-Bit-Ganzzahl automatisch nummeriert werden"));
    // SQLite takes a declared type as a hint and would store a text in a SMALLINT column. The
    // CHECK constraints do the enforcing: typeof() fixes the kind of value and BETWEEN its range,
    // so 40000 is refused for dbInteger. NULL passes each of them.
    switch (f.Type()) {
    case dbInteger:
        return QStringLiteral("%1 SMALLINT CHECK (%1 IS NULL OR (typeof(%1) = 'integer' AND %1 "
                              "BETWEEN -32768 AND 32767))")
            .arg(n);
    case dbLong:
        // The column becomes SQLite's own row key, and AUTOINCREMENT keeps the numbers of deleted
        // rows from being given out again.
        if (f.Attributes() & dbAutoIncrField)
            return QStringLiteral("%1 INTEGER PRIMARY KEY AUTOINCREMENT").arg(n);
        return QStringLiteral("%1 INTEGER CHECK (%1 IS NULL OR (typeof(%1) = 'integer' AND %1 "
                              "BETWEEN -2147483648 AND 2147483647))")
            .arg(n);
    case dbDate:
        // The pattern fixes the shape of the text: '2024-05-01 08:30:00' fits, '2024-5-1 8:30'
        // does not. With fixed widths, sorting as text is sorting by time.
        return QStringLiteral("%1 DATETIME CHECK (%1 IS NULL OR (typeof(%1) = 'text' AND %1 GLOB "
                              "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                              "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))")
            .arg(n);
    case dbText: {
        // Size 0 is let through and means no length given; maxTextLength() then yields 255. SQLite
        // ignores the number in VARCHAR(n), so the length() check is what limits the text.
        if (f.Size() < 0 || f.Size() > 255)
            bad(QStringLiteral("hat die ungültige Länge %1 (erlaubt 1 bis 255)").arg(f.Size()));
        const int size = f.maxTextLength();
        QString sql = QStringLiteral("%1 VARCHAR(%2) CHECK (%1 IS NULL OR (typeof(%1) = 'text' AND "
                                     "length(%1) <= %2))")
                          .arg(n)
                          .arg(size);
        // For NULL, length() is NULL, and a CHECK that yields NULL counts as passed. A missing
        // value therefore stays allowed where an empty text is not.
        if (!f.AllowZeroLength())
            sql += QStringLiteral(" CHECK (length(%1) > 0)").arg(n);
        return sql;
    }
    default:
        bad(QStringLiteral("hat den nicht unterstützten Typ %1").arg(f.Type()));
    }
    // Not reached in practice, since bad() ends in fail(), which does not return; the lambda
    // itself does not tell the compiler so.
    return {};
}

} // namespace

// --- Database ----------------------------------------------------------------

Database::Database(const QString& path, std::shared_ptr<Connection> connection)
    : m_path(path), m_conn(std::move(connection))
{
    // The collection needs the way back to its database: TableDefCollection::Append() calls
    // appendTable() through this pointer.
    m_tableDefs.m_db = this;
}

Database::~Database() = default;

Connection& Database::connection() const
{
    // Two different ends are told apart: Close() drops m_conn, while a connection whose file was
    // let go still exists but has no SQLite handle.
    if (!m_conn)
        fail(QStringLiteral("Die Datenbank %1 ist geschlossen.").arg(q(nativePath(m_path))));
    if (!m_conn->isOpen())
        fail(QStringLiteral("Die Datenbank %1 ist nicht mehr zugänglich: die Datei wurde gelöscht, "
                            "umbenannt oder ersetzt.")
                 .arg(q(nativePath(m_path))));
    return *m_conn;
}

TableDefCollection& Database::TableDefs()
{
    Connection& c = connection();
    const qint64 version = c.schemaVersion();
    // Reading all layouts is repeated only when the schema version differs from the one the list
    // was built for. A rebuild makes new TableDef objects; those handed out earlier live on with
    // their holders but are no longer in the list.
    if (version != m_tableDefsVersion) {
        std::vector<TableDefPtr> items;
        for (const QString& name : c.tableNames()) {
            const detail::TableLayout* layout = c.tableLayout(name);
            if (!layout)
                continue;
            auto td = std::make_shared<TableDef>();
            td->m_name = layout->name;
            // A table that is already in the file cannot be redefined through this object, so its
            // name, its fields and its field list are all closed to changes.
            td->m_frozen = true;
            td->m_fields.m_context =
                QStringLiteral("der Tabelle %1 in %2").arg(q(layout->name), q(nativePath(m_path)));
            for (const detail::ColumnDef& col : layout->columns) {
                auto f = std::make_shared<Field>(col.name, col.type, col.size);
                f->m_attributes = col.attributes;
                f->m_allowZeroLength = col.type == dbText && col.allowZeroLength;
                f->m_frozen = true;
                f->m_table = layout->name;
                f->m_file = m_path;
                td->m_fields.m_items.push_back(f);
            }
            td->m_fields.m_locked = true;
            items.push_back(td);
        }
        // The new list is built aside and moved in at the end. If reading a layout throws, the old
        // list and its version stay together.
        m_tableDefs.m_items = std::move(items);
        m_tableDefsVersion = version;
    }
    return m_tableDefs;
}

TableDefPtr Database::CreateTableDef(const QString& name)
{
    // Exists in memory only; the table reaches the file when the definition is appended to
    // TableDefs().
    auto td = std::make_shared<TableDef>();
    td->m_name = name;
    return td;
}

void Database::appendTable(TableDef& def)
{
    Connection& c = connection();
    const QString file = c.file();
    // All checks come before prepareForWrite(), so a refused definition leaves the file as it was.
    if (def.m_frozen)
        fail(QStringLiteral("Die Tabelle %1 besteht bereits.").arg(q(def.Name())));
    if (def.Name().isEmpty())
        fail(QStringLiteral("Eine Tabelle ohne Namen kann in %1 nicht angelegt werden.")
                 .arg(q(file)));
    // SQLite reserves names with this prefix for its own tables, in any letter case.
    if (def.Name().startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        fail(QStringLiteral("Der Tabellenname %1 ist nicht erlaubt.").arg(q(def.Name())));
    if (def.Fields().Count() == 0)
        fail(QStringLiteral("Die Tabelle %1 hat keine Felder und kann in %2 nicht angelegt werden.")
                 .arg(q(def.Name()), q(file)));
    if (c.tableLayout(def.Name()))
        fail(QStringLiteral("Die Tabelle %1 existiert in %2 bereits.").arg(q(def.Name()), q(file)));

    QStringList columns;
    int autoFields = 0;
    // columnSql() throws at the first field that cannot be stored, and the message names that
    // field.
    for (const FieldPtr& f : def.Fields().m_items) {
        columns << columnSql(*f, m_path, def.Name());
        if (f->Attributes() & dbAutoIncrField)
            ++autoFields;
    }
    // Each numbered field is declared as PRIMARY KEY, and a table can have just one.
    if (autoFields > 1)
        fail(QStringLiteral("Die Tabelle %1 kann nur ein automatisch nummeriertes Feld haben.")
                 .arg(q(def.Name())));
    const QString sql = QStringLiteral("CREATE TABLE %1 (%2)")
                            .arg(quotedIdent(def.Name()), columns.join(QStringLiteral(", ")));

    // Must come before begin(): it may switch the journal mode, and SQLite does not change to or
    // from the write-ahead log inside a transaction.
    c.prepareForWrite();
    c.begin();
    try {
        c.exec(sql);
    } catch (...) {
        c.rollback();
        throw;
    }
    c.commit();

    // The definition is frozen only after the commit. When the creation fails, the caller can
    // still change it and append it again.
    def.m_frozen = true;
    def.m_fields.m_locked = true;
    def.m_fields.m_context =
        QStringLiteral("der Tabelle %1 in %2").arg(q(def.Name()), q(nativePath(m_path)));
    for (const FieldPtr& f : def.m_fields.m_items) {
        f->m_frozen = true;
        f->m_table = def.Name();
        f->m_file = m_path;
    }
    // The collection keeps the caller's object rather than a copy read back.
    TableDefs();
    // The refresh has just put a read-back twin of the new table into the list. It is taken out
    // here, and TableDefCollection::Append() adds the caller's object after this method returns.
    // Leaving it in would list the table twice.
    auto& items = m_tableDefs.m_items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const TableDefPtr& t) {
                                   return t->Name().compare(def.Name(), Qt::CaseInsensitive) == 0;
                               }),
                items.end());
}

RecordsetPtr Database::OpenRecordset(const QString& table)
{
    Connection& c = connection();
    const detail::TableLayout* layout = c.tableLayout(table);
    if (!layout)
        fail(QStringLiteral("In der Datenbank %1 fehlt die Tabelle %2.")
                 .arg(q(nativePath(m_path)), q(table)));
    // One field of unknown type makes the whole table unreadable here, rather than leaving a gap
    // in the records.
    for (const detail::ColumnDef& col : layout->columns)
        if (col.type == 0)
            fail(QStringLiteral("Die Tabelle %1 in %2 ist nicht lesbar: das Feld %3 hat den "
                                "unbekannten Typ %4.")
                     .arg(q(layout->name), q(nativePath(m_path)), q(col.name),
                          col.declType.isEmpty() ? QStringLiteral("(keiner)") : col.declType));
    // Log tables have to match their designed layout exactly enough to pass both checks: first the
    // table asked for, then all three through ensureProven(), which does its work once per
    // connection. Other tables skip this.
    if (LogLayout::tableSpec(layout->name)) {
        detail::checkLogLayout(c, *layout);
        c.ensureProven();
    }

    // Passes on the stored spelling of the table name, not the one the caller typed.
    RecordsetPtr rs(new Recordset(m_conn, layout->name, m_path));
    // Recordsets are held weakly so that this list does not keep them alive. Dropping the expired
    // entries at each opening keeps it from growing without end.
    m_recordsets.erase(
        std::remove_if(m_recordsets.begin(), m_recordsets.end(),
                       [](const std::weak_ptr<Recordset>& w) { return w.expired(); }),
        m_recordsets.end());
    m_recordsets.push_back(rs);
    return rs;
}

std::optional<QString> Database::takeSharingNotice()
{
    return connection().takeSharingNotice();
}

void Database::Close()
{
    // Recordsets still in use elsewhere are closed first, while this database still holds its
    // connection.
    for (const std::weak_ptr<Recordset>& w : m_recordsets)
        if (RecordsetPtr rs = w.lock())
            rs->close();
    m_recordsets.clear();
    m_tableDefs.m_items.clear();
    m_tableDefsVersion = -1;
    // The connection ends with the last handle on it.
    m_conn.reset();
}

void Database::checkWritable()
{
    // An empty transaction tells whether writing is possible before there is anything to store; a
    // failure reaches the caller as an exception. The rollback does not undo a switch to the
    // write-ahead journal made by prepareForWrite().
    detail::Connection& c = connection();
    c.prepareForWrite();
    c.begin();
    c.rollback();
}

// --- Workspace ---------------------------------------------------------------

DatabasePtr Workspace::CreateDatabase(const QString& path, const QString& locale, int options)
{
    // SQLite stores all text as UTF-8: the locale and the version options have
    // nothing to choose.
    Q_UNUSED(locale);
    Q_UNUSED(options);
    // The file is made under the one name it will be written through.
    const QString abs = detail::canonicalPath(absolutePath(path));
    const QByteArray name = QFile::encodeName(abs);

    struct stat st;
    // lstat() rather than stat(), so that a link leading nowhere also counts as an existing name.
    if (::lstat(name.constData(), &st) == 0)
        fail(QStringLiteral("Die Datei %1 existiert bereits.").arg(q(nativePath(abs))));

    // O_EXCL: never overwrite, not even a file made a moment ago by someone else.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // The name can appear between the lstat() above and this open(); both cases give the same
        // message.
        if (err == EEXIST)
            fail(QStringLiteral("Die Datei %1 existiert bereits.").arg(q(nativePath(abs))));
        fail(QStringLiteral("Die Datei %1 kann nicht angelegt werden: %2.")
                 .arg(q(nativePath(abs)), errnoCause(err)));
    }
    FileId id;
    // The identity is read from the open descriptor, not through the path, so it belongs to the
    // file made here even if the name has been taken over since.
    if (::fstat(fd, &st) == 0)
        id = FileId{st.st_dev, st.st_ino};
    ::close(fd);

    std::shared_ptr<Connection> c;
    try {
        c = Connection::open(abs, id, Connection::Mode::Created);
    } catch (...) {
        // Nothing half made stays behind.
        c.reset();
        // Deletes only while the path still leads to the file made above; a file that someone else
        // put there meanwhile is left alone.
        if (fileIdOf(abs) == id)
            removeWithSideFiles(abs);
        throw;
    }
    // The new name in its folder survives a power cut as well.
    syncFolder(QFileInfo(abs).absolutePath());
    // Kept under the plain path, the same key OpenDatabase() uses for writing, so a later opening
    // finds this connection. The Database gets the path as the caller wrote it, for Name() and
    // messages.
    detail::rememberConnection(abs, c);
    return DatabasePtr(new Database(path, c));
}

DatabasePtr Workspace::OpenDatabase(const QString& path, bool exclusive, bool readOnly,
                                    const QString& connect)
{
    // Shared or exclusive makes no difference to a single program on the file;
    // there is no connect string for a local SQLite file.
    Q_UNUSED(exclusive);
    Q_UNUSED(connect);
    const QString abs = absolutePath(path);
    struct stat st;
    // stat() follows links, so a link to a database is accepted here; the canonical name is worked
    // out further down.
    if (::stat(QFile::encodeName(abs).constData(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            // A connection kept for a file now gone must not tidy up side files
            // that may come to belong to a new file of that name.
            const QString real = detail::canonicalPath(abs);
            // A path can have two kept connections, a writable one and a read-only one under the
            // key with the suffix. Both have to go.
            for (const QString& key : {real, real + QStringLiteral("\n(ro)")}) {
                if (std::shared_ptr<Connection> stale = detail::findConnection(key))
                    stale->abandon();
                detail::forgetConnection(key);
            }
            fail(QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(q(nativePath(abs))));
        }
        fail(QStringLiteral("Die Datei %1 kann nicht geöffnet werden: %2.")
                 .arg(q(nativePath(abs)), errnoCause(err)));
    }
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("%1 ist ein Ordner und keine Datenbank.").arg(q(nativePath(abs))));
    if (!S_ISREG(st.st_mode))
        fail(QStringLiteral("%1 ist keine gewöhnliche Datei und keine Datenbank.")
                 .arg(q(nativePath(abs))));
    // SQLite names its side files, and so its locks between programs, after
    // the path: a file is opened only by the one name that leads to it
    // without links, and only when it has no other name.
    const QString real = detail::canonicalPath(abs);
    // Looks again, this time at the resolved name and without following links. It also refills st,
    // so the link count and the identity below describe the very file that will be opened.
    if (::lstat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(QStringLiteral("Die Datei %1 wurde beim Öffnen ersetzt.").arg(q(nativePath(abs))));
    if (st.st_nlink > 1)
        fail(detail::moreNamesMessage(real));
    const FileId id{st.st_dev, st.st_ino};
    // Has to run before the lookup, so that a connection made under a former name of this file is
    // not used beside the new one.
    detail::abandonOtherNames(id, real);

    // The mode is fixed when a connection is opened, so a read-only request must not be given a
    // writable connection, nor the other way round.
    const QString key = readOnly ? real + QStringLiteral("\n(ro)") : real;
    std::shared_ptr<Connection> c = detail::findConnection(key);
    // Happens for instance when a program saves by writing a new file and renaming it over the old
    // one: same path, different inode. abandon() leaves the side files alone, as they now go with
    // the new file.
    if (c && c->id() != id) {
        // Another file at that path since the last use.
        c->abandon();
        detail::forgetConnection(key);
        c.reset();
    }
    if (!c) {
        c = Connection::open(real, id,
                             readOnly ? Connection::Mode::ReadOnly : Connection::Mode::Existing);
        detail::rememberConnection(key, c);
    }
    // Databases opened with the same key share one connection, and with it its transactions and
    // prepared queries.
    return DatabasePtr(new Database(path, c));
}

void Workspace::releaseReplaced(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString real = detail::canonicalPath(absolutePath(path));
    struct stat st;
    // Stays empty when nothing is at the path or what is there is no regular file. Then no kept
    // connection can match, and all under this path are let go.
    std::optional<FileId> now;
    if (::lstat(QFile::encodeName(real).constData(), &st) == 0 && S_ISREG(st.st_mode))
        now = FileId{st.st_dev, st.st_ino};
    detail::releaseReplaced(real, now);
}

Workspace& DBEngine::Workspaces(int index)
{
    if (index != 0)
        fail(QStringLiteral("Es gibt nur den Arbeitsbereich 0, nicht %1.").arg(index));
    // Created at the first call and shared by all callers for the rest of the program's run.
    static Workspace workspace;
    return workspace;
}

} // namespace dao
