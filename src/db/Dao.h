// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The database engine: a small DAO-shaped object model over SQLite, one file per
// log database. Every failure throws dao::Error with a German message naming the
// file and the cause; nothing here opens a window.

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace dao {

enum : int { dbInteger = 3, dbLong = 4, dbDate = 8, dbText = 10 }; // field types
enum : int { dbAutoIncrField = 16 };                               // field attribute

class Error : public std::runtime_error
{
public:
    // What a failure is about. A message may hold values that change from one
    // write to the next (a number, a time stamp); its cause does not.
    enum class Cause {
        Message, // nothing finer known: the text is the cause
        Sqlite,  // an SQLite result code class, while doing something to a file
        Value,   // a value a field cannot take
        Keys,    // a table without key numbers left
    };
    explicit Error(const QString& message);
    // subject: what the cause concerns (the file, the field), never a value.
    Error(const QString& message, Cause cause, const QString& subject);
    const QString& message() const { return m_message; }
    Cause cause() const { return m_cause; }
    // Equal for two failures of one cause.
    QString causeKey() const;

private:
    QString m_message;
    Cause m_cause = Cause::Message;
    QString m_subject;
};

class Field;
class TableDef;
class Database;
class Recordset;
class Workspace;
using FieldPtr = std::shared_ptr<Field>;
using TableDefPtr = std::shared_ptr<TableDef>;
using DatabasePtr = std::shared_ptr<Database>;
using RecordsetPtr = std::shared_ptr<Recordset>;

namespace detail {
class Connection;
} // namespace detail

// A field definition, and in a recordset the field of the current or edited record.
class Field
{
public:
    Field() = default;
    Field(const QString& name, int type, int size);

    QString Name() const { return m_name; }
    void setName(const QString& name);
    int Type() const { return m_type; }
    void setType(int type);
    int Size() const;
    void setSize(int size);
    int Attributes() const { return m_attributes; }
    void setAttributes(int attributes);
    bool AllowZeroLength() const { return m_allowZeroLength; }
    void setAllowZeroLength(bool allow);

    // Integer fields: int; date fields: QDateTime (local); text: QString; NULL: invalid QVariant.
    QVariant Value() const;
    // After AddNew. Text is converted to the field's type; out of range, too long or
    // (without AllowZeroLength) empty text throws.
    void setValue(const QVariant& v);

    // The value as this field would store it, checked as setValue checks it:
    // for a field of a log that lives elsewhere (on a server). table and file
    // name it in a message. Throws dao::Error.
    QVariant checkedValue(const QVariant& v, const QString& table, const QString& file) const;

    // The largest text length of a text field (Size, or 255 when none was given).
    int maxTextLength() const;

private:
    friend class Recordset;
    friend class TableDef;
    friend class Database;

    void checkChangeable() const;
    QString describe() const;
    void assign(const QVariant& v);
    QVariant converted(const QVariant& v) const;

    QString m_name;
    int m_type = 0;
    int m_size = 0;
    int m_attributes = 0;
    bool m_allowZeroLength = false;
    QVariant m_value;
    bool m_frozen = false;        // part of an existing table or a recordset
    Recordset* m_owner = nullptr; // the recordset whose record this field shows
    QString m_table;              // for messages
    QString m_file;               // for messages
};

class FieldCollection
{
public:
    void Append(FieldPtr field);
    int Count() const { return int(m_items.size()); }
    FieldPtr Item(int i) const;
    // Throws dao::Error for an unknown name (names compare case-insensitively).
    FieldPtr operator()(const QString& name) const;
    // Nothing for an unknown name.
    FieldPtr find(const QString& name) const;

private:
    friend class TableDef;
    friend class Database;
    friend class Recordset;
    std::vector<FieldPtr> m_items;
    bool m_locked = false;
    QString m_context; // "Tabelle X in Datei Y", for messages
};

class TableDef
{
public:
    QString Name() const { return m_name; }
    void setName(const QString& name);
    FieldCollection& Fields() { return m_fields; }
    const FieldCollection& Fields() const { return m_fields; }
    FieldPtr CreateField(const QString& name = {}, int type = 0, int size = 0);

private:
    friend class Database;
    friend class TableDefCollection;
    QString m_name;
    FieldCollection m_fields;
    bool m_frozen = false;
};

class TableDefCollection
{
public:
    // Creates the table in the file.
    void Append(TableDefPtr tableDef);
    int Count() const { return int(m_items.size()); }
    TableDefPtr Item(int i) const;
    // Throws dao::Error for an unknown name.
    TableDefPtr operator()(const QString& name) const;
    TableDefPtr find(const QString& name) const;

private:
    friend class Database;
    std::vector<TableDefPtr> m_items;
    Database* m_db = nullptr;
};

class Database : public std::enable_shared_from_this<Database>
{
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString Name() const { return m_path; } // the path
    TableDefCollection& TableDefs();        // Append creates the table in the file
    TableDefPtr CreateTableDef(const QString& name = {});
    // Table-type; throws when the table is missing or its layout unusable.
    RecordsetPtr OpenRecordset(const QString& table);
    void Close();
    // Throws unless a record could be written now: a log database, writable,
    // its write lock to be had. Takes the lock and lets it go; stores nothing.
    void checkWritable();
    // Once per open file, while another program too writes into it: the
    // German notice that the series numbers of both then collide.
    std::optional<QString> takeSharingNotice();

private:
    friend class Workspace;
    friend class TableDefCollection;
    Database(const QString& path, std::shared_ptr<detail::Connection> connection);
    detail::Connection& connection() const;
    void appendTable(TableDef& def);

    QString m_path;
    std::shared_ptr<detail::Connection> m_conn;
    TableDefCollection m_tableDefs;
    qint64 m_tableDefsVersion = -1;
    std::vector<std::weak_ptr<Recordset>> m_recordsets;
};

class Recordset
{
public:
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    void AddNew();
    void Update(); // one committed, durable transaction
    void MoveFirst();
    void MoveNext();
    void MoveLast();
    bool BOF() const;
    bool EOF_() const; // EOF is a C macro: EOF_ is the nearest legal name
    long RecordCount();
    Field& Fields(const QString& name); // throws dao::Error for an unknown field

    QString tableName() const { return m_table; }
    bool isEditing() const { return m_editing; }

private:
    friend class Database;
    friend class Field;
    Recordset(std::shared_ptr<detail::Connection> connection, const QString& table,
              const QString& file);
    void close();
    detail::Connection& connection() const;
    void loadRow(bool found, const std::vector<QVariant>& row, qint64 key);
    [[noreturn]] void noCurrentRecord() const;

    std::shared_ptr<detail::Connection> m_conn;
    QString m_table;
    QString m_file;
    FieldCollection m_fields;
    int m_keyField = -1; // index of the automatically numbered field, or none
    qint64 m_key = 0;    // rowid of the current record
    bool m_bof = true;
    bool m_eof = true;
    bool m_editing = false;
    std::vector<QVariant> m_saved; // the current record's values while editing
    QString m_sqlFirst, m_sqlLast, m_sqlNext, m_sqlCount, m_sqlInsert;
};

class Workspace
{
public:
    // Fails on an existing path; never overwrites.
    DatabasePtr CreateDatabase(const QString& path, const QString& locale, int options = 0);
    // Never creates a file.
    DatabasePtr OpenDatabase(const QString& path, bool exclusive = false, bool readOnly = false,
                             const QString& connect = QString());
    // Another file stands at path now than the one opened there, or none: the
    // connection kept for that one is let go of, its log folded into it where
    // no other program can be writing it and emptied, so that no file at path
    // takes that log for its own.
    void releaseReplaced(const QString& path);

private:
    friend class DBEngine;
    Workspace() = default;
};

class DBEngine
{
public:
    static Workspace& Workspaces(int index); // index 0 only
};

} // namespace dao
