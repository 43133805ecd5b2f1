// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a log on a server in the main window: what loading a file does,
// and what it refuses without writing anything.
#include "db/LogLayout.h"
#include "support/MainFixture.h"
#include "support/PgLogs.h"
#include "support/PgServer.h"
#include "widgets/ClickableLabel.h"
#include "widgets/VbColor.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>

// Each test and each data row gets its own window, data folder and schema; only the server is
// shared. The first two tests load good logs. The last one prepares a faulty log for each kind,
// tries to load it and checks that window, folder and tables are unchanged.
class tst_PgLoad : public QObject
{
    Q_OBJECT

    int schemas = 0;
    // Counts up from load1, so that no test meets the tables or rows of another on the shared
    // server.
    QString nextSchema() { return QStringLiteral("load%1").arg(++schemas); }

private Q_SLOTS:
    void initTestCase()
    {
        // A password file named in the caller's environment could let the row "login refused" in.
        // It is removed before the first connection is made.
        qunsetenv("PGPASSFILE");
        PG_START_OR_SKIP(server);
    }

    void loadsLikeAFile()
    {
        MainFixture f;
        const QString schema = nextSchema();
        const QStringList names{"Temperatur", "Druck",  "Tür",  "Fenster",
                                "Licht",      "Taster", "Alarm"};
        // The names go in with the log, so that the window's fields can be compared with something
        // other than the defaults.
        QCOMPARE(pglogs::make(server, f.dataFolder, "Labor.pglog", schema, names), QString());
        // Records of earlier series: loading continues from the last one of each table.
        QVERIFY(server.exec(QString("INSERT INTO %1.\"tab_Digital\" (\"Ereignis\", \"Zeit\", "
                                    "\"Messreihe\", \"Quelle\", \"LfdNr\") VALUES "
                                    "('Tür', now(), 9, gen_random_uuid(), 1), "
                                    "('Tür', now(), 4, gen_random_uuid(), 1);"
                                    "INSERT INTO %1.\"tab_Analog\" (\"Ereignis\", \"Wert\", "
                                    "\"Zeit\", \"Messreihe\", \"Quelle\", \"LfdNr\") VALUES "
                                    "('Druck', 7, now(), 12, gen_random_uuid(), 1)")
                                .arg(schema)));
        frmMain& w = *f.window;
        // The file list shows it like any file.
        QVERIFY(w.selectDatabase("Labor.pglog"));
        // Called directly rather than through a click, since the result carries the message that
        // explains a failure.
        const CommandResult r = w.loadSelectedDatabase();
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(w.lblStatusDB[0]->text(), QString("Labor.pglog geladen"));
        QCOMPARE(w.lblLoadDB[0]->background(), vbcolor::Green);
        // The names must come in the order they were stored: the first goes to txtFkt[0], the
        // seventh to txtFkt[6].
        for (int k = 0; k < 7; ++k)
            QCOMPARE(w.txtFkt[size_t(k)]->text(), names[k]);
        // The digital rows went in with series 9 and then 4. The expected 4 shows that the row
        // stored last decides, not the highest number.
        QCOMPARE(int(w.iMessreiheDig()), 4);
        QCOMPARE(int(w.iMessreiheAna()), 12);
        QVERIFY(f.sink.messages.isEmpty());
    }

    // With no rows there is no last series to continue from, so both counters start at 1. No names
    // were given either, and the third field shows the default "Digital1".
    void emptyLogStartsAtOne()
    {
        MainFixture f;
        QCOMPARE(pglogs::make(server, f.dataFolder, "Leer.pglog", nextSchema()), QString());
        QVERIFY(f.window->selectDatabase("Leer.pglog"));
        QVERIFY(f.window->loadSelectedDatabase());
        QCOMPARE(int(f.window->iMessreiheDig()), 1);
        QCOMPARE(int(f.window->iMessreiheAna()), 1);
        QCOMPARE(f.window->txtFkt[2]->text(), QString("Digital1"));
    }

    // Each: a message naming the cause, nothing loaded, nothing written.
    void refused_data()
    {
        // The kind selects the preparation in refused(), so a new row needs a branch there with
        // the same word. The message is only a part of the expected text, chosen to name that one
        // cause.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("password in the file") << "password"
                                              << "enthält ein Passwort";
        // The parameter "gibtsnicht" in that address is unknown to libpq, which rejects the
        // address while parsing it, before any server is asked.
        QTest::newRow("URI that does not parse") << "badUri"
                                                 << "keine gültige PostgreSQL-URI";
        QTest::newRow("schema missing") << "noSchema"
                                        << "gibt es auf dem Server";
        // The schema exists and holds a table, just none of a log's, unlike the row before, where
        // the schema itself is missing.
        QTest::newRow("schema that is not a log") << "notALog"
                                                  << "die Tabelle „tab_Analog“ fehlt";
        QTest::newRow("login refused") << "login"
                                       << "verlangt ein Passwort";
        // From here on the rows begin with a proper log and alter one thing about it, so the
        // message has to name exactly that change.
        QTest::newRow("schema with a trigger") << "trigger"
                                               << "Auslöser (Trigger) „sneaky“";
        QTest::newRow("a rule") << "rule"
                                << "Regel (RULE) „umleiten“";
        QTest::newRow("another type") << "type"
                                      << "„Namen“ mit dem Typ text statt character varying(30)";
        QTest::newRow("without exactly-once") << "noUnique"
                                              << "Eindeutigkeit von Quelle und LfdNr";
        QTest::newRow("a unique index more") << "unique"
                                             << "eindeutige Index „nur_einmal“";
        QTest::newRow("a default value") << "default"
                                         << "eigenen Wert";
        QTest::newRow("a field more") << "extra"
                                      << "„Kommentar“, das nicht dazugehört";
        QTest::newRow("a view instead of a table") << "view"
                                                   << "keine gewöhnliche Tabelle";
        QTest::newRow("no right to write") << "readOnly"
                                           << "darf dieser Zugang nicht schreiben";
    }
    // Prepares the log for its kind, clicks on load and checks both sides: what the window says,
    // and that nothing was written to the folder or the server.
    void refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        MainFixture f;
        const QString schema = nextSchema();
        // The same path that pglogs::make uses for "Labor.pglog", so the branches that write the
        // file themselves and those that call make end with one file of the same name.
        const QString path = f.dataFolder + "/Labor.pglog";
        const QString s = schema;
        // arg() fills every %1 of the text with the schema, so one argument is enough for
        // statements that name it several times.
        auto sql = [&](const QString& text) {
            QVERIFY2(server.exec(text.arg(s)), qPrintable(text));
        };
        // The first five kinds write the .pglog file by hand, since it is the file, the login or
        // the schema that is wrong. The schema "x" in them is never created.
        if (kind == "password") {
            QVERIFY(pglogs::writeFile(
                path, QString("uri = %1\nschema = x\n")
                          .arg(server.tcpUri().replace("travik@", "travik:Geheim99@"))
                          .toUtf8()));
        } else if (kind == "badUri") {
            QVERIFY(pglogs::writeFile(path, "uri = postgresql://db/l?gibtsnicht=1\nschema = x\n"));
        } else if (kind == "noSchema") {
            QVERIFY(pglogs::writeFile(
                path,
                QString("uri = %1\nschema = fehlt\n").arg(server.socketUri("travik")).toUtf8()));
        } else if (kind == "notALog") {
            sql("CREATE SCHEMA %1; CREATE TABLE %1.daten (n int)");
            QVERIFY(pglogs::writeFile(path, QString("uri = %1\nschema = %2\n")
                                                .arg(server.socketUri("travik"), schema)
                                                .toUtf8()));
        } else if (kind == "login") {
            QVERIFY(pglogs::writeFile(
                path, QString("uri = %1\nschema = x\n").arg(server.tcpUri()).toUtf8()));
        } else {
            // For "readOnly" the log belongs to postgres: an owner may write to its own tables, so
            // travik must not be the owner if its rights are to be limited to reading.
            QCOMPARE(pglogs::make(server, f.dataFolder, "Labor.pglog", schema,
                                  LogLayout::defaultNames(),
                                  kind == "readOnly" ? "postgres" : "travik"),
                     QString());
            // The trigger returns NULL before the insert and the rule does nothing instead of it.
            // In both cases PostgreSQL reports success and stores no row, so a record would be
            // acknowledged and yet be missing. That is why such a log must be refused when
            // loading.
            if (kind == "trigger")
                sql("CREATE FUNCTION %1.f() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN "
                    "NULL; END$$; CREATE TRIGGER sneaky BEFORE INSERT ON %1.\"tab_Digital\" FOR "
                    "EACH ROW EXECUTE FUNCTION %1.f()");
            else if (kind == "rule")
                sql("CREATE RULE umleiten AS ON INSERT TO %1.\"tab_Analog\" DO INSTEAD NOTHING");
            else if (kind == "type")
                sql("ALTER TABLE %1.\"tab_Namen\" ALTER COLUMN \"Namen\" TYPE text");
            else if (kind == "noUnique")
                sql("ALTER TABLE %1.\"tab_Digital\" DROP CONSTRAINT "
                    "\"tab_Digital_Quelle_LfdNr_key\"");
            else if (kind == "unique")
                sql("CREATE UNIQUE INDEX nur_einmal ON %1.\"tab_Digital\" (\"Zeit\")");
            else if (kind == "default")
                sql("ALTER TABLE %1.\"tab_Analog\" ALTER COLUMN \"Wert\" SET DEFAULT 0");
            else if (kind == "extra")
                sql("ALTER TABLE %1.\"tab_Namen\" ADD COLUMN \"Kommentar\" text");
            else if (kind == "view")
                sql("ALTER TABLE %1.\"tab_Namen\" RENAME TO alt; CREATE VIEW %1.\"tab_Namen\" AS "
                    "SELECT * FROM %1.alt");
            else if (kind == "readOnly")
                sql("GRANT USAGE ON SCHEMA %1 TO travik; GRANT SELECT ON ALL TABLES IN SCHEMA %1 "
                    "TO travik");
            if (kind == "readOnly") // the file names the log's owner; travik only reads
                QVERIFY(pglogs::writeFile(path, QString("uri = %1\nschema = %2\n")
                                                    .arg(server.socketUri("travik"), schema)
                                                    .toUtf8()));
        }
        frmMain& w = *f.window;
        // Read before the attempt, so the check below does not depend on the wording of the label
        // in a fresh window.
        const QString statusBefore = w.lblStatusDB[0]->text();
        QVERIFY(w.selectDatabase("Labor.pglog"));
        // The click, not loadSelectedDatabase(), because the message shown to the user is checked
        // here; the test's sink collects it.
        w.lblLoadDB_Click(0);
        // Exactly one: a refusal must neither be silent nor be reported twice. The lines below
        // rely on it when they read messages[0].
        QCOMPARE(f.sink.messages.size(), 1);
        QVERIFY2(f.sink.messages[0].contains(message), qPrintable(f.sink.messages[0]));
        QVERIFY2(f.sink.messages[0].contains("Labor.pglog"), qPrintable(f.sink.messages[0]));
        // Matters for the row "password", whose address contains this word; the message may name
        // the file but not quote the password.
        QVERIFY(!f.sink.messages[0].contains("Geheim99"));
        QCOMPARE(w.lblLoadDB[0]->background(), vbcolor::Red);
        QCOMPARE(w.lblStatusDB[0]->text(), statusBefore);
        // The window is new and its name fields are empty, so a name here would mean that part of
        // the log had been taken over before the refusal.
        QCOMPARE(w.txtFkt[0]->text(), QString());
        // Nothing beside the .pglog file: no spool either.
        QCOMPARE(QDir(f.dataFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Labor.pglog"});
        // to_regclass gives NULL for a table that does not exist instead of raising an error. The
        // kinds without a log of their own are thus passed over, and the rows are counted only
        // where tab_Digital was made.
        if (server.scalar(
                QString("SELECT to_regclass('%1.\"tab_Digital\"') IS NOT NULL").arg(schema)) == "t")
            QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital), 0);
    }

private:
    PgServer server;
};

// Labels and text fields are widgets and need the application object that this macro provides.
QTEST_MAIN(tst_PgLoad)
#include "tst_pgload.moc"
