// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DataFolder.h"
#include "platform/NumberText.h"
#include "platform/TimeStamp.h"
#include "platform/Timer.h"
#include "platform/VirtualScheduler.h"
#include "widgets/FileList.h"
#include "widgets/WindowMessageSink.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Tests the platform layer and two widgets built on it: timers, time stamp and number texts, the
// choice of the data folder, the file list and the message window. A slot with a partner ending in
// _data runs once for each row that partner adds and fetches its columns by name. The timer rules
// are checked twice with the same kind of step script, against virtual time by the ticks seen and
// against the real Qt timer by the countdowns registered, so a changed rule has to be changed in
// both tables. The file tests work in temporary folders of their own.
class TestPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timerSemantics_data();
    void timerSemantics();
    void timerHandlerMayMoveTime();
    void qtTimerKeepsItsCountdown_data();
    void qtTimerKeepsItsCountdown();
    void timeStamp_data();
    void timeStamp();
    void timeStampRejectsOtherText_data();
    void timeStampRejectsOtherText();
    void numberText();
    void dataFolder();
    void fileList();
    void fileListOrder_data();
    void fileListOrder();
    void fileListReadInBackground();
    void messageWindow();
};

namespace {
const QDateTime kStart(QDate(2026, 12, 18), QTime(12, 0, 0));
}

// Script: steps of "e" (enable), "d" (disable), "iN" (interval N), "aN" (advance N ms).
// Expected: the virtual times (ms) of the ticks.
void TestPlatform::timerSemantics_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QList<qint64>>("ticks");
    QTest::newRow("ticks once per interval")
        << QStringList{"i1000", "e", "a3500"} << QList<qint64>{1000, 2000, 3000};
    // Enabled at 0 and again at 600, the clock ends at 1200. The tick at 1000 shows that the first
    // countdown went on; a restarted one would be due at 1600, after the end.
    QTest::newRow("enabling an enabled timer keeps its countdown")
        << QStringList{"i1000", "e", "a600", "e", "a600"} << QList<qint64>{1000};
    // The countdown restarts at 600 and is due at 1600. Advancing 999 reaches 1599 without a tick,
    // and the last millisecond brings it.
    QTest::newRow("disable and enable starts a full countdown")
        << QStringList{"i1000", "e", "a600", "d", "e", "a999", "a1"} << QList<qint64>{1600};
    QTest::newRow("disabled timer never ticks")
        << QStringList{"i50", "e", "d", "a1000"} << QList<qint64>{};
    // Changed at 500, the timer is due at 500 + 3000 = 3500. Neither the old due time of 1000 nor
    // 3000 counted from enabling may appear.
    QTest::newRow("new interval counts from the change")
        << QStringList{"i1000", "e", "a500", "i3000", "a3500"} << QList<qint64>{3500};
    // The clock ends at 1100, so a countdown restarted at 500 would give no tick at all.
    QTest::newRow("same interval again changes nothing")
        << QStringList{"i1000", "e", "a500", "i1000", "a600"} << QList<qint64>{1000};
}

// Plays a row's steps on one virtual timer and notes the elapsed time at each tick. Time moves
// only in the "a" steps, so the result does not depend on the machine's speed.
void TestPlatform::timerSemantics()
{
    QFETCH(QStringList, script);
    QFETCH(QList<qint64>, ticks);
    VirtualScheduler s(kStart);
    auto t = s.createTimer();
    QList<qint64> seen;
    t->setHandler([&] { seen.append(s.elapsedMs()); });
    for (const QString& step : script) {
        const QChar op = step[0];
        // For "e" and "d" the rest is empty and the number becomes 0, which those steps do not
        // use.
        const int n = step.mid(1).toInt();
        if (op == 'e')
            t->setEnabled(true);
        else if (op == 'd')
            t->setEnabled(false);
        else if (op == 'i')
            t->setInterval(n);
        else if (op == 'a')
            s.advance(n);
    }
    QCOMPARE(seen, ticks);
}

void TestPlatform::timerHandlerMayMoveTime()
{
    // A handler that disables its timer, takes 30 ms and enables it again:
    // the next tick comes one interval after its end, as the polling tick relies on.
    VirtualScheduler s(kStart);
    auto poll = s.createTimer();
    auto other = s.createTimer();
    QList<qint64> seen;
    QList<qint64> otherSeen;
    poll->setInterval(50);
    // The handler ticks at 50, is busy until 80 and then enables the timer anew, so the next tick
    // is due at 130. Each round takes 30 + 50 = 80 ms.
    poll->setHandler([&] {
        seen.append(s.elapsedMs());
        poll->setEnabled(false);
        // Moves the clock from inside a handler, standing for work that takes time. Other timers
        // that fall due meanwhile have to wait until this handler returns.
        s.elapse(30);
        poll->setEnabled(true);
    });
    other->setInterval(60);
    // Due at 60, while the first handler runs from 50 to 80, it fires at 80 and still comes at
    // 120, not 140. The tick due at 300 falls into the handler running from 290 to 320 and is seen
    // at 320.
    other->setHandler([&] { otherSeen.append(s.elapsedMs()); });
    poll->setEnabled(true);
    other->setEnabled(true);
    s.advance(300);
    QCOMPARE(seen, (QList<qint64>{50, 130, 210, 290}));
    // The other timer waits for a running handler and fires late, keeping its schedule.
    QCOMPARE(otherSeen, (QList<qint64>{80, 120, 180, 240, 320}));
    // Advancing by 300 ends at 320, because the handler begun at 290 takes its full 30 ms.
    QCOMPARE(s.now(), kStart.addMSecs(320));
}

namespace {

// The event dispatcher of a thread that runs no event loop: it only keeps the
// registered timers. Every new countdown of a QTimer is a new registration, even
// where Qt hands the freed timer id out again, as it does at once.
class TimerRegistry : public QAbstractEventDispatcher
{
public:
    // No events are delivered, so no registered timer ever fires. The test is about when
    // countdowns start, not about ticks.
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int id, qint64 interval, Qt::TimerType type, QObject* object) override
    {
        // Counted apart from the map, whose size shows neither a timer that was stopped nor one
        // that was started again.
        ++registrations;
        timers.insert(id, {object, TimerInfo(id, int(interval), type)});
    }
    bool unregisterTimer(int id) override { return timers.remove(id) > 0; }
    bool unregisterTimers(QObject* object) override
    {
        // Removes each timer that belongs to the object and reports whether there was one.
        return timers.removeIf([object](auto it) { return it.value().first == object; }) > 0;
    }
    QList<TimerInfo> registeredTimers(QObject* object) const override
    {
        QList<TimerInfo> out;
        for (const auto& [owner, info] : timers)
            if (owner == object)
                out << info;
        return out;
    }
    // No time is kept here, so there is no remaining time to give.
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}

    // Goes up with each countdown started and never down; the timers still running are in the map.
    int registrations = 0;
    // Keyed by timer id, with the owning object beside the timer's data, since two of the
    // overrides select by owner.
    QHash<int, std::pair<QObject*, TimerInfo>> timers;
};

} // namespace

// Script as in timerSemantics, without time: the real Qt timer must start a new
// countdown exactly where the window timer rules say so.
void TestPlatform::qtTimerKeepsItsCountdown_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("countdowns");     // started in all
    QTest::addColumn<QList<int>>("running"); // intervals registered at the end
    QTest::newRow("enabling starts one") << QStringList{"i1000", "e"} << 1 << QList<int>{1000};
    QTest::newRow("enabling an enabled timer keeps its countdown")
        << QStringList{"i1000", "e", "e", "e"} << 1 << QList<int>{1000};
    QTest::newRow("the same interval again keeps it")
        << QStringList{"i1000", "e", "i1000"} << 1 << QList<int>{1000};
    // The running timer is registered a second time with 3000, and its first registration must be
    // gone at the end: two countdowns started, one left.
    QTest::newRow("a new interval starts a new one")
        << QStringList{"i1000", "e", "i3000"} << 2 << QList<int>{3000};
    QTest::newRow("disable and enable starts a new one")
        << QStringList{"i1000", "e", "d", "e"} << 2 << QList<int>{1000};
    QTest::newRow("disabling a disabled timer") << QStringList{"i1000", "d"} << 0 << QList<int>{};
    // The one countdown comes from enabling. Setting 2000 while disabled must add none and leave
    // nothing registered.
    QTest::newRow("a disabled timer's interval starts nothing")
        << QStringList{"i1000", "e", "d", "i2000"} << 1 << QList<int>{};
}

// Runs the steps on a thread whose event dispatcher is the registry, so each timer Qt starts or
// stops there is recorded at once and no waiting for real time is needed.
void TestPlatform::qtTimerKeepsItsCountdown()
{
    QFETCH(QStringList, script);
    // Starts at -1, so a script that did not run fails even in the row that expects 0 countdowns.
    int countdowns = -1;
    QList<int> running;
    auto* registry = new TimerRegistry;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // Created inside the thread, because a Qt timer registers with the dispatcher of the
        // thread it lives in. It is also destroyed there, when the function ends.
        std::unique_ptr<Timer> t = QtTimerFactory().createTimer();
        for (const QString& step : script) {
            if (step == QLatin1String("e"))
                t->setEnabled(true);
            else if (step == QLatin1String("d"))
                t->setEnabled(false);
            else
                t->setInterval(step.mid(1).toInt());
        }
        // Both results are copied out while the timer still exists. Destroying it would unregister
        // its countdown, and the registry itself belongs to the thread.
        countdowns = registry->registrations;
        for (const auto& timer : std::as_const(registry->timers))
            running << int(timer.second.interval);
    }));
    // Has to come before the start, as a running thread already has its dispatcher.
    thread->setEventDispatcher(registry); // owned by the thread from now on
    thread->start();
    // Once the thread has ended, the two results can be read here without a lock.
    thread->wait();
    QTEST(countdowns, "countdowns");
    QTEST(running, "running");
}

void TestPlatform::timeStamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDateTime afternoon(QDate(2026, 12, 18), QTime(13, 5, 7));
    const QDateTime midnight(QDate(2026, 12, 18), QTime(0, 0, 0));
    const QDateTime firstSecond(QDate(2027, 1, 1), QTime(0, 0, 1));
    const QDateTime lastSecond(QDate(2026, 12, 31), QTime(23, 59, 59));
    QTest::newRow("de_DE afternoon") << "de_DE" << afternoon << "18.12.2026 13:05:07";
    QTest::newRow("de_DE midnight: date alone") << "de_DE" << midnight << "18.12.2026";
    QTest::newRow("de_DE first second of a year")
        << "de_DE" << firstSecond << "01.01.2027 00:00:01";
    QTest::newRow("de_DE last second of a year") << "de_DE" << lastSecond << "31.12.2026 23:59:59";
    // The fraction is dropped before the form is chosen: 00:00:00.500 counts as midnight and gives
    // the date alone.
    QTest::newRow("de_DE half a second after midnight")
        << "de_DE" << midnight.addMSecs(500) << "18.12.2026";
    QTest::newRow("en_US afternoon") << "en_US" << afternoon << "12/18/2026 1:05:07 PM";
    QTest::newRow("en_US midnight") << "en_US" << midnight << "12/18/2026";
    QTest::newRow("en_US last second") << "en_US" << lastSecond << "12/31/2026 11:59:59 PM";
    QTest::newRow("en_US first second") << "en_US" << firstSecond << "1/1/2027 12:00:01 AM";
    // An empty text means that no exact form is demanded for this locale; the year and the way
    // back through the parser are still checked.
    QTest::newRow("C afternoon") << "C" << afternoon << QString();
    QTest::newRow("C first second") << "C" << firstSecond << QString();
    QTest::newRow("C midnight") << "C" << midnight << QString();
}

// Makes the text, compares it where the row gives one, and parses it back in the same locale. Each
// text made must be readable again to the second.
void TestPlatform::timeStamp()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    const QLocale l(locale);
    const QString made = timeStampText(time, l);
    if (!text.isEmpty())
        QCOMPARE(made, text);
    // The year must appear in full, since a text with two digits for it would lose the century.
    QVERIFY2(made.contains(QString::number(time.date().year())), qPrintable(made));
    const auto back = parseTimeStampText(made, l);
    QVERIFY2(back.has_value(), qPrintable(made));
    // The text holds no fractions, so the time expected back is cut to whole seconds. A date alone
    // must come back as midnight.
    const QTime whole(time.time().hour(), time.time().minute(), time.time().second());
    QCOMPARE(*back, QDateTime(time.date(), whole));
}

void TestPlatform::timeStampRejectsOtherText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("words") << "gestern";
    // Refused rather than completed to some century.
    QTest::newRow("two-digit year") << "18.12.26 13:05:07";
    // This row and the next have the right shape but a value out of range: the parser must refuse
    // them, not carry over into the next year or day.
    QTest::newRow("month 13") << "18.13.2026 13:05:07";
    QTest::newRow("hour 25") << "18.12.2026 25:05:07";
}

void TestPlatform::timeStampRejectsOtherText()
{
    QFETCH(QString, text);
    const auto t = parseTimeStampText(text, QLocale(QStringLiteral("de_DE")));
    // On failure this prints what the text was taken for.
    QVERIFY2(!t.has_value(), qPrintable(t ? t->toString(Qt::ISODate) : QString()));
}

void TestPlatform::numberText()
{
    QCOMPARE(plainNumber(128), QStringLiteral("128"));
    QCOMPARE(plainNumber(-5), QStringLiteral("-5"));
    // Where a minus sign would stand, a number that is not negative gets a blank, zero included,
    // so that " 0" and "-7" are equally wide.
    QCOMPARE(signedNumber(0), QStringLiteral(" 0"));
    QCOMPARE(signedNumber(128), QStringLiteral(" 128"));
    QCOMPARE(signedNumber(-7), QStringLiteral("-7"));
}

// Goes through the order of choice: the folder below the program, then the one below the user's
// folder, then an empty result. The user's folder is not created beforehand, so the function has
// to make the whole path.
void TestPlatform::dataFolder()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog"));
    const QString user = dir.filePath(QStringLiteral("user"));
    QVERIFY(QDir().mkpath(program));

    // Missing: created below the program's folder.
    QCOMPARE(resolveDataFolder(program, user), program + QStringLiteral("/Datenbanken"));
    QVERIFY(QFileInfo(program + QStringLiteral("/Datenbanken")).isDir());

    // A program folder that cannot take it (here: a file stands in the way) -> the user's.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(blocked));
    // A plain file of that name blocks the folder even for a user whom permissions would not stop.
    // It also serves the last case, where the user's path leads through this file and cannot be
    // created either.
    QFile f(blocked + QStringLiteral("/Datenbanken"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QCOMPARE(resolveDataFolder(blocked, user), user + QStringLiteral("/Datenbanken"));
    QVERIFY(QFileInfo(user + QStringLiteral("/Datenbanken")).isDir());

    // An installed program: the user's folder, whatever the program's folder allows.
    QCOMPARE(resolveDataFolder(QString(), user), user + QStringLiteral("/Datenbanken"));

    // Neither possible.
    QCOMPARE(resolveDataFolder(blocked, blocked + QStringLiteral("/Datenbanken/x")), QString());
}

void TestPlatform::fileList()
{
    QTemporaryDir dir;
    // The names ending in -wal, -shm and -journal are side files that SQLite keeps next to a
    // database. They, the hidden file and the folder made below must not be listed.
    for (const char* name : {"b.db", "a", "c.mdb", "a-wal", "a-shm", "a-journal", ".hidden"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    FileList list;
    // A missing folder is reported by false, and the same list can be given a valid path
    // afterwards.
    QVERIFY(!list.setPath(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(list.setPath(dir.path()));
    QStringList shown;
    for (int i = 0; i < list.count(); ++i)
        shown << list.name(i);
    QCOMPARE(shown, (QStringList{"a", "b.db", "c.mdb"}));
    // Setting a path selects nothing by itself.
    QCOMPARE(list.fileName(), QString());

    list.setFileName(QStringLiteral("b.db"));
    QCOMPARE(list.fileName(), QStringLiteral("b.db"));
    // The new file sorts first and moves b.db from row 1 to row 2. The selection must follow the
    // name, not the row.
    QFile(dir.filePath(QStringLiteral("0new"))).open(QIODevice::WriteOnly);
    list.refresh();
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.fileName(), QStringLiteral("b.db"));
    QFile::remove(dir.filePath(QStringLiteral("b.db")));
    list.refresh();
    // When the selected file is gone the selection becomes empty and does not pass to a neighbour.
    QCOMPARE(list.fileName(), QString());
    // A name changed in place, the folder as long as before, is read anew.
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("d"))));
    list.refresh();
    shown.clear();
    for (int i = 0; i < list.count(); ++i)
        shown << list.name(i);
    QCOMPARE(shown, (QStringList{"0new", "c.mdb", "d"}));
}

// The rows differ in collation: the same names take a different order, for instance Ä beside A in
// German but behind Z in Swedish.
void TestPlatform::fileListOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("German") << "de_DE";
    QTest::newRow("Swedish: Ä after Z") << "sv_SE";
}

// As the regional format's collation compares, capitals and small letters
// alike, as the folder's listing by QDir sorted it.
void TestPlatform::fileListOrder()
{
    QFETCH(QString, locale);
    // Mixes capitals, accents, digits, punctuation and other scripts, where a plain comparison of
    // character codes would give another order. Digits are compared as text, so "10" stands before
    // "9".
    const QStringList names{"b",     "A",   "Ä",   "a1",     "a10",       "a2",
                            "Z",     "_x",  "x y", "éclair", "10",        "9",
                            "-a",    "a-b", "ab",  "Log 1",  "Ω",         "日本",
                            "Zebra", "zz",  "Öl",  "ol",     "Messung 7", "messung 10"};
    QTemporaryDir dir;
    for (const QString& n : names)
        QVERIFY(QFile(dir.filePath(n)).open(QIODevice::WriteOnly));
    const QLocale before;
    // Set before the list is made, because the list gets no locale passed and has to take the
    // default one.
    QLocale::setDefault(QLocale(locale));
    FileList list;
    QVERIFY(list.setPath(dir.path()));
    QStringList shown;
    for (int i = 0; i < list.count(); ++i)
        shown << list.name(i);
    QCollator collator{QLocale(locale)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Works out the expected order on a copy, so names and now can be passed as they are.
    auto sorted = [&](QStringList l) {
        std::sort(l.begin(), l.end(),
                  [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        return l;
    };
    QCOMPARE(shown, sorted(names));

    // A few names come and go: the list read again puts them in their places.
    QStringList now = names;
    // Four names are added and two removed, so the second reading meets both changes at once, at
    // the start, in the middle and near the end.
    for (const QString& n : {QStringLiteral("Äpfel"), QStringLiteral("0"), QStringLiteral("zzz"),
                             QStringLiteral("m")}) {
        QVERIFY(QFile(dir.filePath(n)).open(QIODevice::WriteOnly));
        now << n;
    }
    for (const QString& n : {QStringLiteral("b"), QStringLiteral("日本")}) {
        QVERIFY(QFile::remove(dir.filePath(n)));
        now.removeAll(n);
    }
    list.refresh();
    shown.clear();
    for (int i = 0; i < list.count(); ++i)
        shown << list.name(i);
    // Put back before the last comparison, which leaves the function if it fails; later tests
    // would then run with this row's locale.
    QLocale::setDefault(before);
    QCOMPARE(shown, sorted(now));
}

// Read on a thread of its own: the list fills once the folder is read, and
// whatever asks for its rows earlier waits for the reading.
void TestPlatform::fileListReadInBackground()
{
    QTemporaryDir dir;
    for (const char* name : {"b", "a", "a-wal"})
        QVERIFY(QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly));
    // The byte FF is never valid in UTF-8, so no QString stands for this name. The file is
    // therefore made, and later removed, with the system calls on raw bytes.
    const QByteArray bad = QFile::encodeName(dir.path()) + "/x\xff";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    {
        FileList list;
        QSignalSpy read(&list, &FileList::folderRead);
        QVERIFY(list.setPath(dir.path(), FileList::Reading::InBackground));
        // No event loop has run yet, so the count itself must wait for the thread. It is 2 because
        // a-wal is left out and the unreadable name is kept apart.
        QCOMPARE(list.count(), 2);
        // The signal has already come once, sent while the count waited.
        QCOMPARE(read.count(), 1);
        QCOMPARE(list.name(0), QStringLiteral("a"));
        QCOMPARE(list.name(1), QStringLiteral("b"));
        // Such a name is reported with the offending byte written out as a backslash, x and two
        // hex digits.
        QCOMPARE(list.unrepresentable(), QStringList{QStringLiteral("x\\xFF")});
        // The thread's news arriving later changes nothing.
        QCoreApplication::processEvents();
        // The event loop has now delivered whatever the thread had posted; a second signal here
        // would mean the rows were taken over twice.
        QCOMPARE(read.count(), 1);
        QCOMPARE(list.count(), 2);
    }
    {
        // Let go of while it reads: nothing is left running.
        FileList list;
        // The list is destroyed right after the reading starts, so its destructor has to cope with
        // a thread still at work.
        QVERIFY(list.setPath(dir.path(), FileList::Reading::InBackground));
    }
    {
        // Or left to the event loop, as in the window.
        FileList list;
        QSignalSpy read(&list, &FileList::folderRead);
        QVERIFY(list.setPath(dir.path(), FileList::Reading::InBackground));
        // Nothing asks for the rows before this, so the result must arrive through the event loop
        // that the wait runs, within 10 s.
        QVERIFY(read.wait(10000));
        QCOMPARE(list.model()->rowCount(), 2);
    }
    ::unlink(bad.constData()); // QTemporaryDir leaves a name that is no text
}

void TestPlatform::messageWindow()
{
    QWidget owner;
    WindowMessageSink sink(&owner);
    // Counts the visible message boxes among the application's top-level windows. One that is
    // closed but not yet deleted is left out.
    auto boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return n;
    };
    sink.showMessage(QStringLiteral("Die Datei fehlt."));
    sink.showMessage(QStringLiteral("Die Datei fehlt."));
    QCOMPARE(boxes(), 1);
    QCOMPARE(sink.openMessages(), QStringList{QStringLiteral("Die Datei fehlt.")});
    QCOMPARE(sink.shownText(), QStringLiteral("Die Datei fehlt."));
    // Another message joins the one shown, on top, in the same window; a repeat
    // of a listed one is not added; nothing waits in a nested loop.
    sink.showMessage(QStringLiteral("Der Datenträger ist voll."));
    sink.showMessage(QStringLiteral("Die Datei fehlt."));
    // Looks like markup on purpose: it must be kept and shown letter by letter, which the plain
    // text format checked below ensures.
    sink.showMessage(QStringLiteral("<b>kein</b> Fett"));
    QCOMPARE(boxes(), 1);
    // Newest first. The repeated message neither appears twice nor moves up; it keeps its place at
    // the bottom.
    const QStringList open{QStringLiteral("<b>kein</b> Fett"),
                           QStringLiteral("Der Datenträger ist voll."),
                           QStringLiteral("Die Datei fehlt.")};
    QCOMPARE(sink.openMessages(), open);
    QCOMPARE(sink.shownText(), open.join(QStringLiteral("\n\n")));
    // The calls have returned and no modal window is open, so a message does not hold up the
    // program.
    QVERIFY(!QApplication::activeModalWidget());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            QCOMPARE(box->windowModality(), Qt::NonModal);
            QCOMPARE(box->textFormat(), Qt::PlainText);
        }
    }
    // Closed by the user, the next message opens the window with itself alone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
            w->close();
    // No event loop runs in this test, so deletions put off until later are carried out here by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(boxes(), 0);
    QCOMPARE(sink.shownText(), QString());
    QVERIFY(sink.openMessages().isEmpty());
    // The same text as at the start, now shown again: repeats are dropped only while the message
    // is still listed, and closing the window emptied the list.
    sink.showMessage(QStringLiteral("Die Datei fehlt."));
    QCOMPARE(boxes(), 1);
    QCOMPARE(sink.openMessages(), QStringList{QStringLiteral("Die Datei fehlt.")});
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
