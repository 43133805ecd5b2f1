// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A log database on a PostgreSQL server is named by a small text file in the
// data folder, "NAME.pglog": which server (a libpq URI, never with a
// password) and which schema holds the log.
//
//   # Travik: Log-Datenbank auf einem PostgreSQL-Server
//   uri = postgresql://travik@db.example.org/labor?sslmode=verify-full
//   schema = bank3
//   spool_limit = 1GiB
namespace pg {

inline constexpr char kLogFileSuffix[] = ".pglog";
// What the local spool may take while the server cannot be reached.
inline constexpr qint64 kDefaultSpoolLimit = qint64(1) << 30;
// The schema of the views over all logs of one server.
inline constexpr char kViewSchema[] = "travik";

// Does path name a log on a server (by the ending of its name)?
bool isServerLogPath(const QString& path);

struct LogFile
{
    QString path;   // the .pglog file, as given
    QString uri;    // libpq URI without a password
    QString schema; // checked: a plain lower-case identifier
    qint64 spoolLimit = kDefaultSpoolLimit;

    QString fileName() const; // "Labor.pglog"
    // Where the records wait while the server is away: a hidden file beside it.
    QString spoolPath() const;
};

// Reads and checks a .pglog file. Throws dao::Error with a German message that
// names the file and the cause; the URI is never part of a message.
LogFile readLogFile(const QString& path);

// Empty when uri is a libpq URI without a password; else German, naming where
// ("in „Labor.pglog“", "auf der Befehlszeile"). Never repeats the URI.
QString uriProblem(const QString& uri, const QString& where);
// Empty when schema can name a log's schema; else German.
QString schemaProblem(const QString& schema, const QString& where);

// The text of a .pglog file for these values.
QString logFileText(const LogFile& f);

// "1 GiB", "512 MiB", "1536 KiB", "100 B": how a limit is written back.
QString sizeText(qint64 bytes);

} // namespace pg
