// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Logs on the test server: made as pg-create makes them, read back through
// the fixture's own connection.
#include "db/LogLayout.h"
#include "pg/PgSchema.h"
#include "support/PgServer.h"

#include <QFile>
#include <QStringList>

namespace pglogs {

// A log in schema, named by folder/name; the error or empty.
inline QString make(const PgServer& server, const QString& folder, const QString& name,
                    const QString& schema, const QStringList& names = LogLayout::defaultNames(),
                    const QString& user = QStringLiteral("travik"))
{
    return pg::createServerLog(folder, name, server.socketUri(user), schema, names);
}

// A .pglog file of the given text.
inline bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// "Ereignis|Zeit in Berlin|Messreihe" per digital record, in key order: the
// text a file's Zeit holds for the same instant.
inline QStringList digital(const PgServer& server, const QString& schema)
{
    QStringList out;
    for (const QStringList& r : server.query(
             QStringLiteral("SELECT \"Ereignis\", to_char(\"Zeit\" AT TIME ZONE 'Europe/Berlin', "
                            "'YYYY-MM-DD HH24:MI:SS'), \"Messreihe\" FROM %1.\"tab_Digital\" "
                            "ORDER BY \"PS_Digital\"")
                 .arg(schema)))
        out << r.join(QLatin1Char('|'));
    return out;
}

// "Ereignis|Wert|Zeit in Berlin|Messreihe" per analog record, in key order.
inline QStringList analog(const PgServer& server, const QString& schema)
{
    QStringList out;
    for (const QStringList& r : server.query(
             QStringLiteral("SELECT \"Ereignis\", \"Wert\", to_char(\"Zeit\" AT TIME ZONE "
                            "'Europe/Berlin', 'YYYY-MM-DD HH24:MI:SS'), \"Messreihe\" FROM "
                            "%1.\"tab_Analog\" ORDER BY \"PS_Analog\"")
                 .arg(schema)))
        out << r.join(QLatin1Char('|'));
    return out;
}

inline int count(const PgServer& server, const QString& schema, const char* table)
{
    return server
        .scalar(QStringLiteral("SELECT count(*) FROM %1.\"%2\"").arg(schema, QLatin1String(table)))
        .toInt();
}

} // namespace pglogs
