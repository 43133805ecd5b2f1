// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/LogLoader.h"
#include "pg/PgLogFile.h"

#include <QString>
#include <QStringList>

namespace pg {

class Connection;

// The columns every record on a server carries besides a file's fields: the
// writing program's run (a random id) and the record's number in that run.
// Unique together, so a record sent twice is stored once.
inline constexpr char quelle[] = "Quelle";
inline constexpr char lfdNr[] = "LfdNr";
// The view column that names the log (its schema).
inline constexpr char loggerColumn[] = "Logger";

// What the proof found besides the layout.
struct LayoutProof
{
    bool writable = false; // INSERT into both record tables is allowed
};

// Throws dao::Error unless the log's schema holds the three tables in their
// designed layout: the same fields as a file's in the same order, plus
// Quelle and LfdNr with their unique constraint, plain tables without
// triggers or rules, and no defaults or generated values besides the keys.
LayoutProof proveLayout(Connection& c, const LogFile& log);

// Reads what loading gives: the first seven names and both last series
// numbers. Throws dao::Error as loading a file does.
LogLoadResult readLoadState(Connection& c, const LogFile& log);

// Loading a log on a server: connects, proves the layout and that this login
// may write, and reads the names and both series numbers. Writes nothing.
// Throws dao::Error with a German message naming the .pglog file.
LogLoadResult loadServerLog(const LogFile& log);

// The statements that make a log's schema and tables.
QStringList createSchemaSql(const Connection& c, const QString& schema);

// Makes the log: the schema, its three tables with the names, its entry in
// travik.logs and the views travik.alle_analog and travik.alle_digital made
// anew over every log of the server; then the .pglog file fileName in folder.
// Refuses a schema or a file that exists. Empty on success, else German.
QString createServerLog(const QString& folder, const QString& fileName, const QString& uri,
                        const QString& schema, const QStringList& names);

} // namespace pg
