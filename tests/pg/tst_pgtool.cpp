// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool export, check and stats on a log on a server: the same output
// as for a file recorded from the same inputs.
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "platform/VirtualScheduler.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "support/PgLogs.h"
#include "support/PgServer.h"
#include "view/LogLoader.h"
#include "view/ViewerWindow.h"

#include <QCheckBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Across the clock change, as a real log has it.
const QDateTime kStart =
    QDateTime(QDate(2026, 10, 25), QTime(0, 59, 30), QTimeZone::utc()).toLocalTime();

// Feeds one fixture a fixed sequence of inputs. It is called for the server log and for the file
// log, so whatever is changed here reaches both, and their records stay comparable.
void script(MainFixture& f)
{
    f.connect();
    f.window->chkAnalog[0]->setChecked(true);
    QVERIFY(f.window->switchDigital(true));
    QVERIFY(f.window->switchAnalog(true));
    // 120 steps of 500 ms add 60 s of virtual time, enough to carry a recording begun 30 s before
    // 01:00 UTC past the clock change.
    for (int step = 0; step < 120; ++step) {
        // The first condition wins: step 45 divides by 9 but also by 5, so it gives 1. Step 9
        // gives 8 and step 2 gives 0, so the digital input keeps changing.
        f.fake->mask = step % 5 < 2 ? 1 : (step % 9 == 0 ? 8 : 0);
        // Wraps within 0 to 255: step 7 gives 259 % 256 = 3. As 37 is odd, no value comes twice in
        // the 120 steps.
        f.fake->analog1 = (step * 37) % 256;
        f.scheduler.advance(500);
        // Analog recording is stopped and resumed once while digital runs on. The export row that
        // asks for analog series 2 relies on this break.
        if (step == 60) {
            QVERIFY(f.window->switchAnalog(false));
            QVERIFY(f.window->switchAnalog(true));
        }
    }
}

// The code stays -1 unless the tool has finished, so a run that never came about matches neither
// the expected 0 nor the expected 1.
struct Run
{
    int code = -1;
    QString out, err;
};

// Runs the program named by the environment variable TRAVIK_TOOL as a separate process and
// collects its exit code and both output streams. It blocks for up to 60 s.
Run tool(const QStringList& args)
{
    QProcess p;
    p.start(qEnvironmentVariable("TRAVIK_TOOL"), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitCode();
    // Decoded as UTF-8, since the expected texts hold umlauts and German quotation marks.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Two fixtures record the same script, one into a server log and one into a file, and the tests
// compare what the tool and the viewer make of each. The logs are filled once in initTestCase and
// shared by the slots, which Qt Test runs in the order declared. The comparisons need equal logs,
// so viewerFollowsIt, which adds records to the server log alone, has to stay behind them.
class tst_PgTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Holds for this process only; the tool runs in its own and does not inherit it.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        PG_START_OR_SKIP(server);
        // The helper returns an error text, and an empty one means success.
        QCOMPARE(pglogs::make(server, srv.dataFolder, "Labor.pglog", "werk"), QString());
        QVERIFY(srv.window->selectDatabase("Labor.pglog"));
        QVERIFY(srv.window->loadSelectedDatabase());
        script(srv);
        // Writes to the server may still be under way when the script ends. Without this wait the
        // tests could read a log that lacks its last records.
        QVERIFY(srv.window->serverWrites().waitSettled(30000));
        logfiles::makeLogDatabase(file.dataFolder + "/log");
        QVERIFY(file.window->selectDatabase("log"));
        QVERIFY(file.window->loadSelectedDatabase());
        script(file);
        // A log with a trigger, for what is refused.
        QCOMPARE(pglogs::make(server, srv.dataFolder, "Falle.pglog", "falle"), QString());
        // The trigger goes into the schema falle alone, so the log in werk stays readable for the
        // comparisons.
        QVERIFY(server.exec("CREATE FUNCTION falle.f() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                            "RETURN NEW; END$$; CREATE TRIGGER t AFTER INSERT ON "
                            "falle.\"tab_Analog\" FOR EACH ROW EXECUTE FUNCTION falle.f()"));
        serverLog = srv.dataFolder + "/Labor.pglog";
        fileLog = file.dataFolder + "/log";
    }

    // The first argument of a row is the command; the test puts the log's path behind it and the
    // remaining options after that.
    void sameAsTheFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("export csv") << QStringList{"export"};
        QTest::newRow("export csv utc") << QStringList{"export", "--utc"};
        QTest::newRow("export json lines") << QStringList{"export", "--format", "jsonl"};
        QTest::newRow("export a series")
            << QStringList{"export", "--table", "analog", "--series", "2"};
        QTest::newRow("export a channel") << QStringList{"export", "--channel", "Digital4"};
        // The span is 20 s long, from 00:59:50 to 01:00:10 UTC, although its wall clock times run
        // backwards. Ignoring the offsets would leave an end before the start.
        QTest::newRow("export a span") << QStringList{
            "export", "--from", "2026-10-25T02:59:50+02:00", "--to", "2026-10-25T02:00:10+01:00"};
        QTest::newRow("stats") << QStringList{"stats"};
        QTest::newRow("stats csv utc") << QStringList{"stats", "--format", "csv", "--utc"};
    }
    void sameAsTheFile()
    {
        QFETCH(QStringList, args);
        const Run f = tool(QStringList{args.first(), fileLog} + args.mid(1));
        const Run s = tool(QStringList{args.first(), serverLog} + args.mid(1));
        QVERIFY2(f.code == 0, qPrintable(f.err));
        QVERIFY2(s.code == 0, qPrintable(s.err));
        // Two outputs that are empty or hold just a heading would be equal as well, so some length
        // is required first.
        QVERIFY(f.out.count('\n') > 3);
        QCOMPARE(s.out, f.out);
    }

    void check()
    {
        const Run s = tool({"check", serverLog});
        QVERIFY2(s.code == 0, qPrintable(s.err));
        QVERIFY2(s.out.contains("Gelesen: vom PostgreSQL-Server (Schema „werk“)"),
                 qPrintable(s.out));
        QVERIFY(s.out.contains("Ergebnis: vollständige Log-Datenbank"));
        // The tables' lines are the file's, but for the keys' gaps, which mean nothing there.
        const Run f = tool({"check", fileLog});
        // Picks the lines to compare by how they begin. What differs by design, such as the line
        // naming the source, drops out.
        auto tables = [](const QString& out) {
            QStringList keep;
            for (const QString& l : out.split('\n'))
                if (l.startsWith("tab_") || l.startsWith("  Messreihen") ||
                    l.startsWith("  Kanäle") || l.startsWith("  erste") ||
                    l.startsWith("  letzte") || l.startsWith("Namen"))
                    keep << l;
            return keep;
        };
        // Guards the filter: if the tool's wording changed and nothing was kept, two empty lists
        // would compare equal.
        QVERIFY(tables(f.out).size() >= 9);
        QCOMPARE(tables(s.out), tables(f.out));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("a schema with a trigger") << "check"
                                                 << "Auslöser (Trigger) „t“";
        QTest::newRow("export of it") << "export"
                                      << "Auslöser (Trigger) „t“";
        QTest::newRow("a backup") << "backup"
                                  << "pg_dump -n werk";
    }
    void refused()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        // The expected message decides the log: rows about the trigger use Falle.pglog, the backup
        // row the intact Labor.pglog.
        const QString log =
            srv.dataFolder + (message.contains("Trigger") ? "/Falle.pglog" : "/Labor.pglog");
        // Only backup takes a target path as well.
        const Run r =
            tool(command == "backup" ? QStringList{command, log, srv.dataFolder + "/kopie"}
                                     : QStringList{command, log});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // The viewer reads a server log through the same read side: the same series,
    // channels and points as the file.
    void viewerReadsIt()
    {
        // Flattens the loaded data into text lines, first one for each series, then one for each
        // point, so that a failed comparison shows the first line that differs. Points of a run
        // without values get -1.
        auto picture = [](const view::LogData& d) {
            QStringList lines;
            for (const view::SeriesInfo& s : d.series)
                lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                             .arg(int(s.table))
                             .arg(s.label())
                             .arg(s.count)
                             .arg(s.firstUtc)
                             .arg(s.lastUtc)
                             .arg(s.channels.join(','));
            for (const view::Run& r : d.runs)
                for (std::size_t i = 0; i < r.size(); ++i)
                    lines << QStringLiteral("%1 %2 %3 %4 %5")
                                 .arg(int(r.table))
                                 .arg(r.series)
                                 .arg(r.channel)
                                 .arg(r.utc(i))
                                 .arg(r.values.empty() ? -1 : r.values[i]);
            return lines;
        };
        const auto f = view::loadLog(fileLog);
        const auto s = view::loadLog(serverLog);
        QVERIFY(f->recordCount() > 50);
        QCOMPARE(s->recordCount(), f->recordCount());
        QCOMPARE(picture(*s), picture(*f));
        // Starts as true so that the check below proves updateLog has set it to false. Nothing was
        // recorded since loading, hence 0 new records.
        bool replaced = true;
        QCOMPARE(view::updateLog(*s, &replaced), qint64(0));
        QVERIFY(!replaced);
    }

    void serverAway()
    {
        QVERIFY(server.stop());
        const Run r = tool({"export", serverLog});
        // Restarted before the comparisons, because a failing one leaves the function and the next
        // test would find no server.
        QVERIFY(server.restart());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("Der Server von „Labor.pglog“ ist nicht erreichbar"),
                 qPrintable(r.err));
    }

    // Follow mode on a server log: the .pglog file does not change when the
    // records do, so the viewer asks the server.
    void viewerFollowsIt()
    {
        QTemporaryDir dir;
        // The viewer has a clock of its own, apart from the one that drives the recording, so
        // records can be written first and the follow tick released afterwards.
        VirtualScheduler scheduler(kStart);
        ListMessageSink sink;
        Platform platform{scheduler, scheduler, sink, srv.dataFolder};
        QSettings settings(dir.filePath("view.ini"), QSettings::IniFormat);
        ViewerWindow viewer(platform, settings);
        QVERIFY(viewer.openFile(serverLog));
        const qint64 before = viewer.data()->recordCount();
        viewer.setFollow(true);
        // The script ends with mask 0 (step 119), so 2 is a change for the recording that is still
        // running.
        srv.fake->mask = 2;
        srv.scheduler.advance(3000);
        // The records must have reached the server before the viewer's single follow interval
        // elapses below.
        QVERIFY(srv.window->serverWrites().waitSettled(30000));
        scheduler.advance(ViewerWindow::followIntervalMs);
        QVERIFY2(viewer.data()->recordCount() > before, qPrintable(sink.messages.join('\n')));
    }

private:
    // Declared before the fixtures and so destroyed after them: srv writes to this server.
    PgServer server;
    MainFixture srv{kStart};
    MainFixture file{kStart};
    QString serverLog, fileLog;
};

QTEST_MAIN(tst_PgTool)
#include "tst_pgtool.moc"
