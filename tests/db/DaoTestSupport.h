// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the engine tests: log databases made through the engine as
// the creation window makes them, and a plain sqlite3 view of a file that does
// not go through the engine.

#include "db/Dao.h"
#include "db/LogLayout.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QStringList>
#include <sqlite3.h>

// Puts log databases on disk through the engine and looks at the result by other means. A test
// first has the tables and channel names laid down, may then append digital records to the same
// path, and finally compares the raw bytes by digest or the rows by SQL. The helpers share nothing
// but the path and workspace 0, so the file with its tables must exist before a record is written.
inline const QString kLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

inline void makeLogDatabase(const QString& path,
                            const QStringList& names = LogLayout::defaultNames())
{
    dao::Workspace& ws = dao::DBEngine::Workspaces(0);
    dao::DatabasePtr db = ws.CreateDatabase(path, kLocale);
    LogLayout::defineTables(*db);
    // The names go in over a second connection, opened after the one that made the tables is
    // closed.
    db->Close();
    db = ws.OpenDatabase(path, false, false);
    dao::RecordsetPtr rs = db->OpenRecordset(QString::fromLatin1(LogLayout::tabNamen));
    for (const QString& n : names) {
        rs->AddNew();
        rs->Fields(QStringLiteral("Namen")).setValue(n);
        rs->Update();
    }
}

// One recording write exactly as the recorder does it.
inline void writeDigital(const QString& path, const QString& ereignis, const QString& zeit,
                         int messreihe, dao::DatabasePtr* keepDb = nullptr,
                         dao::RecordsetPtr* keepRs = nullptr)
{
    dao::DatabasePtr db = dao::DBEngine::Workspaces(0).OpenDatabase(path, false, false, QString());
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
    rs->AddNew();
    rs->Fields(QStringLiteral("Ereignis")).setValue(ereignis);
    rs->Fields(QStringLiteral("Zeit")).setValue(zeit);
    rs->Fields(QStringLiteral("Messreihe")).setValue(messreihe);
    rs->Update();
    // Without these pointers the local handles end with the call; a caller that passes them keeps
    // the connection or the recordset for itself.
    if (keepDb)
        *keepDb = db;
    if (keepRs)
        *keepRs = rs;
}

// A file that cannot be opened gives an empty array, while an empty file still gives a 32-byte
// digest.
inline QByteArray fileDigest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A file read through the sqlite3 C API, without the engine.
class RawDb
{
public:
    // Without create, a missing file is an error and is not made; ok() tells the outcome.
    explicit RawDb(const QString& path, bool create = false)
    {
        m_rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                               SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
    }
    // Runs after a failed open too, because sqlite3 usually hands out a handle even then; closing
    // a null one does nothing.
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    // A statement that does not compile comes back as one cell starting with "ERROR: ", so a
    // comparison shows the reason.
    QList<QStringList> rows(const QString& sql) const
    {
        QList<QStringList> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return {{QStringLiteral("ERROR: ") + QString::fromUtf8(sqlite3_errmsg(m_db))}};
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row << (sqlite3_column_type(st, i) == SQLITE_NULL
                            ? QStringLiteral("NULL")
                            : QString::fromUtf8(
                                  reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            out << row;
        }
        sqlite3_finalize(st);
        return out;
    }
    // First column of the first row; no rows give a null QString, an SQL NULL the text "NULL".
    QString scalar(const QString& sql) const
    {
        const QList<QStringList> r = rows(sql);
        return r.isEmpty() || r.first().isEmpty() ? QString() : r.first().first();
    }
    int exec(const QString& sql) const
    {
        return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_ERROR;
};
