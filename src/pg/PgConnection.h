// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/Dao.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct pg_conn;
struct pg_result;

namespace pg {

// What went wrong talking to the server. Every failure is a dao::Error with a
// German message that names the log file; the kind says whether the server
// was away (records wait in the spool) or said no to a statement.
class ServerError : public dao::Error
{
public:
    enum class Kind {
        Unreachable, // no connection, or it broke, or no answer in time
        Login,       // the server refused the login
        Statement,   // the server answered a statement with an error
    };
    // key: what the failure is about (code, table, constraint), never a value.
    ServerError(const QString& message, Kind kind, const QByteArray& sqlstate = {},
                const QString& key = {})
        : dao::Error(message), kind_(kind), sqlstate_(sqlstate), key_(key)
    {
    }
    Kind kind() const { return kind_; }
    // The five characters of the SQL standard's error code; empty when none came.
    const QByteArray& sqlstate() const { return sqlstate_; }
    // Whether trying again later can help: the server away or busy, not a
    // statement it refuses for what it says.
    bool isTransient() const;
    // Equal for two failures of one cause.
    QString cause() const { return key_.isEmpty() ? message() : key_; }

private:
    Kind kind_;
    QByteArray sqlstate_;
    QString key_;
};

// A result of one statement; the rows as text.
class Result
{
public:
    explicit Result(pg_result* r);
    ~Result();
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;
    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 number(int row, int column) const;
    // The value's bytes as the server sent them, valid while the result lives.
    const char* raw(int row, int column) const;
    int length(int row, int column) const;
    // Rows a command touched (INSERT, DELETE).
    qint64 affected() const;

private:
    pg_result* r_ = nullptr;
};

// One libpq connection to the server of a log. Connecting and every statement
// wait at most timeoutMs; the thread that uses it waits, no other.
class Connection
{
public:
    // Connects. what: how messages name the log ("„Labor.pglog“").
    // Throws ServerError.
    static std::unique_ptr<Connection> open(const QString& uri, const QString& what,
                                            int timeoutMs = 30000);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOk() const;
    pg_conn* handle() const { return conn_; }
    const QString& what() const { return what_; }

    // One statement with text parameters ($1, $2, ...; a null QByteArray is NULL).
    // Throws ServerError.
    Result exec(const QString& sql, const QList<QByteArray>& params = {});
    // Prepares once per connection under name, then runs it.
    Result execPrepared(const char* name, const QString& sql, const QList<QByteArray>& params);
    // An SQL identifier in double quotes, as the server's rules want it.
    QString ident(const QString& name) const;
    // A text as an SQL string literal.
    QString literal(const QString& text) const;

    // Drops the connection at once, as a cut cable would: later use fails.
    void drop();

private:
    Connection() = default;
    Result wait(const QString& doing);
    [[noreturn]] void failConnection(const QString& doing);

    pg_conn* conn_ = nullptr;
    QString what_;
    int timeoutMs_ = 30000;
    QList<QByteArray> prepared_;
};

} // namespace pg
