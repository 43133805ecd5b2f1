// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/Dao.h"
#include "db/LogLayout.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <sqlite3.h>

// Log databases made through the engine, read back through the sqlite3 C API.
namespace logfiles {

// Creates the tables, closes the file and opens it again to add the names, one record each in list
// order. An empty list leaves tab_Namen without records.
inline void makeLogDatabase(const QString& path,
                            const QStringList& names = LogLayout::defaultNames())
{
    auto& ws = dao::DBEngine::Workspaces(0);
    auto db = ws.CreateDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    LogLayout::defineTables(*db);
    db->Close();
    db = ws.OpenDatabase(path);
    auto rs = db->OpenRecordset(QStringLiteral("tab_Namen"));
    for (const QString& n : names) {
        rs->AddNew();
        rs->Fields(QStringLiteral("Namen")).setValue(n);
        rs->Update();
    }
    db->Close();
}

// Rows of a query, each column as text (NULL as an invalid QVariant).
inline QList<QVariantList> query(const QString& path, const QString& sql)
{
    QList<QVariantList> rows;
    sqlite3* db = nullptr;
    // Read-only, so a missing file is not created. A failed open or prepare gives an empty list,
    // just like a query without rows.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        // An error while stepping also ends the loop, and the rows read so far are returned.
        while (sqlite3_step(st) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // The type is asked first, because sqlite3_column_text() may convert the value.
                if (sqlite3_column_type(st, c) == SQLITE_NULL)
                    row << QVariant();
                else
                    row << QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
            rows << row;
        }
    }
    // The statement has to go before the connection, or sqlite3_close() refuses with SQLITE_BUSY.
    // Finalizing null is harmless.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// "Ereignis|Zeit|Messreihe" per record, in the order of adding.
inline QStringList digitalRecords(const QString& path)
{
    // Sorting by the key gives the order. A NULL column becomes empty text, so its separator stays
    // and split('|') still finds three fields.
    QStringList out;
    for (const auto& r : query(path, QStringLiteral("SELECT Ereignis, Zeit, Messreihe FROM "
                                                    "tab_Digital ORDER BY PS_Digital")))
        out << r[0].toString() + '|' + r[1].toString() + '|' + r[2].toString();
    return out;
}

// "Ereignis|Wert|Zeit|Messreihe" per record, in the order of adding.
inline QStringList analogRecords(const QString& path)
{
    // Wert comes second here, so Zeit is at index 2, not 1 as in digitalRecords().
    QStringList out;
    for (const auto& r : query(path, QStringLiteral("SELECT Ereignis, Wert, Zeit, Messreihe FROM "
                                                    "tab_Analog ORDER BY PS_Analog")))
        out << r[0].toString() + '|' + r[1].toString() + '|' + r[2].toString() + '|' +
                   r[3].toString();
    return out;
}

} // namespace logfiles
