// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListModel.h"
#include "main/Wiring.h"
#include "platform/TimeStamp.h"
#include "record/AnalogRecorder.h"
#include "record/DigitalRecorder.h"
#include "record/SelectedFile.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"
#include "widgets/VbColor.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

using logfiles::analogRecords;
using logfiles::digitalRecords;

namespace {

// Drives the main window on virtual time with a fake board and checks what the digital and analog
// recorders store in the SQLite log, list on screen and report as messages. Most tests build a
// Recorder, set switches and board values, let the scheduler run, and then compare tables, list
// lines and the message sink. Time stands still between those steps, so a value set on the board
// takes effect at the next poll, 50 ms apart. The expected instants follow from that grid and from
// the hold-off each record starts. The tests for the record option go through Application instead,
// and the locale test calls the recorders directly.
const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));

// The main window with a log database "log" in its folder, selected but not loaded.
struct Recorder : MainFixture
{
    // The order matters: the database must exist before Command1_Click reads the folder, and the
    // name can be selected only once it is in the list. Nothing is loaded, so a test that skips
    // load() records with empty names and series 1 after the first switch-on.
    explicit Recorder(const QDateTime& start = kNoon) : MainFixture(start)
    {
        db = path(QStringLiteral("log"));
        logfiles::makeLogDatabase(db);
        window->Command1_Click();
        select(QStringLiteral("log"));
        connect();
    }
    QString path(const QString& name) const { return dataFolder + QLatin1Char('/') + name; }
    void select(const QString& name) { window->ui()->flOrt->setFileName(name); }
    void refreshAndSelect(const QString& name)
    {
        window->Command1_Click();
        select(name);
    }
    void load() { window->lblLoadDB_Click(0); }
    // Runs until virtual time ms after the start.
    void runTo(int64_t ms) { scheduler.advance(ms - scheduler.elapsedMs()); }
    QStringList digLines() const { return lines(*window->lsEventsDigModel); }
    QStringList anaLines() const { return lines(*window->lsEventsAnaModel); }
    static QStringList lines(const EventListModel& m)
    {
        QStringList out;
        for (int i = 0; i < m.count(); ++i)
            out << m.line(i);
        return out;
    }
    // Virtual times of the digital records, from the list lines growing.
    QList<int64_t> digitalTimes(int64_t until)
    {
        QList<int64_t> times;
        int seen = window->lsEventsDigModel->count();
        while (scheduler.elapsedMs() < until) {
            // One step is one poll, so a change in the count is dated to the very poll that caused
            // it. With larger steps the times compared in the tests would be too coarse.
            scheduler.advance(50);
            // Growth is the sign of a new record, so this works only while the list is below its
            // limit; a full list keeps its count when a line is added.
            if (window->lsEventsDigModel->count() != seen) {
                seen = window->lsEventsDigModel->count();
                times << scheduler.elapsedMs();
            }
        }
        return times;
    }
    // Works like digitalTimes, but two ticked channels add two lines in the same poll and still
    // give a single time. The tests that use it tick one channel.
    QList<int64_t> analogTimes(int64_t until)
    {
        QList<int64_t> times;
        int seen = window->lsEventsAnaModel->count();
        while (scheduler.elapsedMs() < until) {
            scheduler.advance(50);
            if (window->lsEventsAnaModel->count() != seen) {
                seen = window->lsEventsAnaModel->count();
                times << scheduler.elapsedMs();
            }
        }
        return times;
    }

    QString db;
};

// A failing QVERIFY in a helper leaves only the helper: the test is marked as failed, yet the
// calling function goes on after the call.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// QtTest runs the private slots in the order declared here. A slot ending in _data is not a test
// of its own but fills the rows for the slot of the same name, which then runs once per row.
class TestRecording : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The list lines spell the time in the default locale, so expected texts such as "18.12.2026
    // 12:00:00" hold only with this setting. everyLocale changes it and has to put it back.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }

    void singlePollEvent();
    void lowestInputFirstAboutOnceASecond();
    void inputActiveOnlyDuringHoldOffLeavesNoTrace();
    void firstRecordWaitsForTheHoldOff();
    void holdOffCountsFromEachRecord();
    void seriesNumbers_data();
    void seriesNumbers();
    void otherFileSelectedWithoutLoading_data();
    void otherFileSelectedWithoutLoading();
    void midnightTimeStamp();
    void bothAnalogChannels();
    void analogPeriodFive();
    void analogPeriodChangedWhileRecording();
    void analogPeriodDraggedWhileRecording();
    void analogNothingTicked();
    void analogFirstRecordWaitsForTheHoldOff();
    void switchOnAtTheLastSeriesNumber_data();
    void switchOnAtTheLastSeriesNumber();
    void failedWritesAreReportedAndRecover_data();
    void failedWritesAreReportedAndRecover();
    void bothFailuresOfOneTickStayReadable();
    void deletedFileIsNotWrittenBehindTheUsersBack();
    void valueTheFieldCannotHold_data();
    void valueTheFieldCannotHold();
    void secondChannelFailsAfterTheFirstIsSaved_data();
    void secondChannelFailsAfterTheFirstIsSaved();
    void refreshKeepsAReplacedFileRefused();
    void recordOptionStartsUnattended();
    void recordOptionWaitsForTheBoard();
    void nothingRecordedWithoutReadings_data();
    void nothingRecordedWithoutReadings();
    void everyLocale();
};

// An input active for a single poll must still give one full record. Mask 4 is bit 2, hence
// Digital3 and shpDg[2]. Loading the empty log sets the series to 1 and switching on raises it to
// 2, which is the last field of the record.
void TestRecording::singlePollEvent()
{
    Recorder r;
    r.load();
    r.window->lblDigital_Click(0);
    QCOMPARE(r.window->iMessreiheDig(), int16_t(2));
    r.fake->mask = 4;
    r.runTo(50);
    r.fake->mask = 0;
    r.runTo(3000);
    QCOMPARE(digitalRecords(r.db), QStringList{"Digital3|2026-12-18 12:00:00|2"});
    QCOMPARE(r.digLines(), QStringList{"Signal von Digital3 (18.12.2026 12:00:00)"});
    // The lamp has gone back to white although the input was recorded: it follows the input, not
    // the record.
    QCOMPARE(r.window->shpDg[2]->fillColor(), vbcolor::White);
    QVERIFY(r.sink.messages.isEmpty());
}

// Two inputs held together do not take turns: while bit 0 is set, Digital1 gets every record and
// Digital2 none. Only when Digital1 is released does Digital2 get the next free poll, at 5050.
void TestRecording::lowestInputFirstAboutOnceASecond()
{
    Recorder r;
    r.load();
    r.window->lblDigital_Click(0);
    r.fake->mask = 1 | 2;
    const auto held = r.digitalTimes(5000);
    // The first poll, then the first poll after each end of the hold-off. On
    // virtual time the hold-off ends on a poll's very instant, and ends first.
    QCOMPARE(held, (QList<int64_t>{50, 1050, 2050, 3050, 4050}));
    r.fake->mask = 2;
    const auto after = r.digitalTimes(6000);
    QCOMPARE(after, (QList<int64_t>{5050}));
    const QStringList recs = digitalRecords(r.db);
    QCOMPARE(recs.size(), 6);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(recs[i].startsWith(QStringLiteral("Digital1|")), qPrintable(recs[i]));
    QVERIFY(recs[5].startsWith(QStringLiteral("Digital2|2026-12-18 12:00:05|2")));
    QCOMPARE(r.digLines().first(), QStringLiteral("Signal von Digital2 (18.12.2026 12:00:05)"));
    // Five records of Digital1 and one of Digital2: table and list must agree on six.
    QCOMPARE(r.digLines().size(), 6);
}

// Input 5 (mask 16) comes and goes between 50 and 900, wholly inside the hold-off started by the
// record at 50. It is not kept for later, so the table still has just the first record at 5 s.
void TestRecording::inputActiveOnlyDuringHoldOffLeavesNoTrace()
{
    Recorder r;
    r.window->lblDigital_Click(0);
    r.fake->mask = 1;
    r.runTo(50); // recorded; the hold-off runs until 1050
    r.fake->mask = 16;
    r.runTo(900);
    r.fake->mask = 0;
    r.runTo(5000);
    QCOMPARE(digitalRecords(r.db).size(), 1);
}

// Switching on does not clear a running hold-off. The countdowns begin at 50, 1050 and 2050 while
// recording is off, so a switch-on at 2500 has to wait for the end of the last one.
void TestRecording::firstRecordWaitsForTheHoldOff()
{
    Recorder r;
    r.fake->mask = 8; // held while recording is off: each free call restarts the countdown
    r.runTo(2500);
    QCOMPARE(digitalRecords(r.db).size(), 0);
    r.window->lblDigital_Click(0);
    const auto times = r.digitalTimes(4000);
    // The hold-off restarted at 2050 ends at 3050; that poll records.
    QCOMPARE(times.value(0), int64_t(3050));
    // The wait is at most one hold-off plus one poll; here it is 3050 - 2500 = 550 ms.
    QVERIFY(times.value(0) - 2500 <= 1000 + 50);
}

void TestRecording::holdOffCountsFromEachRecord()
{
    Recorder r;
    r.window->lblDigital_Click(0);
    r.fake->mask = 1;
    r.runTo(50); // recorded; Timer2 would go on ticking at 1050, 2050, ...
    r.fake->mask = 0;
    // By 1450 the hold-off from the first record has run out at 1050 with no input active. The
    // recorder is therefore free, and the next poll at 1500 can record at once.
    r.runTo(1450);
    r.fake->mask = 1;
    // Held from 1.5 s, off Timer2's grid: the record at 1.5 s restarts the hold-off,
    // so the next comes at 2.5 s, not at 2.05 s.
    QCOMPARE(r.digitalTimes(4000), (QList<int64_t>{1500, 2500, 3500}));
}

// The rows fix the rule for the series number: each switch-on adds one, and a load sets it to the
// last stored series, or to 1 for empty tables. In the last row it goes from 7 over 8 and 9 back
// to 7, because the second load comes after both switch-ons.
void TestRecording::seriesNumbers_data()
{
    QTest::addColumn<bool>("loadFirst");
    QTest::addColumn<int>("switchOns");
    QTest::addColumn<bool>("loadWhileOn"); // loaded again once both recorders are on
    QTest::addColumn<int>("stored");       // last series in both tables; 0: empty tables
    QTest::addColumn<int>("series");
    QTest::newRow("no load, one switch-on") << false << 1 << false << 0 << 1;
    QTest::newRow("no load, two switch-ons") << false << 2 << false << 0 << 2;
    QTest::newRow("empty database loaded, one switch-on") << true << 1 << false << 0 << 2;
    QTest::newRow("empty database loaded, three switch-ons") << true << 3 << false << 0 << 4;
    QTest::newRow("loaded while recording: the stored series, not one more")
        << false << 1 << true << 7 << 7;
    QTest::newRow("loaded, switched on, loaded again while recording")
        << true << 2 << true << 7 << 7;
}

void TestRecording::seriesNumbers()
{
    QFETCH(bool, loadFirst);
    QFETCH(int, switchOns);
    QFETCH(bool, loadWhileOn);
    QFETCH(int, stored);
    QFETCH(int, series);
    Recorder r;
    if (stored > 0) {
        // arg() replaces every %1 at once, so both tables get the same last series from one call.
        const QByteArray sql =
            QStringLiteral("INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) "
                           "VALUES ('alt', '2026-12-17 10:00:00', %1);"
                           "INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) "
                           "VALUES ('alt', 1, '2026-12-17 10:00:00', %1);")
                .arg(stored)
                .toUtf8();
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(r.db.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The connection is closed before the window opens the file, so the seeding holds no lock
        // when the recorders write.
        sqlite3_close(db);
    }
    r.window->chkAnalog[0]->setChecked(true);
    if (loadFirst)
        r.load();
    // The first pass only switches on; each later one switches off first, since a click toggles.
    // Three passes thus make three switch-ons and end with both recorders on.
    for (int i = 0; i < switchOns; ++i) {
        if (i > 0) {
            r.window->lblDigital_Click(0);
            r.window->lblAnalog_Click(0);
        }
        r.window->lblDigital_Click(0);
        r.window->lblAnalog_Click(0);
    }
    if (loadWhileOn)
        r.load();
    // Loading leaves the switches as they are.
    QVERIFY(r.window->bDigitalActive() && r.window->bAnalogActive());
    QCOMPARE(widgetBackground(r.window->lblDigital[0]), vbcolor::Green);
    QCOMPARE(widgetBackground(r.window->lblAnalog[0]), vbcolor::Green);
    // Set only now, after all clicks and loads, so that no record can carry a series from an
    // earlier stage of the set-up.
    r.fake->mask = 1;
    r.fake->analog1 = 7;
    r.runTo(100);
    const QString s = QString::number(series);
    // Without a load the name boxes are empty.
    const bool loaded = loadFirst || loadWhileOn;
    const QString dig = loaded ? "Digital1" : "";
    const QString ana = loaded ? "Analog1" : "";
    // The seeded row is the oldest, so mid(old) drops it and leaves what the recorders wrote in
    // this run.
    const int old = stored > 0 ? 1 : 0;
    QCOMPARE(digitalRecords(r.db).mid(old), QStringList{dig + "|2026-12-18 12:00:00|" + s});
    QCOMPARE(analogRecords(r.db).mid(old), QStringList{ana + "|7|2026-12-18 12:00:00|" + s});
    // Switching off keeps the number.
    r.window->lblDigital_Click(0);
    // iMessreiheDig must not fall back or go up when recording ends; only the next switch-on moves
    // it.
    QCOMPARE(int(r.window->iMessreiheDig()), series);
    QCOMPARE(widgetBackground(r.window->lblDigital[0]), vbcolor::DarkRed);
}

void TestRecording::otherFileSelectedWithoutLoading_data()
{
    QTest::addColumn<bool>("digital");
    QTest::newRow("digital") << true;
    QTest::newRow("analog") << false;
}

// The target file is looked up at each write, while names and series belong to the window. After
// the change of selection the next record goes to "other" but keeps the typed name and series 2
// from "log", and the status still names "log" as loaded.
void TestRecording::otherFileSelectedWithoutLoading()
{
    QFETCH(bool, digital);
    Recorder r;
    const QString other = r.path(QStringLiteral("other"));
    // The stored names differ from the typed one, so a record taking its name from the newly
    // selected file would show up as "A" or "X1".
    logfiles::makeLogDatabase(other, {"A", "B", "X1", "X2", "X3", "X4", "X5"});
    r.load();
    // The box of the channel recorded: names stay those typed, not the other file's.
    QLineEdit* box = r.window->txtFkt[digital ? 2 : 0];
    // The umlaut also checks that a name outside ASCII comes back from the database unchanged.
    box->setText(QStringLiteral("Tür"));
    if (digital) {
        r.window->lblDigital_Click(0);
        r.fake->mask = 1;
    } else {
        r.window->chkAnalog[0]->setChecked(true);
        r.window->lblAnalog_Click(0);
        r.fake->analog1 = 9;
    }
    // The first record falls at 50 and goes to "log". Its hold-off ends at 1050, so running to
    // 1100 leaves room for exactly one more, now in "other".
    r.runTo(50);
    r.refreshAndSelect(QStringLiteral("other"));
    r.runTo(1100);
    if (digital) {
        QCOMPARE(digitalRecords(r.db), QStringList{"Tür|2026-12-18 12:00:00|2"});
        QCOMPARE(digitalRecords(other), QStringList{"Tür|2026-12-18 12:00:01|2"});
    } else {
        QCOMPARE(analogRecords(r.db), QStringList{"Tür|9|2026-12-18 12:00:00|2"});
        QCOMPARE(analogRecords(other), QStringList{"Tür|9|2026-12-18 12:00:01|2"});
    }
    QVERIFY(digital ? analogRecords(other).isEmpty() : digitalRecords(other).isEmpty());
    QCOMPARE(box->text(), QStringLiteral("Tür"));
    QCOMPARE(r.window->lblStatusDB[0]->text(), QStringLiteral("log geladen"));
    QVERIFY(r.sink.messages.isEmpty());
}

void TestRecording::midnightTimeStamp()
{
    // The first poll comes 50 ms later, 10 ms into the next day. The table drops the fraction and
    // stores 00:00:00 in full, whereas the list text for midnight is the date alone.
    Recorder r(QDateTime(QDate(2026, 12, 18), QTime(23, 59, 59, 960)));
    r.load();
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.window->chkAnalog[1]->setChecked(true);
    r.fake->mask = 2;
    r.fake->analog2 = 255;
    r.runTo(50); // 00:00:00.010
    QCOMPARE(digitalRecords(r.db), QStringList{"Digital2|2026-12-19 00:00:00|2"});
    QCOMPARE(r.digLines(), QStringList{"Signal von Digital2 (19.12.2026)"});
    QCOMPARE(analogRecords(r.db), QStringList{"Analog2|255|2026-12-19 00:00:00|2"});
    QCOMPARE(r.anaLines(), QStringList{"Analog2 Wert= 255 (19.12.2026)"});
}

// Both channels are recorded in the same poll, so the hold-off started by a round must not shut
// out its second channel. The table has them in channel order, the list the other way round,
// newest on top.
void TestRecording::bothAnalogChannels()
{
    Recorder r;
    r.load();
    r.window->chkAnalog[0]->setChecked(true);
    r.window->chkAnalog[1]->setChecked(true);
    r.window->lblAnalog_Click(0);
    r.fake->analog1 = 128;
    r.fake->analog2 = -3;
    r.runTo(50);
    QCOMPARE(analogRecords(r.db), (QStringList{"Analog1|128|2026-12-18 12:00:00|2",
                                               "Analog2|-3|2026-12-18 12:00:00|2"}));
    // A value that is not negative has a blank where the minus sign would stand: "= 128" but
    // "=-3".
    QCOMPARE(r.anaLines(), (QStringList{"Analog2 Wert=-3 (18.12.2026 12:00:00)",
                                        "Analog1 Wert= 128 (18.12.2026 12:00:00)"}));
    // The second call of the tick found the hold-off running.
    r.runTo(1000);
    QCOMPARE(analogRecords(r.db).size(), 2);
}

void TestRecording::nothingRecordedWithoutReadings_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disconnected by a click") << QStringLiteral("click");
    QTest::newRow("board unplugged") << QStringLiteral("lost");
    QTest::newRow("input unreadable") << QStringLiteral("unreadable");
}

// A closed, lost or unreadable board measured nothing: no record, however the
// switches stand, one message when it pauses and one when readings return.
void TestRecording::nothingRecordedWithoutReadings()
{
    QFETCH(QString, how);
    Recorder r;
    r.load();
    r.window->chkAnalog[0]->setChecked(true);
    r.window->chkAnalog[1]->setChecked(true);
    r.window->lblAnalog_Click(0);
    r.window->lblDigital_Click(0);
    r.fake->mask = 1;
    r.fake->analog1 = 200;
    r.fake->analog2 = 100;
    r.runTo(2000);
    // Taken at 2000, after polls at 50 and 1050 have recorded. These counts are the mark that must
    // not move during the whole pause.
    const int dig = digitalRecords(r.db).size();
    const int ana = analogRecords(r.db).size();
    QVERIFY(dig > 0 && ana > 0);
    QVERIFY(r.sink.messages.isEmpty());

    // The three ways differ in who notices: the user closes the board, the driver gives a notice
    // that it is gone, or the board stays open and only its input cannot be read. All must end in
    // the same pause with the same kind of message.
    if (how == QLatin1String("click")) {
        r.window->lblCon_Click(0);
    } else if (how == QLatin1String("lost")) {
        r.fake->closed = true;
        r.fake->notice = board::Notice{QStringLiteral("8055 getrennt"), true};
    } else {
        r.fake->unreadable = QStringLiteral("Eingabedatei in.txt ist ungültig");
    }
    // What a closed board would still hand over is no reading either.
    r.runTo(10000);
    QCOMPARE(digitalRecords(r.db).size(), dig);
    QCOMPARE(analogRecords(r.db).size(), ana);
    // Eight seconds of pause hold many polls, yet the message comes once, when the readings stop.
    QCOMPARE(r.sink.messages.size(), 1);
    QVERIFY2(r.sink.messages[0].startsWith(QStringLiteral("keine Messwerte: ")),
             qPrintable(r.sink.messages[0]));

    // An unreadable input mends itself, with the board still connected. In the other two cases the
    // board is offline by now, so the same click that disconnects it opens it again.
    if (how == QLatin1String("unreadable"))
        r.fake->unreadable.reset();
    else
        r.window->lblCon_Click(0);
    QVERIFY(r.window->bCardOnline);
    // Two seconds are longer than the 1 s hold-off, so both recorders must have written at least
    // once more. The recorder switches were not touched since the start.
    r.runTo(12000);
    QVERIFY(digitalRecords(r.db).size() > dig);
    QVERIFY(analogRecords(r.db).size() > ana);
    QCOMPARE(r.sink.messages.size(), 2);
    QVERIFY2(r.sink.messages[1].startsWith(QStringLiteral("Wieder Messwerte")),
             qPrintable(r.sink.messages[1]));
}

// The scroll bar's value is the period in seconds: 5 puts the records 5000 ms apart, at 50, 5050
// and so on to 20050. That makes five up to 21000, the last stamped 12:00:20.
void TestRecording::analogPeriodFive()
{
    Recorder r;
    r.load();
    r.window->ui()->HScroll1->setValue(5);
    r.window->chkAnalog[0]->setChecked(true);
    r.window->lblAnalog_Click(0);
    r.fake->analog1 = 42;
    const auto times = r.analogTimes(21000);
    QCOMPARE(times, (QList<int64_t>{50, 5050, 10050, 15050, 20050}));
    QCOMPARE(analogRecords(r.db).size(), 5);
    QCOMPARE(r.anaLines().first(), QStringLiteral("Analog1 Wert= 42 (18.12.2026 12:00:20)"));
}

void TestRecording::analogPeriodChangedWhileRecording()
{
    Recorder r;
    r.window->chkAnalog[0]->setChecked(true);
    r.window->lblAnalog_Click(0);
    QCOMPARE(r.analogTimes(2500), (QList<int64_t>{50, 1050, 2050}));
    // A new period counts from the change.
    r.window->ui()->HScroll1->setValue(30);
    QCOMPARE(r.window->ui()->Label1->text(), QStringLiteral("30"));
    QCOMPARE(r.analogTimes(95000), (QList<int64_t>{32500, 62500, 92500}));
}

void TestRecording::analogPeriodDraggedWhileRecording()
{
    Recorder r;
    r.window->chkAnalog[0]->setChecked(true);
    r.window->lblAnalog_Click(0);
    QCOMPARE(r.analogTimes(2500), (QList<int64_t>{50, 1050, 2050}));
    // The thumb dragged slowly, over 9 s, from 1 to 10: nothing reacts while it moves,
    // so the period stays 1 s and the countdown is not restarted.
    QScrollBar* bar = r.window->ui()->HScroll1;
    // With the slider marked as down, setSliderPosition moves the thumb as a drag does. A plain
    // setValue would be a finished change and would start the new period at once.
    bar->setSliderDown(true);
    QList<int64_t> during;
    for (int position = 2; position <= 10; ++position) {
        bar->setSliderPosition(position);
        // Each position is held for 1 s, so each of the nine rounds from 2500 to 11500 adds
        // exactly one time to the list.
        during << r.analogTimes(r.scheduler.elapsedMs() + 1000);
    }
    QCOMPARE(during, (QList<int64_t>{3050, 4050, 5050, 6050, 7050, 8050, 9050, 10050, 11050}));
    QCOMPARE(r.window->ui()->Label1->text(), QStringLiteral("1"));
    QCOMPARE(r.window->tmrAnalog().interval(), 1000);
    // Let go at 11.5 s: the new period counts from here.
    bar->setSliderDown(false);
    QCOMPARE(r.window->ui()->Label1->text(), QStringLiteral("10"));
    QCOMPARE(r.window->tmrAnalog().interval(), 10000);
    QCOMPARE(r.analogTimes(40000), (QList<int64_t>{21500, 31500}));
    // Three records before the drag, nine during it and two after, which rules out any written
    // unseen by the list.
    QCOMPARE(analogRecords(r.db).size(), 3 + 9 + 2);
}

// A switched-on recorder with no channel ticked writes neither a record nor an empty line, even
// though the board delivers a value.
void TestRecording::analogNothingTicked()
{
    Recorder r;
    r.window->lblAnalog_Click(0);
    r.fake->analog1 = 5;
    r.runTo(5000);
    QCOMPARE(analogRecords(r.db).size(), 0);
    QVERIFY(r.anaLines().isEmpty());
}

// The analog counterpart of firstRecordWaitsForTheHoldOff, with a period of 3 s: the countdown
// begun at 3050 runs on past the switch-on at 4000 and ends at 6050.
void TestRecording::analogFirstRecordWaitsForTheHoldOff()
{
    Recorder r;
    r.window->ui()->HScroll1->setValue(3);
    r.window->chkAnalog[0]->setChecked(true);
    r.runTo(4000); // calls at 50 and 3050 kept the hold-off going
    r.window->lblAnalog_Click(0);
    const auto times = r.analogTimes(8000);
    QCOMPARE(times.value(0), int64_t(6050));
    QVERIFY(times.value(0) - 4000 <= 3000 + 50);
}

void TestRecording::switchOnAtTheLastSeriesNumber_data()
{
    QTest::addColumn<bool>("digital");
    QTest::newRow("digital") << true;
    QTest::newRow("analog") << false;
}

// 32767 is the largest int16_t, so one more switch-on would overflow the series. The click has to
// be refused with a single message, leaving the number as it is, the recorder off and the label
// dark red.
void TestRecording::switchOnAtTheLastSeriesNumber()
{
    QFETCH(bool, digital);
    Recorder r;
    // Both are references into the window, so the test can set the number directly and sees the
    // outcome of the click without asking again.
    int16_t& series = digital ? r.window->iMessreiheDig() : r.window->iMessreiheAna();
    bool& active = digital ? r.window->bDigitalActive() : r.window->bAnalogActive();
    series = 32767;
    if (digital)
        r.window->lblDigital_Click(0);
    else
        r.window->lblAnalog_Click(0);
    QCOMPARE(series, int16_t(32767));
    QVERIFY(!active);
    QCOMPARE(r.sink.messages.size(), 1);
    QVERIFY(r.sink.messages[0].contains(QStringLiteral("32767")));
    QCOMPARE(widgetBackground(digital ? r.window->lblDigital[0] : r.window->lblAnalog[0]),
             vbcolor::DarkRed);
}

// Each row spoils the selection in one way; the recorders must say so once,
// go on, and write again once the user selects a good file.
void TestRecording::failedWritesAreReportedAndRecover_data()
{
    // The expected word is the file name, so the message tells the user which file is meant. With
    // nothing selected there is no name, and the message has to say that.
    QTest::addColumn<QString>("spoil");
    QTest::addColumn<QString>("expected"); // a word the message must hold
    QTest::newRow("nothing selected") << "none"
                                      << "ausgewählt";
    QTest::newRow("not a database") << "junk"
                                    << "junk";
    QTest::newRow("empty file") << "empty"
                                << "empty";
    QTest::newRow("database without the tables") << "foreign"
                                                 << "foreign";
    QTest::newRow("a folder") << "folder"
                              << "folder";
}

void TestRecording::failedWritesAreReportedAndRecover()
{
    QFETCH(QString, spoil);
    QFETCH(QString, expected);
    Recorder r;
    if (spoil == "junk")
        writeBytes(r.path(spoil), QByteArray(4096, '\x5a'));
    else if (spoil == "empty")
        writeBytes(r.path(spoil), QByteArray());
    else if (spoil == "foreign") {
        sqlite3* db = nullptr;
        sqlite3_open(r.path(spoil).toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    if (spoil == "folder") {
        // The list shows no folders; a race could: a file when the list was
        // read, a folder by the time it is written.
        writeBytes(r.path(spoil), QByteArray());
        r.window->Command1_Click();
        QVERIFY(QFile::remove(r.path(spoil)));
        QVERIFY(QDir().mkdir(r.path(spoil)));
    }
    // Keeps the bytes of the spoiled file to show later that failed writes changed nothing. For
    // "none" and "folder" no file can be opened and the result is empty; the comparison leaves
    // them out.
    const QByteArray before = [&] {
        QFile f(r.path(spoil));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    if (spoil == "none")
        r.select(QString());
    else if (spoil == "folder")
        r.select(spoil);
    else
        r.refreshAndSelect(spoil);

    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.window->chkAnalog[0]->setChecked(true);
    r.fake->mask = 1;
    // Tries come at 50, 1050 and so on to 4050, five for each recorder, but only the first of each
    // is reported.
    r.runTo(5000);
    // Once per cause and recorder, not every second; the switches stay on.
    QCOMPARE(r.sink.messages.size(), 2);
    for (const QString& m : r.sink.messages)
        QVERIFY2(m.contains(expected), qPrintable(m));
    QVERIFY(r.digLines().isEmpty());
    QVERIFY(r.anaLines().isEmpty());
    QVERIFY(r.window->bDigitalActive() && r.window->bAnalogActive());
    if (spoil != "none" && spoil != "folder") {
        QFile f(r.path(spoil));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Mended: the next write after the hold-off succeeds.
    r.select(QStringLiteral("log"));
    // The failed try at 4050 started a hold-off too, so the next try is at 5050. Running to 5500
    // allows one record for each recorder and no second one.
    r.runTo(5500);
    QCOMPARE(digitalRecords(r.db).size(), 1);
    QCOMPARE(analogRecords(r.db).size(), 1);
    QCOMPARE(r.digLines().size(), 1);
    QCOMPARE(r.anaLines().size(), 1);
    QCOMPARE(r.sink.messages.size(), 2);

    // The same cause again after a success is news again.
    if (spoil == "none")
        r.select(QString());
    else
        r.select(spoil);
    // The tries at 6050 and 7050 fail again. The success in between has cleared the remembered
    // cause, so each recorder reports once more: 2 + 2 = 4.
    r.runTo(8000);
    QCOMPARE(r.sink.messages.size(), 4);
}

void TestRecording::bothFailuresOfOneTickStayReadable()
{
    // The real message window: the analog failure must not hide the digital one.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Datenbanken"));
    QVERIFY(QDir().mkpath(folder));
    VirtualScheduler s(kNoon);
    WindowMessageSink sink;
    Platform p{s, s, sink, folder};
    FakeBoard* fake = nullptr;
    // The board owns the driver; fake is a plain pointer beside it. It stays null until the
    // factory has run, so it is used only after the click on lblCon.
    mod8055 board([&fake]() -> std::unique_ptr<board::BoardDriver> {
        auto b = std::make_unique<FakeBoard>();
        fake = b.get();
        return b;
    });
    modFkt fkt;
    frmMain w(p, board, fkt);
    sink.setParent(&w);
    w.lblCon_Click(0);
    w.chkAnalog[0]->setChecked(true);
    w.lblDigital_Click(0);
    w.lblAnalog_Click(0);
    fake->mask = 1;
    // One poll is enough: both recorders are free at the start and both try to write at 50.
    s.advance(50); // nothing selected: one tick, two failures
    const QStringList open = sink.openMessages();
    QCOMPARE(open.size(), 2);
    QVERIFY2(open[0].contains(QStringLiteral("analogen")), qPrintable(open[0]));
    QVERIFY2(open[1].contains(QStringLiteral("digitale")), qPrintable(open[1]));
    QVERIFY(sink.shownText().contains(open[0]) && sink.shownText().contains(open[1]));
    // Five more seconds bring further failed tries with the same causes; the open messages must
    // neither grow nor change their order.
    s.advance(5000);
    QCOMPARE(sink.openMessages(), open);
}

// After the file is removed, the tries at 1050 and 2050 must fail with one message. Opening a
// missing path with SQLite's defaults would create a new file, so its absence shows that the
// recorder does not do that.
void TestRecording::deletedFileIsNotWrittenBehindTheUsersBack()
{
    Recorder r;
    r.window->lblDigital_Click(0);
    r.fake->mask = 1;
    r.runTo(50);
    QCOMPARE(digitalRecords(r.db).size(), 1);
    QVERIFY(QFile::remove(r.db));
    r.runTo(2200);
    QCOMPARE(r.sink.messages.size(), 1);
    QVERIFY(!QFile::exists(r.db)); // nothing made anew under the old name
    QCOMPARE(r.digLines().size(), 1);

    const QString fresh = r.path(QStringLiteral("fresh"));
    logfiles::makeLogDatabase(fresh);
    r.refreshAndSelect(QStringLiteral("fresh"));
    // The try at 3050 is the first after the new selection and goes to "fresh". The list has two
    // lines by then: the one from before the removal and this one.
    r.runTo(3300);
    QCOMPARE(digitalRecords(fresh).size(), 1);
    QCOMPARE(r.digLines().size(), 2);
}

void TestRecording::valueTheFieldCannotHold_data()
{
    QTest::addColumn<int>("step"); // how the value changes from poll to poll
    QTest::addColumn<int>("sign"); // -1: too small from the second second on
    QTest::newRow("the same value") << 0 << 1;
    QTest::newRow("a value changing at every poll") << 1 << 1;
    QTest::newRow("too large, then too small") << 0 << -1;
}

// The message holds the value, the cause does not: it is told once while it lasts.
void TestRecording::valueTheFieldCannotHold()
{
    QFETCH(int, step);
    QFETCH(int, sign);
    Recorder r;
    r.window->chkAnalog[0]->setChecked(true);
    r.window->lblAnalog_Click(0);
    for (int poll = 0; r.scheduler.elapsedMs() < 3000; ++poll) {
        // The value changes at every poll, but only those at 50, 1050 and 2050 come to a write, in
        // rounds 0, 20 and 40. With step 1 they are 40000, 40020 and 40040; with sign -1 they are
        // 40000, -40000 and -40000. All are refused, and one message covers them.
        r.fake->analog1 = (40000 + poll * step) * (sign < 0 && poll >= 20 ? -1 : 1);
        r.scheduler.advance(50);
    }
    QCOMPARE(r.sink.messages.size(), 1);
    QCOMPARE(analogRecords(r.db).size(), 0);
    QVERIFY(r.anaLines().isEmpty());
    // From 3000 the value fits, and the try at 3050 stores it. The name is empty and the series 1,
    // as nothing was loaded.
    r.fake->analog1 = 100;
    r.runTo(3500);
    QCOMPARE(analogRecords(r.db), QStringList{"|100|2026-12-18 12:00:03|1"});
}

void TestRecording::secondChannelFailsAfterTheFirstIsSaved_data()
{
    QTest::addColumn<int>("analog1");
    QTest::addColumn<int>("analog2");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("channel 2 fails after channel 1 is saved")
        << 1 << -40000 << QStringList{"|1|2026-12-18 12:00:00|1"}
        << QStringList{" Wert= 1 (18.12.2026 12:00:00)"};
    QTest::newRow("channel 1 fails, channel 2 is saved all the same")
        << 40000 << 5 << QStringList{"|5|2026-12-18 12:00:00|1"}
        << QStringList{" Wert= 5 (18.12.2026 12:00:00)"};
}

// Each channel's record stands on its own; the failing one is told once.
void TestRecording::secondChannelFailsAfterTheFirstIsSaved()
{
    QFETCH(int, analog1);
    QFETCH(int, analog2);
    QFETCH(QStringList, stored);
    Recorder r;
    r.window->chkAnalog[0]->setChecked(true);
    r.window->chkAnalog[1]->setChecked(true);
    r.window->lblAnalog_Click(0);
    r.fake->analog1 = analog1;
    r.fake->analog2 = analog2;
    r.runTo(50);
    QCOMPARE(analogRecords(r.db), stored);
    // QTEST takes the expected value from the "listed" column by itself, which is why that column
    // has no QFETCH above.
    QTEST(r.anaLines(), "listed");
    QCOMPARE(r.sink.messages.size(), 1);
    // Period after period: the good channel goes on, the bad one is not told again.
    r.runTo(3050);
    QCOMPARE(analogRecords(r.db).size(), 4);
    QCOMPARE(r.anaLines().size(), 4);
    QCOMPARE(r.sink.messages.size(), 1);
}

// Re-reading the file list is no new choice: a file put in place of the chosen
// one stays refused until the user selects it.
void TestRecording::refreshKeepsAReplacedFileRefused()
{
    Recorder r;
    r.load();
    r.window->lblDigital_Click(0);
    r.fake->mask = 1;
    r.runTo(50);
    QCOMPARE(digitalRecords(r.db).size(), 1);
    // Another file of the same name takes its place.
    const QString other = r.path(QStringLiteral("andere"));
    logfiles::makeLogDatabase(other);
    QVERIFY(QFile::remove(r.db));
    QVERIFY(QFile::rename(other, r.db));
    // The path is the same, yet the tries at 1050 and 2050 find a different file behind it and
    // refuse it. The count of 0 is read from that new file.
    r.runTo(2050);
    QCOMPARE(digitalRecords(r.db).size(), 0);
    QCOMPARE(r.sink.messages.size(), 1);
    QVERIFY2(r.sink.messages[0].contains(QStringLiteral("ersetzt")),
             qPrintable(r.sink.messages[0]));
    r.window->Command1_Click();
    // The refresh keeps the name selected; the tries at 3050 and 4050 must still be refused.
    QCOMPARE(r.window->ui()->flOrt->fileName(), QStringLiteral("log"));
    r.runTo(4050);
    QCOMPARE(digitalRecords(r.db).size(), 0);
    // The user's own click on the row is the new choice.
    const QModelIndex row = r.window->ui()->flOrt->currentIndex();
    QVERIFY(row.isValid());
    // The row is already the current one, so no change of selection could tell the window of the
    // new choice. The click signal alone stands for it.
    Q_EMIT r.window->ui()->flOrt->clicked(row);
    r.runTo(6050);
    QVERIFY(digitalRecords(r.db).size() >= 1);
}

// Starts recording as the command line would, with nobody at the window. The same Application is
// first given two unusable names, so the test also shows that a failed start leaves it ready for a
// good one.
void TestRecording::recordOptionStartsUnattended()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog"));
    QDir().mkpath(program + QStringLiteral("/Datenbanken"));
    logfiles::makeLogDatabase(program + QStringLiteral("/Datenbanken/Lauf"));
    VirtualScheduler s(kNoon);
    ListMessageSink sink;
    Application app(parseOptions({"--demo", "--record", "Lauf"}), program, QString(), &s, &s,
                    &sink);
    QStringList reported;
    app.setReport([&reported](const QString& t) { reported << t; });
    // A database that cannot be used is said, and the recorders stay off.
    QVERIFY(!app.startRecording(QStringLiteral("fehlt")));
    QCOMPARE(sink.messages.size(), 1);
    // The text goes both to the message sink and to the report callback, word for word.
    QCOMPARE(reported, sink.messages);
    QVERIFY(!app.window().bDigitalActive() && !app.window().bAnalogActive());
    // This file exists but is no database, unlike the missing one above; it has to be refused at
    // the start too, not at the first write.
    writeBytes(program + QStringLiteral("/Datenbanken/kaputt"), "kein SQLite");
    QVERIFY(!app.startRecording(QStringLiteral("kaputt")));
    QCOMPARE(sink.messages.size(), 2);
    QVERIFY2(sink.messages[1].contains(QStringLiteral("kaputt")), qPrintable(sink.messages[1]));
    QVERIFY(!app.window().bDigitalActive() && !app.window().bAnalogActive());
    sink.messages.clear();
    QVERIFY(app.startRecording(QStringLiteral("Lauf")));
    frmMain& w = app.window();
    // One successful call has connected the board, loaded the log and switched both recorders on.
    QVERIFY(w.bCardOnline && w.bDigitalActive() && w.bAnalogActive());
    QCOMPARE(w.lblStatusDB[0]->text(), QStringLiteral("Lauf geladen"));
    s.advance(10000);
    const QString db = program + QStringLiteral("/Datenbanken/Lauf");
    QVERIFY(digitalRecords(db).size() >= 5);
    // Rounds at 50, 1050 and so on to 9050 make ten, with two records each. The option must
    // therefore have ticked both channels, since the test ticks none.
    QCOMPARE(analogRecords(db).size(), 20); // both channels, ten periods
    QVERIFY(sink.messages.isEmpty());
}

// No board at the start of --record: looked for every 2 s, recorded once it answers.
void TestRecording::recordOptionWaitsForTheBoard()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog"));
    QDir().mkpath(program + QStringLiteral("/Datenbanken"));
    const QString db = program + QStringLiteral("/Datenbanken/Lauf");
    logfiles::makeLogDatabase(db);
    VirtualScheduler s(kNoon);
    ListMessageSink sink;
    FakeBoard* fake = nullptr;
    Application app(parseOptions({"--record", "Lauf"}), program, QString(), &s, &s, &sink,
                    [&fake]() -> std::unique_ptr<board::BoardDriver> {
                        auto b = std::make_unique<FakeBoard>();
                        // A result of -1 lets open() fail until the test sets it to 0. Mask 1
                        // holds Digital1 active, so there is something to record from the first
                        // poll after the connection.
                        b->openResult = -1;
                        b->mask = 1;
                        fake = b.get();
                        return b;
                    });
    // A missing board is no failed start: the call returns true, the recorders are on, and one
    // message announces the repeated attempts.
    QVERIFY(app.startRecording(QStringLiteral("Lauf")));
    QCOMPARE(sink.messages.size(), 1);
    QVERIFY2(sink.messages[0].contains(QStringLiteral("neuer Versuch alle 2 s")),
             qPrintable(sink.messages[0]));
    frmMain& w = app.window();
    QVERIFY(w.bDigitalActive() && w.bAnalogActive());
    s.advance(5000);
    QVERIFY(!w.bCardOnline);
    QCOMPARE(fake->calls.count(QStringLiteral("open(0)")), 3); // at 0, 2 and 4 s
    QVERIFY(digitalRecords(db).isEmpty());
    QVERIFY(analogRecords(db).isEmpty());
    fake->openResult = 0;
    // The next attempt falls at 6 s and succeeds, leaving two seconds up to 8 s for records. The
    // count of 4 also shows that the attempts stop once the board is open.
    s.advance(3000);
    QVERIFY(w.bCardOnline);
    QVERIFY(!digitalRecords(db).isEmpty());
    QVERIFY(!analogRecords(db).isEmpty());
    QCOMPARE(fake->calls.count(QStringLiteral("open(0)")), 4);
}

// In every regional format both recorders store each record with its time,
// in the morning and in the afternoon, and list it with the time as text.
void TestRecording::everyLocale()
{
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against a short list of locales, with which the loops below would pass having checked
    // next to nothing.
    QVERIFY(locales.size() > 100);
    // One small log for all; its fsyncs cost least on a RAM disk.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir dir((shm ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
                      QStringLiteral("/travik-locales-XXXXXX"));
    const QString db = dir.filePath(QStringLiteral("log"));
    logfiles::makeLogDatabase(db);
    VirtualScheduler clock(QDateTime(QDate(2026, 12, 18), QTime(9, 5, 7)));
    modFkt fkt;
    SelectedFile selected;
    DigitalRecorder digital(fkt, clock, selected);
    AnalogRecorder analog(fkt, clock, selected);
    // The result tests as true when the recorder refuses to switch on. From the fresh state this
    // makes series 1, the last field of every expected record.
    QVERIFY(!digital.switchOn() && !analog.switchOn());
    // Only the first channel is ticked, so each analog call must return exactly one result.
    const AnalogRecorder::Inputs inputs{{{true, QStringLiteral("Analog1"), 128}, {false, {}, 0}}};

    // Failures are gathered instead of ending the test at the first, so one run counts them all
    // over all locales.
    QStringList expectedDigital, expectedAnalog, failures;
    for (const QLocale& locale : locales) {
        QLocale::setDefault(locale);
        // 9:05:07 has a one-digit hour, minute and second; 15:05:07 cannot be told from 3:05:07 if
        // a format loses its afternoon mark.
        for (const QTime& time : {QTime(9, 5, 7), QTime(15, 5, 7)}) {
            clock.setNow(QDateTime(QDate(2026, 12, 18), time));
            const QDateTime at = clock.now();
            // The locale is passed here, but the recorders receive none. Their text matches only
            // if they follow the default set just above.
            const QString text = timeStampText(at, locale);
            const QString where = locale.name() + QLatin1Char(' ') + time.toString();
            const QString iso =
                QStringLiteral("2026-12-18 ") + time.toString(QStringLiteral("HH:mm:ss"));
            // The clock is set, not advanced, so no hold-off would ever run out by itself. Without
            // this call the second input would be ignored.
            digital.endHoldOff();
            const auto d = digital.input(0, QStringLiteral("Digital1"), at, db);
            if (!d || !d->ok ||
                d->line.text() != QStringLiteral("Signal von Digital1 (") + text + ')' ||
                text.isEmpty())
                failures << where + ": " +
                                (d ? d->failure + d->line.text() : QStringLiteral("nothing"));
            analog.endHoldOff();
            const std::vector<WriteResult> a = analog.input(inputs, at, db);
            if (a.size() != 1 || !a[0].ok ||
                a[0].line.text() != QStringLiteral("Analog1 Wert= 128 (") + text + ')')
                failures << where + ": " +
                                (a.empty() ? QStringLiteral("nothing")
                                           : a[0].failure + a[0].line.text());
            expectedDigital << QStringLiteral("Digital1|%1|1").arg(iso);
            expectedAnalog << QStringLiteral("Analog1|128|%1|1").arg(iso);
        }
    }
    // Put back before the checks, because a failing QVERIFY2 returns at once and would leave the
    // last locale in force.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    qInfo("%lld locales, %lld records per table", qint64(locales.size()),
          qint64(expectedDigital.size()));
    QVERIFY2(
        failures.isEmpty(),
        qPrintable(
            QStringLiteral("%1 failures, first: %2").arg(failures.size()).arg(failures.value(0))));
    fkt.releaseAll();
    // Compares whole tables in order, so a missing, doubled or misplaced record is found as well
    // as a wrong time.
    QCOMPARE(digitalRecords(db), expectedDigital);
    QCOMPARE(analogRecords(db), expectedAnalog);
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
