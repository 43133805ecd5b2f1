// SPDX-License-Identifier: GPL-3.0-or-later
// The server killed (SIGKILL, all its processes at once) at random moments
// while recording, then started again, again and again: every acknowledged
// record is on the server exactly once, in order, none missing, none doubled.
#include "db/LogLayout.h"
#include "main/EventListModel.h"
#include "platform/NumberText.h"
#include "platform/TimeStamp.h"
#include "support/MainFixture.h"
#include "support/PgLogs.h"
#include "support/PgServer.h"

#include <QCheckBox>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Returns the rows from the last to the first. The lists have their newest row on top, so this
// gives the order of recording, the same as the server's rows sorted by their key.
QStringList lines(const EventListModel& m)
{
    QStringList out;
    for (int i = m.count() - 1; i >= 0; --i)
        out << m.line(i);
    return out;
}

} // namespace

// One long test drives the real window with a simulated clock and device against a server that is
// killed again and again, then compares the window's two lists with the server's two tables.
class tst_PgKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        PG_START_OR_SKIP(server);
    }

    void killedAtRandomMoments()
    {
        // A fresh seed each run tries other moments. The printed one repeats the random choices,
        // though not the timing of the server and the writer.
        const quint32 seed = qEnvironmentVariableIsSet("TRAVIK_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TRAVIK_SEED"))
                                 : QRandomGenerator::system()->generate();
        qInfo("seed %u (TRAVIK_SEED repeats it)", seed);
        QRandomGenerator rng(seed);

        MainFixture f(QDateTime(QDate(2026, 12, 18), QTime(12, 0, 0)));
        QCOMPARE(pglogs::make(server, f.dataFolder, "Labor.pglog", "kill"), QString());
        frmMain& w = *f.window;
        // A short wait between attempts keeps the 24 restarts from stretching the test.
        w.serverWrites().options.retryMs = 20;
        f.connect();
        QVERIFY(w.selectDatabase("Labor.pglog"));
        QVERIFY(w.loadSelectedDatabase());
        w.chkAnalog[0]->setChecked(true);
        w.chkAnalog[1]->setChecked(true);
        QVERIFY(w.switchDigital(true));
        QVERIFY(w.switchAnalog(true));
        f.fake->mask = 1;
        int value = 0;
        int seconds = 0;
        // Advances the simulated clock by one second with both analog values changed. The
        // remainder keeps them below 30000 and so within 16 bits: value 5000 gives 35000 % 30000 =
        // 5000 for the second channel.
        auto record = [&] {
            f.fake->analog1 = ++value % 30000;
            f.fake->analog2 = (value * 7) % 30000;
            f.scheduler.advance(1000);
            ++seconds;
        };
        // Counts what the window shows, digital and analog together; it drives the loop below.
        auto listed = [&] { return w.lsEventsDigModel->count() + w.lsEventsAnaModel->count(); };

        const int rounds = 24;
        for (int round = 0; round < rounds; ++round) {
            // Records keep coming while acknowledgements come in; the kill
            // falls on whatever the writer is doing then.
            const int target = listed() + int(rng.bounded(3, 90));
            // Ends when 3 to 89 more records are listed than at the start of the round, so each
            // round makes progress before its kill.
            while (listed() < target) {
                // Three records are reckoned per second, and the difference is roughly what is
                // still on its way. With 55 listed, 31 seconds give 93 - 55 = 38 and one more is
                // recorded; 32 give 41 and the loop waits for the server instead.
                if (3 * seconds - listed() < 40)
                    record();
                else
                    w.serverWrites().waitForNews(10000);
                // listed() reads the lists, so news has to reach them before the loop's condition
                // can change.
                w.showServerWrites();
            }
            // Up to two more without waiting for them, so that the kill can find records not yet
            // acknowledged.
            for (int i = int(rng.bounded(0, 3)); i > 0; --i)
                record();
            QVERIFY2(server.kill(), "the server was not running");
            // Up to three more while the server is away; these can only arrive after the restart.
            for (int i = int(rng.bounded(0, 4)); i > 0; --i)
                record();
            w.showServerWrites();
            QVERIFY2(server.restart(), qPrintable(server.whyNot()));
        }
        // One record after the last restart, then everything outstanding has to arrive before
        // lists and tables can be compared.
        record();
        QVERIFY(w.serverWrites().waitDelivered(120000));
        w.showServerWrites();

        // No record refused: every message is the server away or back.
        for (const QString& m : f.sink.messages)
            QVERIFY2(m.startsWith("Server nicht erreichbar") ||
                         m.startsWith("Server wieder erreichbar"),
                     qPrintable(m));
        // What the lists show is what the server holds, record by record, in order.
        auto serverLines = [&](const char* table, bool analog) {
            // Rebuilds the text of the list rows from the table's columns. The digital query
            // selects 0 in place of "Wert", so the time is the third column in both cases.
            QStringList out;
            const QString key = analog ? "PS_Analog" : "PS_Digital";
            for (const QStringList& r : server.query(
                     QString("SELECT \"Ereignis\", %1, extract(epoch FROM \"Zeit\")::bigint "
                             "FROM kill.\"%2\" ORDER BY \"%3\"")
                         .arg(analog ? "\"Wert\"" : "0", table, key))) {
                // The time travels as seconds since 1970, which keeps the server's time zone and
                // date format out of the comparison.
                const QString at = timeStampText(QDateTime::fromSecsSinceEpoch(r[2].toLongLong()));
                out << (analog ? r[0] + " Wert=" + signedNumber(r[1].toInt()) + " (" + at + ")"
                               : "Signal von " + r[0] + " (" + at + ")");
            }
            return out;
        };
        const QStringList digital = serverLines(LogLayout::tabDigital, false);
        const QStringList analog = serverLines(LogLayout::tabAnalog, true);
        QCOMPARE(digital, lines(*w.lsEventsDigModel));
        QCOMPARE(analog, lines(*w.lsEventsAnaModel));
        // Two empty lists would be equal as well; more than 72 records show that the rounds really
        // recorded something.
        QVERIFY(digital.size() + analog.size() > rounds * 3);
        // Numbered in the order handed over, each number once.
        for (const char* t : {"tab_Digital", "tab_Analog"})
            QCOMPARE(
                server.scalar(QString("SELECT count(*) FROM (SELECT \"LfdNr\", lag(\"LfdNr\") "
                                      "OVER (ORDER BY \"PS_%1\") AS before FROM kill.\"%2\") x "
                                      "WHERE before >= \"LfdNr\"")
                                  .arg(QString(t).mid(4), t)),
                QString("0"));
        qInfo("%d records, %d kills, %d messages", int(digital.size() + analog.size()), rounds,
              int(f.sink.messages.size()));
    }

private:
    PgServer server;
};

// The window needs a full application object, which this macro makes, unlike the GUILESS one.
QTEST_MAIN(tst_PgKill)
#include "tst_pgkill.moc"
