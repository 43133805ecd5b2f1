// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A real PostgreSQL 15 of its own for one test run: a fresh cluster in a
// temporary folder, listening on a Unix socket in that folder and on a free
// port of 127.0.0.1. As root the server runs as the user postgres. It is
// stopped (and its folder removed) when the object goes.
//
// The cluster holds a database "travik", a login role "travik" with the
// password kPassword (allowed over TCP with scram-sha-256), and trusts every
// local (socket) login.
class PgServer
{
public:
    static constexpr const char* kPassword = "geheim-42";

    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // initdb and the first start; false with whyNot() when the server cannot run here.
    bool start();
    const QString& whyNot() const { return why_; }
    // It started, but setting it up failed: a fault of the fixture, not of the machine.
    bool broken() const { return broken_; }

    // pg_ctl stop -m fast: the port and the socket close.
    bool stop();
    // pg_ctl start on the same cluster and port.
    bool restart();
    // SIGKILL to the postmaster and every process of the server at once, then
    // waits until all are gone: a crash, with whatever the kernel holds kept.
    bool kill();
    // SIGSTOP / SIGCONT to every process of the server: it hangs, as one
    // behind a cut network does, its port still open.
    bool pause();
    bool resume();
    bool isRunning() const;

    int port() const { return port_; }
    QString socketDir() const;
    QString folder() const { return dir_ ? dir_->path() : QString(); }

    // A libpq URI over the socket, or over TCP to 127.0.0.1 (no password in it).
    QString socketUri(const QString& user = QStringLiteral("postgres"),
                      const QString& db = QStringLiteral("travik")) const;
    QString tcpUri(const QString& user = QStringLiteral("travik"),
                   const QString& db = QStringLiteral("travik")) const;

    // SQL as the superuser over the socket; each row's columns as text, NULL
    // as a null QString. On failure: empty, and *error says why.
    QList<QStringList> query(const QString& sql, QString* error = nullptr,
                             const QString& db = QStringLiteral("travik")) const;
    // True when every statement of sql ran.
    bool exec(const QString& sql, QString* error = nullptr,
              const QString& db = QStringLiteral("travik")) const;
    // The first column of the first row, or a null QString.
    QString scalar(const QString& sql, const QString& db = QStringLiteral("travik")) const;

    // The tail of the server's log, for a failure message.
    QString logTail(int lines = 20) const;

private:
    bool run(const QStringList& command, QString* output, int timeoutMs = 120000) const;
    bool pgCtl(const QStringList& args);
    QString bin(const QString& tool) const;
    QString dataDir() const;
    int postmasterPid() const;
    bool signalAll(int signal);

    std::unique_ptr<QTemporaryDir> dir_;
    QString why_;
    int port_ = 0;
    bool asPostgres_ = false;
    bool started_ = false;
    bool broken_ = false;
};

// Starts server or skips the test function with one line saying why.
#define PG_START_OR_SKIP(server)                                                                   \
    do {                                                                                           \
        if (!(server).isRunning() && !(server).start()) {                                          \
            if ((server).broken())                                                                 \
                QFAIL(qPrintable((server).whyNot()));                                              \
            QSKIP(qPrintable(QStringLiteral("kein PostgreSQL-Server für diesen Test: ") +          \
                             (server).whyNot()));                                                  \
        }                                                                                          \
    } while (false)
