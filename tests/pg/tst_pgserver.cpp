// SPDX-License-Identifier: GPL-3.0-or-later
// The test server itself: a fault here would pass for one of the log's.
#include "support/PgServer.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <libpq-fe.h>

namespace {

// PQconnectdb's verdict on a URI: empty when the login went through.
QString login(const QString& uri)
{
    // libpq returns a connection object even when the login fails, so PQfinish is due in both
    // cases. The message belongs to that object and is copied before it is freed.
    PGconn* c = PQconnectdb(uri.toUtf8().constData());
    const QString why =
        PQstatus(c) == CONNECTION_OK ? QString() : QString::fromUtf8(PQerrorMessage(c));
    PQfinish(c);
    return why;
}

} // namespace

class tst_PgServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PG_START_OR_SKIP(server); }
    // Runs after each slot, also a failed one, so the password file of one test cannot let another
    // one log in.
    void cleanup() { qunsetenv("PGPASSFILE"); }

    void socketAndDatabase()
    {
        QCOMPARE(server.scalar("SELECT current_database()"), QString("travik"));
        // killKeepsCommittedData relies on this: a commit is answered only once it is on disk.
        QCOMPARE(server.scalar("SHOW synchronous_commit"), QString("on"));
        QCOMPARE(server.scalar("SHOW port"), QString::number(server.port()));
        QVERIFY(login(server.socketUri("travik")).isEmpty());
    }

    void tcpNeedsThePassword()
    {
        QVERIFY(!login(server.tcpUri()).isEmpty());
        QTemporaryFile pass;
        QVERIFY(pass.open());
        pass.write(QStringLiteral("127.0.0.1:%1:travik:travik:%2\n")
                       .arg(server.port())
                       .arg(PgServer::kPassword)
                       .toUtf8());
        pass.close();
        // On Unix libpq ignores a password file that group or others can read.
        QFile::setPermissions(pass.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(pass.fileName()));
        QCOMPARE(login(server.tcpUri()), QString());
    }

    void stopClosesThePortAndRestartKeepsTheData()
    {
        QVERIFY(server.exec("CREATE TABLE kept (n int); INSERT INTO kept VALUES (1)"));
        QVERIFY(server.stop());
        QVERIFY(!server.isRunning());
        // Neither the TCP port nor the socket may answer.
        QVERIFY(!login(server.tcpUri()).isEmpty());
        QVERIFY(!login(server.socketUri()).isEmpty());
        QVERIFY2(server.restart(), qPrintable(server.whyNot()));
        QCOMPARE(server.scalar("SELECT sum(n) FROM kept"), QString("1"));
    }

    void killKeepsCommittedData()
    {
        QVERIFY(server.exec("CREATE TABLE crash (n int)"));
        for (int round = 1; round <= 3; ++round) {
            // A backend of its own is open while the server dies.
            PGconn* c = PQconnectdb(server.socketUri().toUtf8().constData());
            QCOMPARE(PQstatus(c), CONNECTION_OK);
            // A single statement outside a transaction commits by itself, so the row is committed
            // before the kill.
            PQclear(PQexec(c, QStringLiteral("INSERT INTO crash VALUES (%1)").arg(round).toUtf8()));
            QVERIFY(server.kill());
            QVERIFY(!server.isRunning());
            // The old connection must be dead too, not served by a backend that outlived the
            // server.
            PGresult* r = PQexec(c, "SELECT 1");
            QVERIFY(PQresultStatus(r) != PGRES_TUPLES_OK);
            PQclear(r);
            PQfinish(c);
            QVERIFY2(server.restart(), qPrintable(server.whyNot()));
            // Rows of earlier rounds must survive as well: after the second kill the count is 2.
            QCOMPARE(server.scalar("SELECT count(*) FROM crash"), QString::number(round));
        }
    }

private:
    PgServer server;
};

QTEST_GUILESS_MAIN(tst_PgServer)
#include "tst_pgserver.moc"
