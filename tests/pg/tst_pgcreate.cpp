// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool pg-create against a real server: the schema, its tables and
// their rules, the .pglog file, the views over all logs, and what it refuses.
#include "support/PgServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    // Stays -1 when the program did not start or finish, which matches none of the exit codes the
    // tests expect.
    int code = -1;
    QString out;
    QString err;
};

// Runs the program named by TRAVIK_TOOL to its end and returns its exit code and both outputs,
// read as UTF-8 because the expected messages contain umlauts and German quotation marks. A test
// passes its own env to control where the password is looked for.
Run tool(const QStringList& args,
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("TRAVIK_TOOL"), args);
    Run r;
    // Also false when the program could not be started. On a timeout the QProcess destructor ends
    // the program, so it does not run on into the next test.
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// The tests share one server and one folder and build on each other in the order of their
// declaration. The first makes bank1 and Labor.pglog; the field rules put rows into bank1; the
// views test reads those rows next to a second log; the refusals need bank1 and Labor.pglog to be
// taken already. A test moved, or run alone, may lack what it builds on.
class tst_PgCreate : public QObject
{
    Q_OBJECT

    QString folder() const { return dir.filePath("Datenbanken"); }

    // Makes a log over the local socket, with the file going to the shared folder. What extra
    // holds comes last on the command line, so a list such as the seven names after --names is not
    // followed by another option.
    Run create(const QString& schema, const QString& name, const QStringList& extra = {})
    {
        return tool(QStringList{"pg-create", server.socketUri("travik"), schema, "--name", name,
                                "--folder", folder()} +
                    extra);
    }

    // Asks the server's catalogue rather than the tool, so a schema left behind by a failed run is
    // found too. The count comes back as text, hence the comparison with "1".
    bool schemaExists(const QString& schema)
    {
        return server.scalar(
                   QString("SELECT count(*) FROM pg_namespace WHERE nspname = '%1'").arg(schema)) ==
               "1";
    }

private Q_SLOTS:
    void initTestCase()
    {
        PG_START_OR_SKIP(server);
        // A folder below the temporary one: the password files of later tests lie beside it and do
        // not show up when its files are listed.
        QVERIFY(QDir().mkpath(folder()));
    }

    void makesTheLogAndItsFile()
    {
        // "Tür" is among the names so that a character outside ASCII makes the whole way from the
        // command line to the table.
        const Run r = create(
            "bank1", "Labor",
            {"--names", "Temperatur", "Druck", "Tür", "Fenster", "Licht", "Taster", "Alarm"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("Labor.pglog"));
        QFile f(folder() + "/Labor.pglog");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The line end is part of the comparison, so an address with anything appended to it does
        // not pass.
        QVERIFY2(text.contains("uri = " + server.socketUri("travik") + "\n"), qPrintable(text));
        QVERIFY(text.contains("schema = bank1\n"));

        // The fields of a file's tables, in order, with the two of exactly-once.
        const QList<QStringList> cols = server.query(
            "SELECT table_name, column_name, data_type, coalesce(character_maximum_length::text, "
            "''), "
            "is_identity, identity_generation, is_nullable FROM information_schema.columns "
            "WHERE table_schema = 'bank1' ORDER BY table_name, ordinal_position");
        // Each column becomes one line of seven parts, so that a difference is readable in the
        // failure message. An empty part means no value: "tab_Analog|Wert|smallint||NO||YES" has
        // no length and no identity.
        QStringList got;
        for (const QStringList& c : cols)
            got << c.join('|');
        // Ordered by table and then by position, as the query sorts them. A column added, dropped,
        // moved or changed in type breaks the comparison, so a change of the layout has to be made
        // here as well.
        const QStringList want{
            "tab_Analog|PS_Analog|bigint||YES|ALWAYS|NO",
            "tab_Analog|Ereignis|character varying|30|NO||YES",
            "tab_Analog|Wert|smallint||NO||YES",
            "tab_Analog|Zeit|timestamp with time zone||NO||YES",
            "tab_Analog|Messreihe|smallint||NO||YES",
            "tab_Analog|Quelle|uuid||NO||NO",
            "tab_Analog|LfdNr|bigint||NO||NO",
            "tab_Digital|PS_Digital|bigint||YES|ALWAYS|NO",
            "tab_Digital|Ereignis|character varying|30|NO||YES",
            "tab_Digital|Zeit|timestamp with time zone||NO||YES",
            "tab_Digital|Messreihe|smallint||NO||YES",
            "tab_Digital|Quelle|uuid||NO||NO",
            "tab_Digital|LfdNr|bigint||NO||NO",
            "tab_Namen|PS_Namen|bigint||YES|ALWAYS|NO",
            "tab_Namen|Namen|character varying|30|NO||YES",
        };
        QCOMPARE(got, want);
        // Counted separately because string_agg leaves out NULL: a further row without a name
        // would not show in the joined text below.
        QCOMPARE(
            server.query("SELECT \"Namen\" FROM bank1.\"tab_Namen\" ORDER BY \"PS_Namen\"").size(),
            7);
        QCOMPARE(server.scalar("SELECT string_agg(\"Namen\", ',' ORDER BY \"PS_Namen\") FROM "
                               "bank1.\"tab_Namen\""),
                 QString("Temperatur,Druck,Tür,Fenster,Licht,Taster,Alarm"));
    }

    // What a file's fields refuse, the server's refuse too.
    void rulesOfTheFields_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<bool>("accepted");
        // The key PS_Analog is left out, as the server numbers it itself. The rows append only
        // their values to this text.
        const QString a = "INSERT INTO bank1.\"tab_Analog\" (\"Ereignis\", \"Wert\", \"Zeit\", "
                          "\"Messreihe\", \"Quelle\", \"LfdNr\") VALUES ";
        // One run for all rows. Each row that tests another rule has its own LfdNr, so its refusal
        // cannot come from a pair already used.
        const QString u = "'00000000-0000-0000-0000-000000000001'";
        QTest::newRow("a record") << a + "('A1', 5, '2026-03-01 10:00:00+01', 1, " + u + ", 1)"
                                  << true;
        // The letter takes two bytes in UTF-8, so this is 60 bytes: the limit of 30 has to count
        // characters, not bytes.
        QTest::newRow("30 characters")
            << a + "(repeat('ä', 30), 5, now(), 1, " + u + ", 2)" << true;
        QTest::newRow("31 characters")
            << a + "(repeat('ä', 31), 5, now(), 1, " + u + ", 3)" << false;
        // One more than 32767, the largest smallint.
        QTest::newRow("value beyond 16 bits")
            << a + "('A1', 32768, now(), 1, " + u + ", 4)" << false;
        // One less than -32768, the smallest smallint.
        QTest::newRow("series beyond 16 bits")
            << a + "('A1', 1, now(), -32769, " + u + ", 5)" << false;
        // The second of January, not the first, so that the moment lies in year 10000 in every
        // time zone. The last day of year 99 below likewise stays in its year.
        QTest::newRow("year 10000")
            << a + "('A1', 1, '10000-01-02 00:00:00+00', 1, " + u + ", 6)" << false;
        QTest::newRow("year 99") << a + "('A1', 1, '0099-12-31 00:00:00+00', 1, " + u + ", 7)"
                                 << false;
        // Repeats the run and number of the row "a record", which must have gone in before.
        // Without that row the insert would be a first one and be accepted.
        QTest::newRow("the same run and number twice")
            << a + "('A1', 5, now(), 1, " + u + ", 1)" << false;
        QTest::newRow("no run") << a + "('A1', 5, now(), 1, NULL, 8)" << false;
        // The key is GENERATED ALWAYS, and PostgreSQL refuses a value given for such a column
        // unless the statement says OVERRIDING SYSTEM VALUE.
        QTest::newRow("a key of its own")
            << "INSERT INTO bank1.\"tab_Analog\" (\"PS_Analog\", \"Ereignis\", \"Quelle\", "
               "\"LfdNr\") VALUES (99, 'A1', " +
                   u + ", 9)"
            << false;
    }
    // Fails in both directions, on a good row refused and on a bad one accepted. The two good rows
    // stay in bank1, where the views test finds them.
    void rulesOfTheFields()
    {
        QFETCH(QString, insert);
        QFETCH(bool, accepted);
        QString error;
        const bool ok = server.exec(insert, &error);
        QVERIFY2(ok == accepted, qPrintable(error));
    }

    // Makes a second log, so that the views have to join two schemas and name the right one for
    // each row.
    void viewsOverEveryLog()
    {
        QVERIFY(create("bank2", "Werkstatt").code == 0);
        // Only the digital table of bank2 gets a row. Each view then has rows of just one log:
        // bank1 in the analog one, bank2 in the digital one.
        QVERIFY(server.exec("INSERT INTO bank2.\"tab_Digital\" (\"Ereignis\", \"Zeit\", "
                            "\"Messreihe\", \"Quelle\", \"LfdNr\") VALUES ('Tür', now(), 3, "
                            "gen_random_uuid(), 1)"));
        // DISTINCT because bank1 holds two analog rows by now, which would otherwise give
        // "bank1,bank1".
        QCOMPARE(
            server.scalar("SELECT string_agg(DISTINCT \"Logger\", ',') FROM travik.alle_analog"),
            QString("bank1"));
        // The view has a single row here, so no order is needed to know which one comes back.
        QCOMPARE(server.scalar("SELECT \"Logger\" || ':' || \"Ereignis\" || ':' || \"Messreihe\" "
                               "FROM travik.alle_digital"),
                 QString("bank2:Tür:3"));
        QCOMPARE(server.scalar("SELECT string_agg(schema_name, ',' ORDER BY schema_name) FROM "
                               "travik.logs"),
                 QString("bank1,bank2"));
        // Only to read: nothing goes in through it.
        QString error;
        QVERIFY(!server.exec("INSERT INTO travik.alle_digital (\"Logger\", \"Ereignis\") VALUES "
                             "('bank2', 'x')",
                             &error));
        QCOMPARE(server.scalar("SELECT is_insertable_into FROM information_schema.views WHERE "
                               "table_schema = 'travik' AND table_name = 'alle_analog'"),
                 QString("NO"));
    }

    // The columns are the arguments after pg-create, a part of the expected message, the schema to
    // look for afterwards and the exit code. Code 2 is expected where arguments are missing, 1 for
    // the other refusals.
    void refuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("schema"); // must not be on the server afterwards
        QTest::addColumn<int>("code");
        const QString sock = server.socketUri("travik");
        // No schema to look for: bank1 was there before and has to stay.
        QTest::newRow("existing schema") << QStringList{sock, "bank1", "--name", "Neu"}
                                         << "gibt es auf dem Server bereits" << QString() << 1;
        // The schema name is free and only the file name is taken, so this shows that no schema is
        // left on the server when the file cannot be made.
        QTest::newRow("existing file")
            << QStringList{sock, "bank9", "--name", "Labor"} << "„Labor.pglog“ gibt es bereits"
            << "bank9" << 1;
        // The password goes in behind the user name. It is an unusual word so that the test can
        // search the error text for it.
        QTest::newRow("password in the URI")
            << QStringList{QString(server.tcpUri()).replace("travik@", "travik:Geheim99@"), "bank8",
                           "--name", "Pw"}
            << "enthält ein Passwort"
            << "bank8" << 1;
        QTest::newRow("login refused")
            << QStringList{server.tcpUri(), "bank7", "--name", "Tcp"} << "verlangt ein Passwort"
            << "bank7" << 1;
        QTest::newRow("bad schema name")
            << QStringList{sock, "Bank 6", "--name", "Leer"} << "ist ungültig" << QString() << 1;
        // Seven names, so their number is right and only the length of the first, one over 30, can
        // be the cause.
        QTest::newRow("a name too long")
            << QStringList{sock, "bank5", "--name", "Lang", "--names", QString(31, 'x'),
                           "b",  "c",     "d",      "e",    "f",       "g"}
            << "hat 31 Zeichen"
            << "bank5" << 1;
        QTest::newRow("six names") << QStringList{sock, "bank4", "--name", "Sechs", "--names", "a",
                                                  "b",  "c",     "d",      "e",     "f"}
                                   << "sieben Namen"
                                   << "bank4" << 2;
        QTest::newRow("no name") << QStringList{sock, "bank3"} << "--name"
                                 << "bank3" << 2;
    }
    // Every refusal must leave things as they were: the same files in the folder, no new schema,
    // and a message that names the cause without repeating the password.
    void refuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(QString, schema);
        QFETCH(int, code);
        // Hidden files are listed too, so a temporary file left behind under a dotted name is
        // noticed.
        const QStringList before = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Names a file that does not exist. Otherwise a password in the home folder of whoever
        // runs the tests could let the row "login refused" in.
        env.insert("PGPASSFILE", dir.filePath("keine-pgpass"));
        const Run r =
            tool(QStringList{"pg-create"} + args + QStringList{"--folder", folder()}, env);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.err.contains("Geheim99"), qPrintable(r.err));
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), before);
        if (!schema.isEmpty())
            QVERIFY(!schemaExists(schema));
    }

    // With the password in ~/.pgpass, over TCP.
    void passwordFromPgpass()
    {
        QFile pass(dir.filePath("pgpass"));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        // One line as libpq reads it: host, port, database, user, password. The first four have to
        // match the connection for the password to be used.
        pass.write(QString("127.0.0.1:%1:travik:travik:%2\n")
                       .arg(server.port())
                       .arg(PgServer::kPassword)
                       .toUtf8());
        // Closing writes out what is still buffered, before the tool reads the file.
        pass.close();
        // On Unix, libpq ignores a password file that group or others may access, and the login
        // would then fail for lack of a password.
        QFile::setPermissions(pass.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGPASSFILE", pass.fileName());
        const Run r = tool(
            {"pg-create", server.tcpUri(), "tcp_log", "--name", "Tcp", "--folder", folder()}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(schemaExists("tcp_log"));
        // The catalogue holds the owner as a number; the cast to regrole turns it into the role's
        // name.
        QCOMPARE(server.scalar("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = "
                               "'tcp_log'"),
                 QString("travik"));
    }

private:
    // Started once for all tests, so a schema made by one is still there for those after it.
    PgServer server;
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(tst_PgCreate)
#include "tst_pgcreate.moc"
