// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "db/DaoConnection.h"

#include <QDateTime>
#include <QSqlError>

#include <limits>

namespace dao {

using detail::Connection;
using detail::fail;
using detail::nativePath;
using detail::q;
using detail::quotedIdent;

namespace {

// Both directions use this one form. It holds whole seconds, so milliseconds are dropped on
// writing, and stored text in another form reads back as null.
const QString isoFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Turns a stored cell into the type its field declares. SQLite lets a column hold a value of
// another type, so each case checks the content and gives null where it does not fit.
QVariant fromStored(const QVariant& v, int type)
{
    if (v.isNull())
        return QVariant();
    switch (type) {
    case dbInteger:
    case dbLong: {
        // Text or a blob in a number field is no number, and not 0 either.
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // The value is read as 64 bits first, so that one too large is seen and not wrapped:
        // 3000000000 lies above 2147483647 and gives null. dbInteger has the same range as dbLong
        // here.
        if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return QVariant();
        return int(n);
    }
    case dbDate: {
        QDateTime t = QDateTime::fromString(v.toString(), isoFormat);
        return t.isValid() ? QVariant(t) : QVariant();
    }
    default:
        return v.toString();
    }
}

QVariant toStored(const QVariant& v, int type)
{
    // A null that still carries a type, which the driver binds as SQL NULL.
    if (!v.isValid() || v.isNull())
        return QVariant(QMetaType::fromType<QString>());
    if (type == dbDate)
        return v.toDateTime().toString(isoFormat);
    if (type == dbInteger || type == dbLong)
        return qlonglong(v.toInt());
    QString s = v.toString();
    return s.isNull() ? QString(QLatin1String("")) : s;
}

} // namespace

Recordset::Recordset(std::shared_ptr<Connection> connection, const QString& table,
                     const QString& file)
    : m_conn(std::move(connection)), m_table(table), m_file(file)
{
    const detail::TableLayout* layout = m_conn->tableLayout(table);
    if (!layout)
        fail(QStringLiteral("In der Datenbank %1 fehlt die Tabelle %2.")
                 .arg(q(nativePath(file)), q(table)));
    m_fields.m_context = QStringLiteral("der Tabelle %1 in %2").arg(q(table), q(nativePath(file)));
    QStringList columns, insertColumns, placeholders;
    for (const detail::ColumnDef& col : layout->columns) {
        auto f = std::make_shared<Field>(col.name, col.type, col.size);
        f->m_attributes = col.attributes;
        f->m_allowZeroLength = col.type == dbText && col.allowZeroLength;
        f->m_frozen = true;
        f->m_owner = this;
        f->m_table = table;
        f->m_file = file;
        // The key column gets its value from the database, so it is selected but left out of the
        // insert. Its index is taken before the field is appended: for key, name, date it is 0,
        // and the insert lists name and date with two placeholders.
        if (col.attributes & dbAutoIncrField)
            m_keyField = int(m_fields.m_items.size());
        else {
            insertColumns << quotedIdent(col.name);
            placeholders << QStringLiteral("?");
        }
        columns << quotedIdent(col.name);
        m_fields.m_items.push_back(f);
    }
    m_fields.m_locked = true;

    // Every move is one lookup by key: nothing reads a whole table.
    const QString select = QStringLiteral("SELECT rowid, %1 FROM %2 ")
                               .arg(columns.join(QStringLiteral(", ")), quotedIdent(table));
    m_sqlFirst = select + QStringLiteral("ORDER BY rowid LIMIT 1");
    m_sqlLast = select + QStringLiteral("ORDER BY rowid DESC LIMIT 1");
    // Strictly greater, so gaps in the numbering do no harm: from key 5 with rows 5 and 9 the next
    // record is 9. It also works when the current row itself has been deleted.
    m_sqlNext = select + QStringLiteral("WHERE rowid > ? ORDER BY rowid LIMIT 1");
    m_sqlCount = QStringLiteral("SELECT count(*) FROM %1").arg(quotedIdent(table));
    // A table whose sole column is the key leaves the insert list empty, and SQLite has no syntax
    // for an empty column list.
    m_sqlInsert = insertColumns.isEmpty()
                      ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedIdent(table))
                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(quotedIdent(table), insertColumns.join(QStringLiteral(", ")),
                                 placeholders.join(QStringLiteral(", ")));

    // A table-type recordset starts on its first record.
    QSqlQuery& query = m_conn->prepared(m_sqlFirst);
    if (!query.exec())
        m_conn->failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    if (query.next()) {
        // Result column 0 is the rowid, so field i is found at column i + 1. Values and key are
        // copied out before finish(), which gives up the row.
        std::vector<QVariant> row;
        for (int i = 0; i < int(m_fields.m_items.size()); ++i)
            row.push_back(query.value(i + 1));
        const qint64 key = query.value(0).toLongLong();
        query.finish();
        loadRow(true, row, key);
    } else {
        query.finish();
        loadRow(false, {}, 0);
    }
}

Recordset::~Recordset() = default;

// Gives up this recordset's share of the connection; other holders keep theirs. A record begun
// with AddNew and not yet written is dropped.
void Recordset::close()
{
    m_conn.reset();
    m_editing = false;
}

// The gate for moves, counts and writes: they fetch the connection here at each call, so a closed
// recordset or a file no longer accessible is reported before a query runs.
Connection& Recordset::connection() const
{
    if (!m_conn)
        fail(QStringLiteral("Die Tabelle %1 in %2 ist geschlossen.")
                 .arg(q(m_table), q(nativePath(m_file))));
    if (!m_conn->isOpen())
        fail(QStringLiteral("Die Tabelle %1 in %2 ist nicht mehr zugänglich: die Datei wurde "
                            "gelöscht, umbenannt oder ersetzt.")
                 .arg(q(m_table), q(nativePath(m_file))));
    return *m_conn;
}

// The row must hold one value per field, in field order. When nothing was found, the fields become
// null while m_key and the two end flags stay as they are; setting the flags is left to the
// caller. Either way a pending AddNew is abandoned.
void Recordset::loadRow(bool found, const std::vector<QVariant>& row, qint64 key)
{
    m_editing = false;
    if (!found) {
        for (const FieldPtr& f : m_fields.m_items)
            f->m_value = QVariant();
        return;
    }
    m_key = key;
    m_bof = false;
    m_eof = false;
    for (std::size_t i = 0; i < m_fields.m_items.size(); ++i)
        m_fields.m_items[i]->m_value = fromStored(row[i], m_fields.m_items[i]->m_type);
}

void Recordset::noCurrentRecord() const
{
    fail(QStringLiteral("Kein aktueller Datensatz in der Tabelle %1 in %2.")
             .arg(q(m_table), q(nativePath(m_file))));
}

namespace {

// One row by an indexed query; false when there is none.
bool fetchRow(Connection& c, const QString& sql, const QVariant& bound, int columns,
              std::vector<QVariant>* row, qint64* key)
{
    QSqlQuery& query = c.prepared(sql);
    // An invalid variant means the statement has no placeholder, as with the first and last
    // record.
    if (bound.isValid())
        query.bindValue(0, bound);
    if (!query.exec())
        c.failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    const bool found = query.next();
    if (found) {
        *key = query.value(0).toLongLong();
        row->clear();
        for (int i = 0; i < columns; ++i)
            row->push_back(query.value(i + 1));
    }
    query.finish(); // holds no read lock between calls
    return found;
}

} // namespace

void Recordset::MoveFirst()
{
    Connection& c = connection();
    std::vector<QVariant> row;
    qint64 key = 0;
    if (!fetchRow(c, m_sqlFirst, QVariant(), int(m_fields.m_items.size()), &row, &key)) {
        // The flags and the empty fields are set before the error is raised, so a caller that
        // catches it finds both BOF and EOF true. The error must leave this function, as the load
        // below needs a filled row.
        m_bof = m_eof = true;
        loadRow(false, {}, 0);
        noCurrentRecord();
    }
    loadRow(true, row, key);
}

void Recordset::MoveLast()
{
    Connection& c = connection();
    std::vector<QVariant> row;
    qint64 key = 0;
    if (!fetchRow(c, m_sqlLast, QVariant(), int(m_fields.m_items.size()), &row, &key)) {
        m_bof = m_eof = true;
        loadRow(false, {}, 0);
        noCurrentRecord();
    }
    loadRow(true, row, key);
}

void Recordset::MoveNext()
{
    Connection& c = connection();
    if (m_eof)
        noCurrentRecord();
    std::vector<QVariant> row;
    qint64 key = 0;
    if (m_bof) {
        // Before the first record: the next one is the first.
        if (fetchRow(c, m_sqlFirst, QVariant(), int(m_fields.m_items.size()), &row, &key))
            loadRow(true, row, key);
        else {
            m_eof = true;
            loadRow(false, {}, 0);
        }
        return;
    }
    if (fetchRow(c, m_sqlNext, QVariant(qlonglong(m_key)), int(m_fields.m_items.size()), &row,
                 &key)) {
        loadRow(true, row, key);
    } else {
        // With keys 1, 2 and 3, a move from 3 finds no row and ends here with null fields; one
        // more MoveNext then fails.
        m_eof = true;
        loadRow(false, {}, 0);
    }
}

bool Recordset::BOF() const
{
    connection();
    return m_bof;
}

bool Recordset::EOF_() const
{
    connection();
    return m_eof;
}

long Recordset::RecordCount()
{
    Connection& c = connection();
    QSqlQuery& query = c.prepared(m_sqlCount);
    if (!query.exec() || !query.next())
        c.failSql(query.lastError(), QStringLiteral("Fehler beim Lesen aus"));
    const long n = long(query.value(0).toLongLong());
    query.finish();
    return n;
}

// The field object is the same for every record and is refilled by each move, so a reference kept
// by the caller shows the values of the new current record.
Field& Recordset::Fields(const QString& name)
{
    FieldPtr f = m_fields.find(name);
    if (!f)
        fail(QStringLiteral("In der Tabelle %1 in %2 fehlt das Feld %3.")
                 .arg(q(m_table), q(nativePath(m_file)), q(name)));
    return *f;
}

void Recordset::AddNew()
{
    connection();
    // A second AddNew before Update must not save again: it would replace the values of the
    // current record with those of the unfinished one.
    if (!m_editing) {
        m_saved.clear();
        for (const FieldPtr& f : m_fields.m_items)
            m_saved.push_back(f->m_value);
    }
    // A field that is not set before Update is therefore written as NULL.
    for (const FieldPtr& f : m_fields.m_items)
        f->m_value = QVariant();
    m_editing = true;
}

void Recordset::Update()
{
    Connection& c = connection();
    if (!m_editing)
        fail(QStringLiteral("Update ohne AddNew in der Tabelle %1 in %2.")
                 .arg(q(m_table), q(nativePath(m_file))));
    c.prepareForWrite();
    c.begin();
    {
        QSqlQuery& query = c.prepared(m_sqlInsert);
        // Placeholders are counted apart from fields because the key has none: with the key at
        // index 0, field 1 goes to slot 0 and field 2 to slot 1, the order in which the
        // constructor listed the columns.
        int slot = 0;
        for (int i = 0; i < int(m_fields.m_items.size()); ++i) {
            if (i == m_keyField)
                continue;
            const Field& f = *m_fields.m_items[std::size_t(i)];
            query.bindValue(slot++, toStored(f.m_value, f.m_type));
        }
        if (!query.exec()) {
            // The error is copied first because finish() clears it. The rollback comes before the
            // failure is reported, so no transaction stays open; m_editing and the field values
            // remain, and Update can be called again.
            const QSqlError e = query.lastError();
            query.finish();
            c.rollback();
            c.failInsert(e, m_table);
        }
        query.finish();
    }
    c.commit();

    // Back on the record that was current before AddNew.
    m_editing = false;
    // m_key was not changed by the insert, so the next MoveNext goes on from the old record, not
    // from the new one.
    for (std::size_t i = 0; i < m_fields.m_items.size() && i < m_saved.size(); ++i)
        m_fields.m_items[i]->m_value = m_saved[i];
    m_saved.clear();
}

} // namespace dao
