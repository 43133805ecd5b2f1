// SPDX-License-Identifier: GPL-3.0-or-later
// Store and forward: records go into the local spool while the server is
// away, told once, delivered in order and exactly once when it is back, also
// after Travik itself restarted, also when the delivery is cut between the
// server's commit and its acknowledgement. A full spool is said, never silent.
#include "board/mod8055.h"
#include "db/LogLayout.h"
#include "headless/HeadlessRecorder.h"
#include "main/EventListModel.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "support/PgLogs.h"
#include "support/PgServer.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kStart(QDate(2026, 12, 18), QTime(12, 0, 0));

QStringList lines(const EventListModel& m)
{
    QStringList out;
    for (int i = m.count() - 1; i >= 0; --i)
        out << m.line(i);
    return out;
}

// A window recording into Labor.pglog, both kinds, both channels.
struct Window : MainFixture
{
    explicit Window(const QDateTime& start = kStart) : MainFixture(start) {}

    void open()
    {
        window->serverWrites().options.retryMs = 50;
        connect();
        QVERIFY(window->selectDatabase("Labor.pglog"));
        const CommandResult r = window->loadSelectedDatabase();
        QVERIFY2(r.ok, qPrintable(r.message));
        window->chkAnalog[0]->setChecked(true);
        window->chkAnalog[1]->setChecked(true);
        QVERIFY(window->switchDigital(true));
        QVERIFY(window->switchAnalog(true));
        fake->mask = 1;
    }
    // seconds of virtual time: three records a second.
    void record(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            fake->analog1 = ++value;
            fake->analog2 = 1000 + value;
            scheduler.advance(1000);
        }
    }
    void settle()
    {
        QVERIFY(window->serverWrites().waitSettled(30000));
        window->showServerWrites();
    }
    void deliver()
    {
        QVERIFY(window->serverWrites().waitDelivered(60000));
        window->showServerWrites();
    }
    // The program ends, and starts again on the same data folder.
    void stopTravik() { window.reset(); }
    void startTravik()
    {
        window = std::make_unique<frmMain>(*platform, *board, fkt);
        sink.messages.clear();
        open();
    }
    int listed() const
    {
        return window->lsEventsDigModel->count() + window->lsEventsAnaModel->count();
    }
    QString spool() const { return dataFolder + "/.Labor.pglog.spool"; }
    int inSpool() const
    {
        const auto rows = logfiles::query(spool(), "SELECT count(*) FROM eintrag");
        return rows.isEmpty() ? -1 : rows[0][0].toInt();
    }
    int value = 0;
};

} // namespace

class tst_PgSpool : public QObject
{
    Q_OBJECT

    int schemas = 0;
    QString schema;

    // Every record the server holds, each once, in the order of its run's numbers.
    void checkOnceInOrder(int expected)
    {
        for (const char* table : {LogLayout::tabDigital, LogLayout::tabAnalog}) {
            const QString key =
                table == QString(LogLayout::tabDigital) ? "PS_Digital" : "PS_Analog";
            QCOMPARE(server.scalar(QString("SELECT count(*) FROM (SELECT \"Quelle\", \"LfdNr\", "
                                           "lag(\"LfdNr\") OVER (PARTITION BY \"Quelle\" ORDER BY "
                                           "\"%3\") AS before FROM %1.\"%2\") x WHERE before >= "
                                           "\"LfdNr\"")
                                       .arg(schema, table, key)),
                     QString("0"));
        }
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital) +
                     pglogs::count(server, schema, LogLayout::tabAnalog),
                 expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        PG_START_OR_SKIP(server);
    }
    void init()
    {
        if (!server.isRunning())
            QVERIFY2(server.restart(), qPrintable(server.whyNot()));
        schema = QStringLiteral("spool%1").arg(++schemas);
    }

    void serverAwayAndBack()
    {
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        w.open();
        w.record(3);
        w.settle();
        const int before = w.listed();
        QCOMPARE(before, 9);
        QVERIFY(w.sink.messages.isEmpty());

        QVERIFY(server.stop());
        w.record(5);
        w.settle();
        // Every record listed: it is durable in the spool.
        QCOMPARE(w.listed(), before + 15);
        QCOMPARE(w.inSpool(), 15);
        QCOMPARE(w.sink.messages.size(), 1);
        // N: what the spool held when it was said (the tick is quicker than the writer).
        static const QRegularExpression away(
            "^Server nicht erreichbar – (1 Eintrag|[0-9]+ Einträge) zwischengespeichert\n");
        QVERIFY2(away.match(w.sink.messages[0]).hasMatch(), qPrintable(w.sink.messages[0]));
        QVERIFY2(w.sink.messages[0].contains("Labor.pglog"), qPrintable(w.sink.messages[0]));
        QCOMPARE(w.window->lblStatusDB[0]->text(),
                 QString("Server nicht erreichbar – 15 Einträge zwischengespeichert"));
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital), 0); // nothing answers

        QVERIFY(server.restart());
        w.deliver();
        QCOMPARE(w.sink.messages.size(), 2);
        QCOMPARE(w.sink.messages[1],
                 QString("Server wieder erreichbar – 15 zwischengespeicherte Einträge übertragen"));
        QCOMPARE(w.window->lblStatusDB[0]->text(), QString("Labor.pglog geladen"));
        QCOMPARE(w.inSpool(), 0);
        checkOnceInOrder(before + 15);
        // And on as before: straight to the server, no more messages.
        w.record(2);
        w.settle();
        QCOMPARE(w.inSpool(), 0);
        checkOnceInOrder(before + 21);
        QCOMPARE(w.sink.messages.size(), 2);
        // The lines are the server's records, in order.
        QStringList digital = lines(*w.window->lsEventsDigModel);
        QCOMPARE(digital.size(), pglogs::count(server, schema, LogLayout::tabDigital));
    }

    void travikRestartedWhileSpooled()
    {
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        w.open();
        w.record(2);
        w.settle();
        QVERIFY(server.stop());
        w.record(4);
        w.settle();
        QCOMPARE(w.inSpool(), 12);
        const int listed = w.listed();
        // The program ends while the server is away, and starts again once it is back.
        w.stopTravik();
        QCOMPARE(w.inSpool(), 12);
        QVERIFY(server.restart());
        w.startTravik();
        w.deliver();
        QCOMPARE(w.inSpool(), 0);
        QVERIFY2(w.sink.messages.contains(
                     "Server wieder erreichbar – 12 zwischengespeicherte Einträge übertragen"),
                 qPrintable(w.sink.messages.join(" / ")));
        checkOnceInOrder(listed);
        // The series continued from what was in the spool: one more than the first run's.
        QCOMPARE(
            server.scalar(QString("SELECT max(\"Messreihe\") FROM %1.\"tab_Digital\"").arg(schema)),
            QString("2"));
        w.record(1);
        w.settle();
        QCOMPARE(
            server.scalar(QString("SELECT max(\"Messreihe\") FROM %1.\"tab_Digital\"").arg(schema)),
            QString("3"));
    }

    // A server that hangs (as behind a cut network): the write waits no
    // longer than the timeout, then the records go to the spool.
    void serverHangs()
    {
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        w.window->serverWrites().options.timeoutMs = 1000;
        w.open();
        w.record(1);
        w.settle();
        QVERIFY(server.pause());
        w.record(2);
        const bool settled = w.window->serverWrites().waitSettled(60000);
        QVERIFY(server.resume());
        QVERIFY(settled);
        w.window->showServerWrites();
        QCOMPARE(w.listed(), 9);
        QVERIFY(w.inSpool() > 0);
        QVERIFY2(w.sink.messages.size() == 1 &&
                     w.sink.messages[0].contains("nicht innerhalb von 1 s"),
                 qPrintable(w.sink.messages.join(" / ")));
        w.deliver();
        QCOMPARE(w.inSpool(), 0);
        checkOnceInOrder(9);
    }

    // A logger that starts while the server is away records all the same when
    // it loaded the log before: names and series from that load and what was
    // stored since, the records into the spool.
    void loadWhileServerAway()
    {
        Window w;
        const QStringList names{"T1", "T2", "Tür", "D2", "D3", "D4", "D5"};
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema, names), QString());
        {
            // Never loaded here: nothing to go by.
            QVERIFY(server.stop());
            QVERIFY(w.window->selectDatabase("Labor.pglog"));
            const CommandResult r = w.window->loadSelectedDatabase();
            QVERIFY(!r.ok);
            QVERIFY2(r.message.contains("nicht erreichbar"), qPrintable(r.message));
            QVERIFY(!QFileInfo::exists(w.spool()));
            QVERIFY(server.restart());
        }
        w.open();
        w.record(2);
        QVERIFY(w.window->switchDigital(false));
        QVERIFY(w.window->switchDigital(true)); // series 3 after 2, stored on the server
        w.record(2);
        w.settle();
        const int listed = w.listed();
        QCOMPARE(listed, 12);
        w.stopTravik();
        QVERIFY(server.stop());
        w.startTravik();
        QCOMPARE(w.window->lblStatusDB[0]->text(), QString("Labor.pglog geladen"));
        QCOMPARE(w.window->txtFkt[2]->text(), QString("Tür"));
        // Series 2 and 3 are on the server; switched on again by open(): 4.
        QCOMPARE(int(w.window->iMessreiheDig()), 4);
        QVERIFY2(!w.sink.messages.isEmpty() &&
                     w.sink.messages[0].contains("Namen und Messreihen stammen vom letzten Laden"),
                 qPrintable(w.sink.messages.join(" / ")));
        w.record(2);
        w.settle();
        QCOMPARE(w.inSpool(), 6);
        QVERIFY(server.restart());
        w.deliver();
        checkOnceInOrder(listed + 6);
        QCOMPARE(server.scalar(QString("SELECT string_agg(DISTINCT \"Messreihe\"::text, ',') FROM "
                                       "%1.\"tab_Digital\"")
                                   .arg(schema)),
                 QString("2,3,4"));
    }

    // The connection goes after the server committed and before the answer
    // was taken: what is sent again is stored once.
    void cutBetweenCommitAndAcknowledgement_data()
    {
        QTest::addColumn<int>("point");
        QTest::newRow("writing straight") << int(pg::ServerLog::FaultPoint::AfterDirectCommit);
        QTest::newRow("delivering the spool") << int(pg::ServerLog::FaultPoint::AfterSpoolCommit);
    }
    void cutBetweenCommitAndAcknowledgement()
    {
        QFETCH(int, point);
        const auto at = pg::ServerLog::FaultPoint(point);
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        w.open();
        pg::ServerLog* writer = w.window->serverWrites().writerOf(w.dataFolder + "/Labor.pglog");
        QVERIFY(writer);
        std::atomic<int> cuts{0};
        writer->setFault([&](pg::ServerLog::FaultPoint p) { return p == at && cuts++ < 3; });
        if (at == pg::ServerLog::FaultPoint::AfterSpoolCommit) {
            QVERIFY(server.stop());
            w.record(3);
            w.settle();
            QCOMPARE(w.inSpool(), 9);
            QVERIFY(server.restart());
            w.deliver(); // sent three times over, the last time acknowledged
        } else {
            for (int i = 0; i < 3; ++i) { // each cut sends its record to the spool and on
                w.record(1);
                w.deliver();
            }
        }
        QVERIFY(cuts >= 3); // the seam was passed: the test tested something
        QCOMPARE(w.listed(), 9);
        QCOMPARE(w.inSpool(), 0);
        checkOnceInOrder(9);
        QCOMPARE(
            server.scalar(
                QString("SELECT count(DISTINCT \"LfdNr\") FROM %1.\"tab_Analog\"").arg(schema)),
            QString("6"));
    }

    void fullSpoolIsSaid()
    {
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        // A small limit: the empty spool takes about 20 KiB of it.
        QFile f(w.dataFolder + "/Labor.pglog");
        QVERIFY(f.open(QIODevice::Append));
        f.write("spool_limit = 32KiB\n");
        f.close();
        w.open();
        QVERIFY(server.stop());
        w.record(60);
        w.settle();
        const int listed = w.listed();
        QVERIFY2(listed > 0 && listed < 180, qPrintable(QString::number(listed)));
        QCOMPARE(w.inSpool(), listed);
        // Away once, full once per recorder (as a full disk is for a file).
        QStringList full;
        for (const QString& m : w.sink.messages)
            if (m.contains("ist voll"))
                full << m;
        QCOMPARE(full.size(), 2);
        for (const QString& m : full)
            QVERIFY2(m.contains("Zwischenspeicher von „Labor.pglog“ ist voll (32 KiB)"),
                     qPrintable(m));
        QCOMPARE(w.sink.messages.size(), 3);
        QVERIFY(QFileInfo(w.spool()).size() <= 64 * 1024);

        QVERIFY(server.restart());
        w.deliver();
        checkOnceInOrder(listed);
        // Room again: recording goes on, the full spool was no lasting state.
        w.record(2);
        w.settle();
        checkOnceInOrder(listed + 6);
        QCOMPARE(w.listed(), listed + 6);
    }

    // Back, but no log any more (a trigger came meanwhile): the spool keeps its
    // records, said once, and delivers them when the schema is mended.
    void spoolKeptWhileTheSchemaIsRefused()
    {
        Window w;
        QCOMPARE(pglogs::make(server, w.dataFolder, "Labor.pglog", schema), QString());
        w.open();
        w.record(1);
        w.settle();
        QVERIFY(server.exec(QString("CREATE FUNCTION %1.f() RETURNS trigger LANGUAGE plpgsql AS "
                                    "$$BEGIN RETURN NEW; END$$; CREATE TRIGGER t BEFORE INSERT ON "
                                    "%1.\"tab_Digital\" FOR EACH ROW EXECUTE FUNCTION %1.f()")
                                .arg(schema)));
        QVERIFY(server.stop());
        w.record(2);
        w.settle();
        QCOMPARE(w.inSpool(), 6);
        QVERIFY(server.restart());
        // Retried again and again meanwhile; said once.
        for (int i = 0; i < 10; ++i) {
            w.window->serverWrites().waitForNews(200);
            w.window->showServerWrites();
        }
        QStringList kept;
        for (const QString& m : w.sink.messages)
            if (m.contains("bleiben im Zwischenspeicher"))
                kept << m;
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept[0].contains("Die 6 zwischengespeicherten Einträge für „Labor.pglog“") &&
                     kept[0].contains("Auslöser (Trigger) „t“"),
                 qPrintable(kept[0]));
        QCOMPARE(w.inSpool(), 6);
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital), 1);
        QVERIFY(server.exec(QString("DROP TRIGGER t ON %1.\"tab_Digital\"").arg(schema)));
        w.deliver();
        QCOMPARE(w.inSpool(), 0);
        checkOnceInOrder(9);
    }

    // The headless recorder says the same, once each, as log lines.
    void headlessSaysItOnce()
    {
        QTemporaryDir dir;
        QCOMPARE(pglogs::make(server, dir.path(), "Labor.pglog", schema), QString());
        VirtualScheduler scheduler(kStart);
        auto owned = std::make_unique<FakeBoard>();
        FakeBoard* board = owned.get();
        mod8055 m([&owned]() -> std::unique_ptr<board::BoardDriver> { return std::move(owned); });
        HeadlessConfig config;
        config.dbPath = dir.filePath("Labor.pglog");
        QStringList out;
        HeadlessRecorder rec(scheduler, scheduler, m, config, [&](const QString& l) { out << l; });
        rec.serverWrites().options.retryMs = 50;
        QVERIFY(!rec.start());
        board->mask = 1;
        scheduler.advance(2000);
        QVERIFY(server.stop());
        for (int i = 0; i < 5; ++i) {
            scheduler.advance(1000);
            QVERIFY(rec.serverWrites().waitSettled(30000));
            rec.drainServer();
        }
        QVERIFY(server.restart());
        QVERIFY(rec.serverWrites().waitDelivered(60000));
        rec.drainServer();
        rec.stop();
        const QStringList warnings = out.filter(" WARN ");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(" WARN Server nicht erreichbar – ") &&
                     warnings[0].contains("Labor.pglog"),
                 qPrintable(warnings[0]));
        QCOMPARE(out.filter(" INFO Server wieder erreichbar – ").size(), 1);
        checkOnceInOrder(int(rec.digitalWritten() + rec.analogWritten()));
        QVERIFY(rec.digitalWritten() >= 6);
    }

private:
    PgServer server;
};

QTEST_MAIN(tst_PgSpool)
#include "tst_pgspool.moc"
