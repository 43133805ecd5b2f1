// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/mod8055.h"
#include "headless/HeadlessRecorder.h"
#include "platform/VirtualScheduler.h"
#include "support/FakeBoard.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using logfiles::analogRecords;
using logfiles::digitalRecords;

namespace {

// Runs the headless recorder on virtual time against a fake board and a log database in a
// temporary folder, then checks the records it writes, the lines it logs and how often it polls. A
// test builds a Headless, sets the fake's inputs, calls start(), moves time with runTo() and reads
// the log back. start() has to come before any use of the recorder, since it creates it. One test
// feeds the same inputs to the main window and compares both logs.
const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));

// The headless recorder on virtual time, a fake board and a log of its own.
struct Headless
{
    explicit Headless(HeadlessConfig c = {}) : scheduler(kNoon)
    {
        db = dir.filePath(QStringLiteral("log"));
        logfiles::makeLogDatabase(db);
        // The shared_ptr keeps the lambda below copyable, which a captured unique_ptr would not.
        // The driver can be handed out once; a second call of the lambda would return null.
        auto owned = std::make_shared<std::unique_ptr<FakeBoard>>(std::make_unique<FakeBoard>());
        fake = owned->get();
        board = std::make_unique<mod8055>(
            [owned]() -> std::unique_ptr<board::BoardDriver> { return std::move(*owned); });
        // A path set by the test wins, so cannotStart() can point the recorder at a bad file while
        // db still names the good log.
        if (c.dbPath.isEmpty())
            c.dbPath = db;
        config = c;
    }
    // An empty result means that recording has begun; otherwise the text gives the reason it
    // cannot.
    std::optional<QString> start()
    {
        recorder = std::make_unique<HeadlessRecorder>(scheduler, scheduler, *board, config,
                                                      [this](const QString& l) { lines << l; });
        return recorder->start();
    }
    // ms counts from the start of the virtual time, not from now: runTo(3000) followed by
    // runTo(8000) advances by 5000.
    void runTo(int64_t ms) { scheduler.advance(ms - scheduler.elapsedMs()); }
    QStringList linesWith(const QString& part) const { return lines.filter(part); }

    // Declared first and so destroyed last: the folder is deleted only once the recorder and the
    // board are gone.
    QTemporaryDir dir;
    QString db;
    VirtualScheduler scheduler;
    FakeBoard* fake = nullptr;
    std::unique_ptr<mod8055> board;
    HeadlessConfig config;
    QStringList lines; // before the recorder: its end is logged too
    std::unique_ptr<HeadlessRecorder> recorder;
};

// The inputs both modes see: a change every 700 ms, off the hold-off's grid.
void script(FakeBoard& b, int64_t ms)
{
    // At 1400 ms step is 2, which gives mask 3, analog1 74 and analog2 233. At step 7 analog1
    // wraps from 259 to 3.
    const int step = int(ms / 700);
    // Over six steps the mask runs 0, 4, 3, 0, 3, 4, so inputs change singly and in pairs and also
    // go off altogether.
    b.mask = (step % 3 == 0) ? 0 : (step % 2 ? 4 : 3);
    b.analog1 = (step * 37) % 256;
    b.analog2 = 255 - (step * 11) % 256;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Set before any window or recorder exists, so that text in the regional format does not
    // depend on the machine running the tests.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void recordsAsTheWindowDoes();
    void logLines();
    void quietKeepsFailures();
    void cannotStart_data();
    void cannotStart();
    void boardAwayAtStart();
    void boardUnpluggedAndBack();
    void channelsAndPeriod();
};

// The same inputs give the same records, to the second, as in the window.
void TestHeadless::recordsAsTheWindowDoes()
{
    MainFixture w(kNoon);
    const QString windowDb = w.dataFolder + QStringLiteral("/log");
    logfiles::makeLogDatabase(windowDb);
    w.window->Command1_Click();
    w.window->ui()->flOrt->setFileName(QStringLiteral("log"));
    w.window->lblLoadDB_Click(0);
    w.connect();
    // Switches the window to what a default HeadlessConfig records: digital on and both analog
    // channels.
    w.window->chkAnalog[0]->setChecked(true);
    w.window->chkAnalog[1]->setChecked(true);
    w.window->lblDigital_Click(0);
    w.window->lblAnalog_Click(0);

    Headless h;
    QVERIFY(!h.start());
    // Both fakes get their inputs before either clock moves, so the two sides see the same values
    // at the same virtual time. The last round starts at 20000 and ends at 20050 ms.
    for (int64_t ms = 0; ms <= 20000; ms += 50) {
        script(*w.fake, ms);
        script(*h.fake, ms);
        w.scheduler.advance(50);
        h.scheduler.advance(50);
    }
    const QStringList dig = digitalRecords(h.db);
    const QStringList ana = analogRecords(h.db);
    // Without these minimums two empty logs would compare as equal. Two channels once a second for
    // 20 s make about 40 analog records.
    QVERIFY(dig.size() > 10);
    QVERIFY(ana.size() > 30);
    QCOMPARE(dig, digitalRecords(windowDb));
    QCOMPARE(ana, analogRecords(windowDb));
    QCOMPARE(h.recorder->digitalWritten(), long(dig.size()));
    QCOMPARE(h.recorder->analogWritten(), long(ana.size()));
}

void TestHeadless::logLines()
{
    Headless h;
    QVERIFY(!h.start());
    QCOMPARE(h.lines.size(), 2);
    // kNoon is local time, so the expected +01:00 needs a time zone that is one hour ahead of UTC
    // in December.
    QVERIFY2(h.lines[0].startsWith(QStringLiteral("2026-12-18T12:00:00+01:00 INFO Start: Datei ")),
             qPrintable(h.lines[0]));
    QVERIFY2(h.lines[0].contains(QStringLiteral("digital an, analog Kanal 1,2 alle 1 s, "
                                                "Messreihe digital 2, analog 2")),
             qPrintable(h.lines[0]));
    QVERIFY2(h.lines[1].contains(QStringLiteral("INFO 8055 verbunden (Karte 0)")),
             qPrintable(h.lines[1]));
    h.fake->mask = 1;
    h.runTo(3000);
    // A cause is told once while it lasts, and its end once: the file taken
    // away and put back.
    const QString away = h.db + QStringLiteral(".weg");
    QVERIFY(QFile::rename(h.db, away));
    h.runTo(8000);
    // Several records fall due in the five seconds without the file, yet they may leave only one
    // warning.
    QVERIFY2(h.linesWith(QStringLiteral(" WARN ")).size() == 1, qPrintable(h.lines.join('\n')));
    QVERIFY(QFile::rename(away, h.db));
    h.runTo(10000);
    QCOMPARE(h.linesWith(QStringLiteral("wieder in Ordnung")).size(), 1);
    h.recorder->stop();
    const QString end = h.lines.last();
    QVERIFY2(end.contains(QStringLiteral("INFO Ende: %1 digitale und %2 analoge Einträge")
                              .arg(h.recorder->digitalWritten())
                              .arg(h.recorder->analogWritten())),
             qPrintable(end));
    // The mask is set once and then held, so more than three records mean that an input that stays
    // on is recorded repeatedly.
    QVERIFY(h.recorder->digitalWritten() > 3);
}

void TestHeadless::quietKeepsFailures()
{
    HeadlessConfig c;
    c.quiet = true;
    Headless h(c);
    QVERIFY(!h.start());
    h.fake->mask = 1;
    h.runTo(2000);
    QFile::remove(h.db);
    h.runTo(4000);
    h.recorder->stop();
    // The start, connection and end lines are all held back; only the warning about the removed
    // file is left.
    QCOMPARE(h.lines.size(), 1);
    QVERIFY2(h.lines[0].contains(QStringLiteral(" WARN ")), qPrintable(h.lines[0]));
}

void TestHeadless::cannotStart_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("reason");
    // A null content makes cannotStart() create nothing at the path, and "/" makes it create a
    // folder there; other content is written to a file.
    QTest::newRow("missing") << QString() << QStringLiteral("nicht gefunden");
    QTest::newRow("text file") << QStringLiteral("Messwerte\n")
                               << QStringLiteral("keine Datenbank");
    QTest::newRow("empty file") << QStringLiteral("") << QStringLiteral("leer");
    QTest::newRow("folder") << QStringLiteral("/") << QStringLiteral("Ordner");
}

// A database that cannot be used is said at start, and nothing runs.
void TestHeadless::cannotStart()
{
    QFETCH(QString, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    HeadlessConfig c;
    c.dbPath = dir.filePath(QStringLiteral("db"));
    if (content == QLatin1String("/")) {
        QVERIFY(QDir().mkpath(c.dbPath));
    } else if (!content.isNull()) {
        QFile f(c.dbPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }
    Headless h(c);
    const auto why = h.start();
    QVERIFY(why);
    QVERIFY2(why->contains(reason), qPrintable(*why));
    QVERIFY(!h.fake->calls.contains(QStringLiteral("open(0)")));
    // Lets time pass after the refusal, so that a timer left running would show up as reads of the
    // board.
    h.runTo(5000);
    QCOMPARE(h.fake->digitalReads, 0);
}

// No board at start: looked for every 2 s, said once, recorded once it answers.
void TestHeadless::boardAwayAtStart()
{
    Headless h;
    h.fake->openResult = -1;
    h.fake->mask = 1;
    h.fake->analog1 = 7;
    QVERIFY(!h.start());
    h.runTo(9000);
    QCOMPARE(h.fake->calls.count(QStringLiteral("open(0)")), 5); // at 0, 2, 4, 6, 8 s
    QCOMPARE(h.linesWith(QStringLiteral("8055 nicht gefunden")).size(), 1);
    QVERIFY(digitalRecords(h.db).isEmpty());
    QVERIFY(analogRecords(h.db).isEmpty());
    h.fake->openResult = 0;
    // The board could answer from 9 s on, but the next look comes at 10 s, hence the first record
    // at 12:00:10.
    h.runTo(11000);
    QCOMPARE(h.linesWith(QStringLiteral("8055 verbunden")).size(), 1);
    QVERIFY(h.recorder->boardOnline());
    QVERIFY(!digitalRecords(h.db).isEmpty());
    QVERIFY(!analogRecords(h.db).isEmpty());
    QVERIFY(digitalRecords(h.db).first().contains(QStringLiteral("12:00:10")));
}

void TestHeadless::boardUnpluggedAndBack()
{
    Headless h;
    h.fake->mask = 2;
    QVERIFY(!h.start());
    h.runTo(3000);
    const int before = digitalRecords(h.db).size() + analogRecords(h.db).size();
    QVERIFY(before > 0);
    // Unplugged: the driver closes itself and tells it once.
    h.fake->closed = true;
    // Reopening has to fail as well, or the next look for the board would find it again.
    h.fake->openResult = -1;
    h.fake->notice = board::Notice{QStringLiteral("8055 getrennt – Verbindung verloren"), true};
    h.runTo(10000);
    QCOMPARE(digitalRecords(h.db).size() + analogRecords(h.db).size(), before);
    QCOMPARE(h.linesWith(QStringLiteral("8055 getrennt")).size(), 1);
    QVERIFY(!h.recorder->boardOnline());
    // Counted only after the loss was noticed, so the reads made up to that moment do not matter.
    const int readsAway = h.fake->digitalReads;
    h.runTo(12000);
    QCOMPARE(h.fake->digitalReads, readsAway); // no polling of an absent board
    h.fake->openResult = 0;
    // Three seconds are longer than the two between looks, so at least one look meets the returned
    // board.
    h.runTo(15000);
    QVERIFY(h.recorder->boardOnline());
    QVERIFY(digitalRecords(h.db).size() + analogRecords(h.db).size() > before);
}

void TestHeadless::channelsAndPeriod()
{
    HeadlessConfig c;
    // Index 0 is channel 1, so this leaves channel 2 alone.
    c.analogChannels = {false, true};
    c.periodSeconds = 5;
    c.digital = false;
    Headless h(c);
    // With all five inputs on, an empty digital log can only come from digital being switched off.
    h.fake->mask = 31;
    h.fake->analog1 = 1;
    h.fake->analog2 = 2;
    QVERIFY(!h.start());
    // The first record falls at the start, not after one period; the next ones come at 5 and 10 s,
    // and 12 s ends before a fourth.
    h.runTo(12000);
    QVERIFY(digitalRecords(h.db).isEmpty());
    QCOMPARE(analogRecords(h.db),
             (QStringList{"Analog2|2|2026-12-18 12:00:00|2", "Analog2|2|2026-12-18 12:00:05|2",
                          "Analog2|2|2026-12-18 12:00:10|2"}));
}

// The window test needs a full QApplication for its widgets.
QTEST_MAIN(TestHeadless)
#include "tst_headless.moc"
