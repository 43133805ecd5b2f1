// SPDX-License-Identifier: GPL-3.0-or-later
// A connection for reading a log beside a running recorder: the file, its
// journal and its side files are left exactly as they were found.

#include "db/DaoConnection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace dao::detail {

namespace {

// A reader may wait for a writer's commit; it holds up nobody while it waits.
constexpr int readerBusyTimeoutMs = 5000;

} // namespace

std::shared_ptr<Connection> Connection::openReader(const QString& absPath, const FileId& id,
                                                   const QString& uriParameters)
{
    static quint64 counter = 0;
    std::shared_ptr<Connection> c(new Connection);
    c->m_path = absPath;
    c->m_id = id;
    c->m_mode = Mode::ReadOnly;
    c->m_name = QStringLiteral("travik-reader-%1").arg(++counter);
    c->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->m_name);
    if (!c->m_db.isValid())
        fail(QStringLiteral("Die Datei %1 kann nicht geöffnet werden: der SQLite-Treiber fehlt.")
                 .arg(q(c->file())));
    QString uri = QStringLiteral("file:") +
                  QString::fromLatin1(QUrl::toPercentEncoding(absPath, "/")) +
                  QStringLiteral("?mode=ro");
    if (!uriParameters.isEmpty())
        uri += QLatin1Char('&') + uriParameters;
    c->m_db.setDatabaseName(uri);
    c->m_db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1")
            .arg(readerBusyTimeoutMs));
    c->openHandle();
    // A reader never folds the write-ahead log into the file, not even as the
    // last connection: the log and its side files stay as the writer left them.
    sqlite3_db_config(c->m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    c->exec(QStringLiteral("PRAGMA trusted_schema=OFF"));
    c->exec(QStringLiteral("PRAGMA query_only=ON"));
    if (!c->stillSameFile())
        fail(QStringLiteral("Die Datei %1 wurde beim Öffnen ersetzt.").arg(q(c->file())));
    c->verifySqlite();
    return c;
}

} // namespace dao::detail
