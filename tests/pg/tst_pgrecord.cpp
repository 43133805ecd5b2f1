// SPDX-License-Identifier: GPL-3.0-or-later
// Recording into a log on a server, on virtual time: the same records and
// list lines as a file gets for the same inputs, written off the tick, each
// line only once the server acknowledged its commit.
#include "db/LogLayout.h"
#include "headless/HeadlessRecorder.h"
#include "main/EventListModel.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "support/PgLogs.h"
#include "support/PgServer.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <csignal>

namespace {

// Across the clock change: 02:59:45 summer time, then 02:00 again in winter time.
const QDateTime kStart =
    QDateTime(QDate(2026, 10, 25), QTime(0, 59, 45), QTimeZone::utc()).toLocalTime();

// Keeps the order of the model, so comparing two results checks the order of the lines as well as
// their text.
QStringList lines(const EventListModel& m)
{
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.line(i);
    return out;
}

// One script of inputs, the same for every log it drives.
void script(MainFixture& f)
{
    FakeBoard& b = *f.fake;
    f.window->chkAnalog[0]->setChecked(true);
    f.window->chkAnalog[1]->setChecked(true);
    QVERIFY(f.window->switchDigital(true));
    QVERIFY(f.window->switchAnalog(true));
    // 60 steps of 500 ms make 30 seconds of virtual time. With kStart 15 seconds before the clock
    // change, the first 30 steps fall before it and the rest into the repeated hour.
    for (int step = 0; step < 60; ++step) {
        // Three inputs with different rhythms: bit 0 is on for 3 of 7 steps, bit 2 for 4 of 11,
        // bit 4 from step 41 on. At step 7 both 7 % 7 < 3 and 7 % 11 > 6 hold, so the mask is 1 |
        // 4 = 5.
        b.mask = (step % 7 < 3 ? 1 : 0) | (step % 11 > 6 ? 4 : 0) | (step > 40 ? 16 : 0);
        // One channel rises from 0 to 236 while the other falls from 255 to 196, so both stay
        // within a byte and swapped channels would show in the records.
        b.analog1 = step * 4;
        b.analog2 = 255 - step;
        f.scheduler.advance(500);
        // Step 30 ends 15.5 seconds after the start, so the new series begin just after the clock
        // went back.
        if (step == 30) { // a new series of each
            QVERIFY(f.window->switchDigital(false));
            QVERIFY(f.window->switchDigital(true));
            QVERIFY(f.window->switchAnalog(false));
            QVERIFY(f.window->switchAnalog(true));
        }
    }
}

} // namespace

class tst_PgRecord : public QObject
{
    Q_OBJECT

    int schemas = 0;
    // Gives rec1, rec2 and so on. The slots share one server, so a schema for each test keeps its
    // row counts apart from the others.
    QString nextSchema() { return QStringLiteral("rec%1").arg(++schemas); }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any window is built, so that the texts compared here do not follow the locale
        // of the machine.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        PG_START_OR_SKIP(server);
    }

    void sameRecordsAsAFile()
    {
        // The file log is the reference. Both fixtures start at the same virtual time and run the
        // same script, so any difference comes from the kind of log.
        MainFixture file(kStart);
        logfiles::makeLogDatabase(file.dataFolder + "/log");
        file.connect();
        QVERIFY(file.window->selectDatabase("log"));
        QVERIFY(file.window->loadSelectedDatabase());
        script(file);

        MainFixture srv(kStart);
        const QString schema = nextSchema();
        QCOMPARE(pglogs::make(server, srv.dataFolder, "Labor.pglog", schema), QString());
        srv.connect();
        QVERIFY(srv.window->selectDatabase("Labor.pglog"));
        QVERIFY(srv.window->loadSelectedDatabase());
        script(srv);
        // The writes run beside the virtual clock, so the tables may only be read once they have
        // settled. The call after it brings the results into the list models, which are compared
        // further down.
        QVERIFY(srv.window->serverWrites().waitSettled(30000));
        srv.window->showServerWrites();

        const QStringList fileDigital = logfiles::digitalRecords(file.dataFolder + "/log");
        const QStringList fileAnalog = logfiles::analogRecords(file.dataFolder + "/log");
        // Two empty lists would compare equal as well; these lower bounds make sure the script
        // really recorded something.
        QVERIFY(fileDigital.size() > 10);
        QVERIFY(fileAnalog.size() > 20);
        QCOMPARE(pglogs::digital(server, schema), fileDigital);
        QCOMPARE(pglogs::analog(server, schema), fileAnalog);
        QCOMPARE(lines(*srv.window->lsEventsDigModel), lines(*file.window->lsEventsDigModel));
        QCOMPARE(lines(*srv.window->lsEventsAnaModel), lines(*file.window->lsEventsAnaModel));
        QVERIFY(srv.sink.messages.isEmpty());
        // The instants, not only the wall clock: the hour that repeats is told apart.
        QCOMPARE(
            server
                .scalar(
                    QString("SELECT count(DISTINCT \"Zeit\") FROM %1.\"tab_Analog\"").arg(schema))
                .toInt(),
            fileAnalog.size() / 2);
        // One run, its records numbered in the order they were handed over.
        QCOMPARE(server.scalar(QString("SELECT count(DISTINCT \"Quelle\") FROM (SELECT \"Quelle\" "
                                       "FROM %1.\"tab_Analog\" UNION ALL SELECT \"Quelle\" FROM "
                                       "%1.\"tab_Digital\") q")
                                   .arg(schema)),
                 QString("1"));
        // Both tables draw from one sequence that starts at 1 and has no gaps, so its highest
        // number is the total of the records. If each table counted by itself, the maximum would
        // only be the larger of the two counts.
        QCOMPARE(server
                     .scalar(QString("SELECT max(\"LfdNr\") FROM (SELECT \"LfdNr\" FROM "
                                     "%1.\"tab_Analog\" UNION ALL SELECT \"LfdNr\" FROM "
                                     "%1.\"tab_Digital\") q")
                                 .arg(schema))
                     .toInt(),
                 fileDigital.size() + fileAnalog.size());
    }

    // The tick hands the record over; the line waits for the acknowledgement.
    void lineOnlyOnceStored()
    {
        MainFixture f(kStart);
        const QString schema = nextSchema();
        QCOMPARE(pglogs::make(server, f.dataFolder, "Labor.pglog", schema), QString());
        f.connect();
        QVERIFY(f.window->selectDatabase("Labor.pglog"));
        QVERIFY(f.window->loadSelectedDatabase());
        QVERIFY(f.window->switchDigital(true));
        f.fake->mask = 1;
        f.scheduler.advance(50);
        // Holds however quick the writer is, since a line needs the window's event loop and that
        // has not run yet.
        QCOMPARE(f.window->lsEventsDigModel->count(), 0);
        QVERIFY(f.window->serverWrites().waitSettled(30000));
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital), 1);
        // The record is in the table by now, yet the line is still missing: waitSettled waits for
        // the writer without delivering its wake-up. QTRY_COMPARE below runs the event loop and
        // lets it in.
        QCOMPARE(f.window->lsEventsDigModel->count(), 0);
        // The writer's wake-up is delivered through the window's event loop.
        QTRY_COMPARE(f.window->lsEventsDigModel->count(), 1);
        QVERIFY(f.window->lsEventsDigModel->line(0).startsWith("Signal von Digital1 ("));
    }

    // A value a file's field refuses is refused at once, before the server sees it.
    void valueTheFieldRefuses()
    {
        MainFixture f(kStart);
        const QString schema = nextSchema();
        QCOMPARE(pglogs::make(server, f.dataFolder, "Labor.pglog", schema), QString());
        f.connect();
        QVERIFY(f.window->selectDatabase("Labor.pglog"));
        QVERIFY(f.window->loadSelectedDatabase());
        f.window->chkAnalog[0]->setChecked(true);
        QVERIFY(f.window->switchAnalog(true));
        // A signed 16-bit field ends at 32767, so 40000 does not fit although it would as an
        // unsigned value.
        f.fake->analog1 = 40000; // beyond the 16 bits of Wert
        for (int i = 0; i < 3; ++i)
            f.scheduler.advance(1000);
        // Three seconds of sampling bring the same refusal again, but it is told only once.
        QCOMPARE(f.sink.messages.size(), 1);
        QVERIFY2(f.sink.messages[0].contains("„Wert“") &&
                     f.sink.messages[0].contains("Labor.pglog"),
                 qPrintable(f.sink.messages[0]));
        // Settled first, so that the zero below cannot come from a record still on its way.
        QVERIFY(f.window->serverWrites().waitSettled(30000));
        f.window->showServerWrites();
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabAnalog), 0);
        QCOMPARE(f.window->lsEventsAnaModel->count(), 0);
    }

    // A .pglog selected and recorded into without loading: proven by the
    // writer, and refused there once when it is no log.
    void notALogSelectedWithoutLoading()
    {
        MainFixture f(kStart);
        const QString schema = nextSchema();
        // The schema exists but is empty: login and schema lookup succeed, and only the check for
        // a log can refuse it.
        QVERIFY(server.exec(QString("CREATE SCHEMA %1").arg(schema)));
        QVERIFY(pglogs::writeFile(
            f.dataFolder + "/Falsch.pglog",
            QString("uri = %1\nschema = %2\n").arg(server.socketUri("travik"), schema).toUtf8()));
        f.connect();
        QVERIFY(f.window->selectDatabase("Falsch.pglog"));
        QVERIFY(f.window->switchDigital(true));
        f.fake->mask = 1;
        // Each round waits for the writer's verdict before the next second is sampled, so later
        // rounds meet a log that was already refused. Still only one message may come.
        for (int i = 0; i < 4; ++i) {
            f.scheduler.advance(1000);
            QVERIFY(f.window->serverWrites().waitSettled(30000));
            f.window->showServerWrites();
        }
        QCOMPARE(f.sink.messages.size(), 1);
        QVERIFY2(f.sink.messages[0].contains("keine Log-Datenbank"),
                 qPrintable(f.sink.messages[0]));
        QCOMPARE(f.window->lsEventsDigModel->count(), 0);
        // The writer must not have created the missing tables in a schema that is no log.
        QCOMPARE(server.scalar(
                     QString("SELECT count(*) FROM pg_tables WHERE schemaname = '%1'").arg(schema)),
                 QString("0"));
    }

    void headless()
    {
        PgServer& s = server;
        const QString schema = nextSchema();
        QTemporaryDir dir;
        QCOMPARE(pglogs::make(s, dir.path(), "Labor.pglog", schema), QString());
        VirtualScheduler scheduler(kStart);
        auto fake = std::make_unique<FakeBoard>();
        // Taken before the factory below moves the board into m. The test steers the inputs
        // through this pointer but does not own the board.
        FakeBoard* board = fake.get();
        mod8055 m([&fake]() -> std::unique_ptr<board::BoardDriver> { return std::move(fake); });
        HeadlessConfig config;
        config.dbPath = dir.filePath("Labor.pglog");
        QStringList out;
        HeadlessRecorder rec(scheduler, scheduler, m, config, [&](const QString& l) { out << l; });
        // start() returns a text only when it refuses; an empty optional means it is recording.
        const auto refused = rec.start();
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        board->mask = 2;
        board->analog1 = 17;
        board->analog2 = 99;
        scheduler.advance(5000);
        // There is no waitSettled here: the counts below match the tables only if stop() itself
        // sees the pending records stored.
        rec.stop();
        QCOMPARE(pglogs::count(s, schema, LogLayout::tabDigital), int(rec.digitalWritten()));
        QCOMPARE(pglogs::count(s, schema, LogLayout::tabAnalog), int(rec.analogWritten()));
        QVERIFY(rec.digitalWritten() >= 4);
        QVERIFY(rec.analogWritten() >= 8);
        QVERIFY2(
            out.last().contains(QString("Ende: %1 digitale und %2 analoge Einträge geschrieben")
                                    .arg(rec.digitalWritten())
                                    .arg(rec.analogWritten())),
            qPrintable(out.join('\n')));
        // Mask 2 sets bit 1 alone, which is the second input, so no other event name may appear.
        QCOMPARE(server.scalar(QString("SELECT string_agg(DISTINCT \"Ereignis\", ',') FROM "
                                       "%1.\"tab_Digital\"")
                                   .arg(schema)),
                 QString("Digital2"));
    }

    // The program itself, as a service runs it: --record NAME.pglog in the
    // data folder beside it; SIGTERM ends it with every counted record stored.
    void headlessProcess()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("travik-headless");
        // The program looks for its data folder beside itself, so it is copied next to a folder
        // made for this test. TRAVIK_HEADLESS must hold the path of the built program, otherwise
        // the copy fails and the test ends here.
        QVERIFY(QFile::copy(qEnvironmentVariable("TRAVIK_HEADLESS"), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(dir.filePath("Datenbanken")));
        const QString schema = nextSchema();
        QCOMPARE(pglogs::make(server, dir.filePath("Datenbanken"), "Labor.pglog", schema),
                 QString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these the program cannot lean on the display or the Qt platform of the test run.
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(program, {"--demo", "--record", "Labor.pglog"});
        QVERIFY(p.waitForStarted());
        // Waits for progress, times nothing.
        QString err;
        // At most 300 rounds of 100 ms, so about 30 seconds plus the queries. waitForFinished sets
        // the pace and also notices a program that ended too early, whose own output then explains
        // the failure.
        for (int i = 0; i < 300 && pglogs::count(server, schema, LogLayout::tabAnalog) < 4; ++i) {
            const bool ended = p.waitForFinished(100);
            err += QString::fromUtf8(p.readAllStandardError());
            QVERIFY2(!ended, qPrintable(err));
        }
        // The loop also ends when its rounds are used up, so the count is checked again.
        QVERIFY(pglogs::count(server, schema, LogLayout::tabAnalog) >= 4);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(30000));
        err += QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(err.contains("INFO Start: Datei " + dir.filePath("Datenbanken/Labor.pglog")),
                 qPrintable(err));
        static const QRegularExpression end("Ende: ([0-9]+) digitale und ([0-9]+) analoge");
        const QRegularExpressionMatch m = end.match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        // The numbers the program printed at its end must be those of the rows stored: it may
        // neither lose a counted record nor store one it did not count.
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabDigital), m.captured(1).toInt());
        QCOMPARE(pglogs::count(server, schema, LogLayout::tabAnalog), m.captured(2).toInt());
        QVERIFY(!err.contains("WARN"));
    }

private:
    PgServer server;
};

// The windows are widgets and need a QApplication, which the GUI-less main would not create.
QTEST_MAIN(tst_PgRecord)
#include "tst_pgrecord.moc"
