// SPDX-License-Identifier: GPL-3.0-or-later
#include "pg/PgConnection.h"

#include <QDeadlineTimer>
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <vector>

namespace pg {

namespace {

// libpq ends its messages with a line break; trimming lets them stand inside a German sentence.
QString serverText(const char* s)
{
    return QString::fromUtf8(s).trimmed();
}

} // namespace

// Unreachable and Login count as transient whatever the code says; only a Statement error is
// judged by its SQLSTATE.
bool ServerError::isTransient() const
{
    // The first two characters of an SQLSTATE are its class: 53300 (too many connections) gives 53
    // and is worth another try, 23505 (a duplicate key) gives 23 and is not.
    if (kind_ != Kind::Statement)
        return true;
    // Connection trouble, the server busy, out of room, shutting down, read-only
    // (a standby while it fails over), a transaction that lost a race.
    const QByteArray c = sqlstate_.left(2);
    // Two codes are compared whole, because the rest of their classes is not meant. A Statement
    // error that came without a code counts as transient too.
    return c == "08" || c == "53" || c == "57" || c == "58" || c == "40" || c == "55" ||
           sqlstate_ == "25006" || sqlstate_ == "XX000" || sqlstate_.isEmpty();
}

// ---- Result --------------------------------------------------------------

Result::Result(pg_result* r) : r_(r) {}
Result::~Result()
{
    // PQclear accepts null, so a moved-from Result can be destroyed as usual.
    PQclear(r_);
}
Result::Result(Result&& o) noexcept : r_(o.r_)
{
    // Without this both objects would clear the same pg_result.
    o.r_ = nullptr;
}
Result& Result::operator=(Result&& o) noexcept
{
    // The old result goes to o and is freed when o ends; assigning a Result to itself does no harm
    // either.
    std::swap(r_, o.r_);
    return *this;
}
int Result::rows() const
{
    return PQntuples(r_);
}
int Result::columns() const
{
    return PQnfields(r_);
}
bool Result::isNull(int row, int column) const
{
    return PQgetisnull(r_, row, column) != 0;
}
QString Result::text(int row, int column) const
{
    // SQL NULL becomes a null QString and an empty text an empty one that is not null, so callers
    // can still tell them apart.
    return isNull(row, column) ? QString() : QString::fromUtf8(PQgetvalue(r_, row, column));
}
qint64 Result::number(int row, int column) const
{
    // NULL arrives as an empty string and reads as 0, as does text that is no integer; where that
    // matters, ask isNull first.
    return QByteArray(PQgetvalue(r_, row, column)).toLongLong();
}
const char* Result::raw(int row, int column) const
{
    return PQgetvalue(r_, row, column);
}
int Result::length(int row, int column) const
{
    // Counts bytes, not characters: an "ü" in UTF-8 counts as 2.
    return PQgetlength(r_, row, column);
}
qint64 Result::affected() const
{
    // libpq hands the count over as text, which is empty for commands that have none; those give
    // 0.
    return QByteArray(PQcmdTuples(r_)).toLongLong();
}

// ---- Connection ----------------------------------------------------------

std::unique_ptr<Connection> Connection::open(const QString& uri, const QString& what, int timeoutMs)
{
    // The object owns the connection from the start, so each throw below closes it through the
    // destructor.
    std::unique_ptr<Connection> c(new Connection);
    c->what_ = what;
    c->timeoutMs_ = timeoutMs;
    const QByteArray dbname = uri.toUtf8();
    // connect_timeout takes whole seconds, so milliseconds are rounded up and never go below 2:
    // 30000 gives 30, 2500 gives 3, 500 gives 2.
    const QByteArray timeout = QByteArray::number(std::max(2, (timeoutMs + 999) / 1000));
    // Defaults first: what the URI says comes later and wins. A cut network
    // is noticed within half a minute, not after the kernel's quarter hour.
    const char* keys[] = {"connect_timeout",           "keepalives",       "keepalives_idle",
                          "keepalives_interval",       "keepalives_count", "tcp_user_timeout",
                          "fallback_application_name", "dbname",           nullptr};
    const char* values[] = {timeout.constData(), "1",    "10", "5", "3", "30000", "travik",
                            dbname.constData(),  nullptr};
    // The final 1 lets libpq expand dbname as a whole URI; with 0 it would be taken for a plain
    // database name.
    c->conn_ = PQconnectdbParams(keys, values, 1);
    if (!c->conn_)
        throw ServerError(QStringLiteral("Für %1 kann keine Verbindung angelegt werden (kein "
                                         "Speicher).")
                              .arg(what),
                          ServerError::Kind::Unreachable);
    // The server's notices ("already exists, skipping") are no one's business.
    PQsetNoticeProcessor(
        c->conn_, [](void*, const char*) {}, nullptr);
    // A failed connect still gives an object, which holds the reason; only lack of memory gives
    // null.
    if (PQstatus(c->conn_) != CONNECTION_OK) {
        const QString why = serverText(PQerrorMessage(c->conn_));
        if (PQconnectionNeedsPassword(c->conn_))
            throw ServerError(
                QStringLiteral("Der Server von %1 verlangt ein Passwort, aber für diesen Zugang "
                               "steht keines in ~/.pgpass (oder der Datei, die PGPASSFILE nennt). "
                               "Antwort: %2")
                    .arg(what, why),
                ServerError::Kind::Login);
        // A failed connect brings no SQLSTATE here, so the wording of the message decides between
        // Login and Unreachable. Both are transient, so only kind() and the text differ.
        if (why.contains(QLatin1String("authentication failed")) ||
            why.contains(QLatin1String("no pg_hba.conf entry")) ||
            why.contains(QLatin1String("does not exist")))
            throw ServerError(
                QStringLiteral("Der Server von %1 lehnt die Anmeldung ab: %2").arg(what, why),
                ServerError::Kind::Login);
        throw ServerError(
            QStringLiteral("Der Server von %1 ist nicht erreichbar: %2").arg(what, why),
            ServerError::Kind::Unreachable);
    }
    return c;
}

Connection::~Connection()
{
    PQfinish(conn_);
}

bool Connection::isOk() const
{
    // Tells the state libpq last noticed; nothing is sent to the server to find out.
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void Connection::drop()
{
    PQfinish(conn_);
    // Null marks the connection as gone: the destructor's PQfinish then does nothing and exec
    // fails at once. Nothing sets conn_ again, so a new connection needs open().
    conn_ = nullptr;
}

QString Connection::ident(const QString& name) const
{
    const QByteArray n = name.toUtf8();
    char* e = conn_ ? PQescapeIdentifier(conn_, n.constData(), size_t(n.size())) : nullptr;
    if (!e) {
        QString q = name;
        // Quoting by hand needs no connection: a"b becomes "a""b".
        return QLatin1Char('"') + q.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    }
    const QString out = QString::fromUtf8(e);
    // Memory that libpq allocated must go back through PQfreemem.
    PQfreemem(e);
    return out;
}

QString Connection::literal(const QString& text) const
{
    const QByteArray t = text.toUtf8();
    // Unlike ident there is no fallback by hand, since escaping a literal depends on the
    // connection's settings.
    char* e = conn_ ? PQescapeLiteral(conn_, t.constData(), size_t(t.size())) : nullptr;
    if (!e)
        throw ServerError(
            QStringLiteral("Die Verbindung zum Server von %1 ist abgebrochen.").arg(what_),
            ServerError::Kind::Unreachable);
    const QString out = QString::fromUtf8(e);
    PQfreemem(e);
    return out;
}

void Connection::failConnection(const QString& doing)
{
    // The reason belongs to the connection and must be copied before drop() frees it.
    const QString why = conn_ ? serverText(PQerrorMessage(conn_)) : QString();
    drop();
    throw ServerError(
        QStringLiteral("Die Verbindung zum Server von %1 ist abgebrochen (%2)%3")
            .arg(what_, doing, why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why),
        ServerError::Kind::Unreachable);
}

// Collects the answer to the statement just sent. It returns a successful result or throws; on a
// timeout or a broken connection the connection is dropped, after a plain statement error it stays
// usable.
Result Connection::wait(const QString& doing)
{
    // One deadline covers the whole answer; data that trickles in does not extend it.
    const QDeadlineTimer deadline(timeoutMs_);
    pg_result* keep = nullptr;
    for (;;) {
        while (PQisBusy(conn_)) {
            pollfd p{PQsocket(conn_), POLLIN, 0};
            const int left = int(std::max<qint64>(0, deadline.remainingTime()));
            const int n = ::poll(&p, 1, left);
            // A signal interrupted the wait; the next round computes the time left anew.
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                // The connection cannot be kept after a timeout: the late answer would still be on
                // its way when the next statement is sent.
                PQclear(keep);
                drop();
                throw ServerError(QStringLiteral("Der Server von %1 hat nicht innerhalb von %2 s "
                                                 "geantwortet (%3); die Verbindung wurde "
                                                 "getrennt.")
                                      .arg(what_)
                                      .arg(timeoutMs_ / 1000)
                                      .arg(doing),
                                  ServerError::Kind::Unreachable);
            }
            if (!PQconsumeInput(conn_)) {
                PQclear(keep);
                failConnection(doing);
            }
        }
        // Results must be fetched until null comes, otherwise libpq refuses the next statement.
        pg_result* r = PQgetResult(conn_);
        if (!r)
            break;
        // The first error wins; otherwise the last result.
        if (keep && PQresultStatus(keep) == PGRES_FATAL_ERROR) {
            PQclear(r);
            continue;
        }
        PQclear(keep);
        keep = r;
    }
    if (!keep)
        failConnection(doing);
    const ExecStatusType st = PQresultStatus(keep);
    // Any other status, such as that of an empty query or a COPY, ends as an error below.
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        return Result(keep);
    // Code and text live inside the result, so both are copied before PQclear.
    const QByteArray state = PQresultErrorField(keep, PG_DIAG_SQLSTATE);
    const QString why = serverText(PQresultErrorMessage(keep));
    PQclear(keep);
    // A server that shuts down may send an error and then close; that is reported as a lost
    // connection, not as a refused statement.
    if (!isOk())
        failConnection(doing);
    throw ServerError(
        QStringLiteral("Der Server von %1 meldet einen Fehler (%2): %3").arg(what_, doing, why),
        ServerError::Kind::Statement, state);
}

namespace {

struct Params
{
    // Holds only pointers into the byte arrays of p, so that list must outlive this object. A null
    // array becomes SQL NULL, an empty one an empty text.
    explicit Params(const QList<QByteArray>& p)
    {
        for (const QByteArray& b : p)
            values.push_back(b.isNull() ? nullptr : b.constData());
    }
    std::vector<const char*> values;
};

} // namespace

Result Connection::exec(const QString& sql, const QList<QByteArray>& params)
{
    if (!conn_)
        failConnection(QStringLiteral("keine Verbindung"));
    const QByteArray text = sql.toUtf8();
    const Params p(params);
    // No types are given, so the server infers them; no lengths are needed because text values end
    // at their zero byte. The last 0 asks for the results as text.
    if (!PQsendQueryParams(conn_, text.constData(), int(p.values.size()), nullptr, p.values.data(),
                           nullptr, nullptr, 0))
        failConnection(QStringLiteral("beim Senden"));
    // Only the first two words name the statement in messages, "INSERT INTO" for example, which
    // keeps the rest of a long statement out.
    return wait(QStringLiteral("bei „%1“").arg(sql.section(QLatin1Char(' '), 0, 1)));
}

Result Connection::execPrepared(const char* name, const QString& sql,
                                const QList<QByteArray>& params)
{
    if (!conn_)
        failConnection(QStringLiteral("keine Verbindung"));
    const QString doing = QStringLiteral("beim Schreiben");
    // The name alone decides: a later call with the same name and other SQL runs the statement
    // prepared first.
    if (!prepared_.contains(QByteArray(name))) {
        const QByteArray text = sql.toUtf8();
        if (!PQsendPrepare(conn_, name, text.constData(), int(params.size()), nullptr))
            failConnection(doing);
        // This throws when the server refuses the statement, so the name is noted only after a
        // success and a later call prepares again.
        wait(doing);
        prepared_ << QByteArray(name);
    }
    const Params p(params);
    if (!PQsendQueryPrepared(conn_, name, int(p.values.size()), p.values.data(), nullptr, nullptr,
                             0))
        failConnection(doing);
    return wait(doing);
}

} // namespace pg
