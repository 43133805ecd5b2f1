// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the travik-tool tests: log databases made by the engine (creation
// and the Recordset API, as Travik writes them), odd files made through the
// sqlite3 C API, the tool run as a process, a small RFC 4180 reader, and the
// state of a folder to show that nothing changed.

#include "db/Dao.h"
#include "db/LogCreation.h"
#include "db/LogLayout.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimeZone>
#include <optional>
#include <sqlite3.h>

namespace tooltest {

// A new log database made as the creation window makes it; its path.
inline QString makeLog(const QString& folder, const QString& name = QStringLiteral("log"))
{
    LogCreationResult r = createLogDatabase(folder, name, LogLayout::defaultNames());
    if (!r.ok())
        qFatal("createLogDatabase: %s", qPrintable(r.error));
    return folder + QLatin1Char('/') + name;
}

// A recording write as the recorders do it: open, append, one durable commit.
// A time given in UTC is stored as the local time the recorder would have read.
inline void append(const QString& path, bool analog, const QString& channel, const QDateTime& time,
                   int series, int value = 0)
{
    dao::DatabasePtr db = dao::DBEngine::Workspaces(0).OpenDatabase(path, false, false, QString());
    dao::RecordsetPtr rs = db->OpenRecordset(
        QString::fromLatin1(analog ? LogLayout::tabAnalog : LogLayout::tabDigital));
    rs->AddNew();
    rs->Fields(QString::fromLatin1(LogLayout::ereignis)).setValue(channel);
    if (analog)
        rs->Fields(QString::fromLatin1(LogLayout::wert)).setValue(value);
    rs->Fields(QString::fromLatin1(LogLayout::zeit)).setValue(time);
    rs->Fields(QString::fromLatin1(LogLayout::messreihe)).setValue(series);
    rs->Update();
}

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// SQL through the sqlite3 C API, past the engine's checks: for odd files.
inline QString rawExec(const QString& path, const QString& sql, bool create = false)
{
    sqlite3* db = nullptr;
    QString err;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                        nullptr) != SQLITE_OK) {
        err = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        sqlite3_exec(db, "PRAGMA ignore_check_constraints=ON", nullptr, nullptr, nullptr);
        char* msg = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK)
            err = QString::fromUtf8(msg ? msg : "?");
        sqlite3_free(msg);
    }
    sqlite3_close(db);
    return err;
}

// Rows through the sqlite3 C API; NULL as "<NULL>". Opens read-write, so the
// file's own side files may come and go: never inside a before/after comparison.
inline QList<QStringList> rawRows(const QString& path, const QString& sql)
{
    QList<QStringList> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return {{QStringLiteral("<open failed>")}};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        out << QStringList{QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db))};
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            row << (sqlite3_column_type(st, i) == SQLITE_NULL
                        ? QStringLiteral("<NULL>")
                        : QString::fromUtf8(
                              reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
        out << row;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Many records in one transaction through the sqlite3 C API, for sizes the
// engine's one-commit-per-record would make slow; the file stays in WAL format.
inline QString rawFill(const QString& path, int digital, int analog, const QString& firstTime)
{
    QString sql = QStringLiteral("BEGIN;");
    sql += QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE "
                          "i+1 < %1) INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) SELECT "
                          "'Digital' || (i % 5 + 1), datetime('%2', '+' || i || ' seconds'), "
                          "i / 100 + 1 FROM n;")
               .arg(digital)
               .arg(firstTime);
    sql += QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE "
                          "i+1 < %1) INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) "
                          "SELECT 'Analog' || (i % 2 + 1), i % 256, datetime('%2', '+' || i || "
                          "' seconds'), i / 100 + 1 FROM n;")
               .arg(analog)
               .arg(firstTime);
    sql += QStringLiteral("COMMIT;");
    return rawExec(path, sql);
}

// What a folder holds: every entry (hidden ones too) with its size and hash.
inline QStringList folderState(const QString& folder)
{
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        QFile f(fi.filePath());
        QByteArray sum;
        if (fi.isFile() && f.open(QIODevice::ReadOnly))
            sum = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.fileName())
                   .arg(fi.size())
                   .arg(QString::fromLatin1(sum));
    }
    return out;
}

// Only the names in a folder.
inline QStringList folderNames(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct Run
{
    int exitCode = -1;
    bool crashed = true;
    QByteArray out;
    QString err;
};

// travik-tool as a user runs it; its path comes from the build.
inline Run runTool(const QStringList& args, const QString& workDir = QString(),
                   const QStringList& extraEnv = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(qEnvironmentVariable("TRAVIK_TOOL"), args);
    Run r;
    if (!p.waitForStarted(-1))
        return r;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// RFC 4180: fields separated by sep, records by CRLF, quoted fields may hold
// anything with quotes doubled. Nothing when the text breaks a rule.
inline std::optional<QList<QStringList>> parseCsv(const QByteArray& bytes, char sep = ',')
{
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    int i = 0;
    const int n = int(bytes.size());
    if (n == 0)
        return rows;
    for (;;) {
        field.clear();
        if (i < n && bytes[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt; // unterminated quote
                if (bytes[i] == '"') {
                    if (i + 1 < n && bytes[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += bytes[i++];
            }
        } else {
            while (i < n && bytes[i] != sep && bytes[i] != '\r' && bytes[i] != '\n') {
                if (bytes[i] == '"')
                    return std::nullopt; // a quote inside an unquoted field
                field += bytes[i++];
            }
        }
        row << QString::fromUtf8(field);
        if (i < n && bytes[i] == sep) {
            ++i;
            continue;
        }
        if (i + 1 < n && bytes[i] == '\r' && bytes[i + 1] == '\n') {
            rows << row;
            row.clear();
            i += 2;
            if (i == n)
                return rows;
            continue;
        }
        return std::nullopt; // a bare LF or CR, text after a closing quote, or no final CRLF
    }
}

} // namespace tooltest
