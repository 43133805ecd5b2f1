// SPDX-License-Identifier: GPL-3.0-or-later
// A full disk or an I/O error at every single write or sync of one recording
// write and of one creation: a clear message, nothing committed lost, nothing
// half made left behind, and success again once the fault is gone.

#include "FaultVfs.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "main/frmCreate.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSet>
#include <QtTest>

#include <memory>
#include <sqlite3.h>

namespace {

const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));

QString tempBase()
{
    // On Linux this folder normally lives in memory, which keeps the many databases and syncs of
    // these tests quick; elsewhere the system's temporary folder serves.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

QStringList listing(const QString& folder)
{
    // Hidden entries are included so that a leftover whose name starts with a dot is noticed.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString integrity(const QString& path)
{
    const auto rows = logfiles::query(path, QStringLiteral("PRAGMA integrity_check"));
    // Without a row the placeholder makes the comparison with "ok" fail with a readable text
    // instead of indexing an empty list.
    return rows.isEmpty() ? QStringLiteral("(unreadable)") : rows[0][0].toString();
}

// Keys must run 1, 2, 3 and so on: 1, 2, 4 fails at r = 2, where 3 is expected. An empty table
// passes.
bool keysContiguous(const QString& path, const char* table, const char* key)
{
    const auto rows = logfiles::query(path, QStringLiteral("SELECT %1 FROM %2 ORDER BY %1")
                                                .arg(QLatin1String(key), QLatin1String(table)));
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r][0].toLongLong() != r + 1)
            return false;
    return true;
}

void dropConnections(modFkt& fkt)
{
    fkt.releaseAll();
}

// The main window recording into "log", one recorder's write at a time.
struct Recording : MainFixture
{
    // The database must exist before the window is pointed at it: the bare name "log" set below
    // means the same file as path.
    explicit Recording(bool analog) : MainFixture(kNoon, true, tempBase()), analog(analog)
    {
        path = dataFolder + QStringLiteral("/log");
        FaultVfs::instance().watch(dataFolder);
        logfiles::makeLogDatabase(path);
        window->Command1_Click();
        window->ui()->flOrt->setFileName(QStringLiteral("log"));
        connect();
        if (analog) {
            // Two channels give two records per write, the number recordsPerWrite() answers for
            // the analog case.
            window->chkAnalog[0]->setChecked(true);
            window->chkAnalog[1]->setChecked(true);
        } else {
            window->lblDigital_Click(0);
        }
    }
    // Runs before the base fixture is torn down, so the connections are gone before its members
    // are.
    ~Recording() { dropConnections(fkt); }
    EventListModel& list() const
    {
        return analog ? *window->lsEventsAnaModel : *window->lsEventsDigModel;
    }
    // Records one write: an input pulse, or the analog recorder switched on
    // for one period. Lines the list gained.
    int writeOnce()
    {
        // Both counts are taken before the trigger, so the loop below can tell a new line or a new
        // message from older ones.
        const int lines = list().count();
        const qsizetype messages = sink.messages.size();
        if (analog)
            window->lblAnalog_Click(0);
        else
            fake->mask = 1;
        // At most 60 steps of 50 ms, 3 s of scheduler time; a failed write ends the wait through
        // its message, as no line may come then.
        for (int k = 0; k < 60 && list().count() == lines && sink.messages.size() == messages; ++k)
            scheduler.advance(50);
        // The second click switches the recorder off again, so that one call stands for one
        // period.
        if (analog)
            window->lblAnalog_Click(0);
        fake->mask = 0;
        scheduler.advance(1100); // past the hold-off and the analog period
        // Counted only after the last advance, so a line that came late is included.
        return list().count() - lines;
    }
    int recordsPerWrite() const { return analog ? 2 : 1; }
    // Reads the file, not the list, so that the two can be held against each other.
    qsizetype storedRecords() const
    {
        return analog ? logfiles::analogRecords(path).size()
                      : logfiles::digitalRecords(path).size();
    }
    bool analog;
    QString path;
};

} // namespace

// Both tests work alike: a run without a fault counts the write or sync calls of one action, then
// the action is repeated with the fault at call 1, 2 and so on up to that count, with the state
// checked after each round.
class TestIoFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void recordingWrite_data();
    void recordingWrite();
    void creation_data();
    void creation();

private:
    FaultVfs* vfs = nullptr;
};

void TestIoFaults::initTestCase()
{
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    vfs = &FaultVfs::instance();
}

void TestIoFaults::recordingWrite_data()
{
    QTest::addColumn<bool>("analog");
    // The kind of call to count and to fail; the same value goes to countOnly() and armFault(), so
    // n means the same call in both.
    QTest::addColumn<unsigned>("ops");
    QTest::addColumn<int>("code");
    // True keeps the fault up from the chosen call on, false fails that call alone.
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<QString>("cause");
    const QString full = QStringLiteral("der Datenträger ist voll");
    const QString io = QStringLiteral("(Ein-/Ausgabefehler)");
    // Two recorders with three faults each make six rows.
    for (bool analog : {false, true}) {
        const char* r = analog ? "analog, both channels" : "digital";
        QTest::addRow("%s, disk full from a write on", r)
            << analog << unsigned(FaultVfs::Write) << SQLITE_FULL << true << full;
        QTest::addRow("%s, I/O error at one write", r)
            << analog << unsigned(FaultVfs::Write) << SQLITE_IOERR_WRITE << false << io;
        QTest::addRow("%s, I/O error at one sync", r)
            << analog << unsigned(FaultVfs::Sync) << SQLITE_IOERR_FSYNC << false << io;
    }
}

void TestIoFaults::recordingWrite()
{
    QFETCH(bool, analog);
    QFETCH(unsigned, ops);
    QFETCH(int, code);
    QFETCH(bool, sticky);
    QFETCH(QString, cause);

    quint64 calls = 0;
    {
        // The first write is left out of the count, just as the loop below makes one write before
        // arming the fault; otherwise call n would not be the same call in both. The block closes
        // this recording before the next one opens.
        Recording probe(analog);
        QCOMPARE(probe.writeOnce(), probe.recordsPerWrite());
        vfs->countOnly(ops);
        QCOMPARE(probe.writeOnce(), probe.recordsPerWrite());
        calls = vfs->faultCalls();
    }
    // With no calls the loop would not run and the test would prove nothing.
    QVERIFY(calls > 0);
    int reported = 0;
    for (quint64 n = 1; n <= calls; ++n) {
        const QString where = QStringLiteral("call %1 of %2").arg(n).arg(calls);
        // A new recording for each n keeps the effects of one fault out of the next round.
        Recording r(analog);
        QCOMPARE(r.writeOnce(), r.recordsPerWrite());
        const qsizetype messages = r.sink.messages.size();
        vfs->armFault(ops, n, code, sticky);
        const int gained = r.writeOnce();
        // A fault that was never reached would make the round an ordinary write.
        QVERIFY2(vfs->faultsHit() > 0, qPrintable(where));
        if (r.sink.messages.size() > messages) {
            ++reported;
            QCOMPARE(r.sink.messages.size(), messages + 1);
            const QString& m = r.sink.messages.last();
            QVERIFY2(m.startsWith(QStringLiteral("Fehler beim Speichern in „") + r.path) &&
                         m.contains(cause),
                     qPrintable(where + QStringLiteral(": ") + m));
            // A reported failure must also show as missing lines; with both analog channels one of
            // the two may still have been recorded.
            QVERIFY2(gained < r.recordsPerWrite(), qPrintable(where));
            if (sticky) {
                // Still full: the same cause is not reported again.
                QCOMPARE(r.writeOnce(), 0);
                QCOMPARE(r.sink.messages.size(), messages + 1);
            }
        } else {
            // A fault while the log is copied into the main file costs nothing:
            // the record is safe in the log already.
            QVERIFY2(gained == r.recordsPerWrite(), qPrintable(where));
        }
        vfs->disarm();
        // Taken after disarming: the next write must succeed in the same session, without
        // reconnecting and without another message.
        const qsizetype afterFault = r.sink.messages.size();
        QVERIFY2(r.writeOnce() == r.recordsPerWrite(),
                 qPrintable(where + QStringLiteral(": after")));
        QCOMPARE(r.sink.messages.size(), afterFault);
        // Exactly the shown records are stored: none lost, none reported
        // failed yet stored.
        QVERIFY2(r.storedRecords() == r.list().count(),
                 qPrintable(where + QStringLiteral(": %1 stored, %2 shown")
                                        .arg(r.storedRecords())
                                        .arg(r.list().count())));
        QCOMPARE(integrity(r.path), QStringLiteral("ok"));
        // Both tables are checked for either recorder, since the one not recorded into must stay
        // in order too.
        QVERIFY(keysContiguous(r.path, "tab_Digital", "PS_Digital"));
        QVERIFY(keysContiguous(r.path, "tab_Analog", "PS_Analog"));
    }
    // If each fault went unnoticed, the message checks above would never have run.
    QVERIFY2(reported > 0, "no fault was ever reported");
    qInfo("%s: %llu calls, %d reported", QTest::currentDataTag(), qulonglong(calls), reported);
}

void TestIoFaults::creation_data()
{
    QTest::addColumn<unsigned>("ops");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("sticky");
    QTest::newRow("disk full from a write on") << unsigned(FaultVfs::Write) << SQLITE_FULL << true;
    QTest::newRow("I/O error at one write")
        << unsigned(FaultVfs::Write) << SQLITE_IOERR_WRITE << false;
    QTest::newRow("I/O error at one sync")
        << unsigned(FaultVfs::Sync) << SQLITE_IOERR_FSYNC << false;
    QTest::newRow("I/O error from a sync on")
        << unsigned(FaultVfs::Sync) << SQLITE_IOERR_FSYNC << true;
}

void TestIoFaults::creation()
{
    QFETCH(unsigned, ops);
    QFETCH(int, code);
    QFETCH(bool, sticky);
    MainFixture m(kNoon, true, tempBase());
    vfs->watch(m.dataFolder);
    const QString other = m.dataFolder + QStringLiteral("/alt");
    // A neighbouring database that no failed creation may damage; its integrity is checked at the
    // end.
    logfiles::makeLogDatabase(other);
    const QStringList before = listing(m.dataFolder);
    QStringList withNew = before;
    withNew << QStringLiteral("neu");
    // The lists are compared in order, so the new name has to move to its sorted place.
    withNew.sort();
    const QString target = m.dataFolder + QStringLiteral("/neu");

    // The form lives only for this call, so each attempt starts with a new window.
    auto create = [&] {
        auto form = std::make_unique<frmCreate>(*m.platform, m.fkt, m.window.get());
        form->txtDBName->setText(QStringLiteral("neu"));
        form->btnCreate_Click();
    };
    // Removes the new database after checking it, so that the folder is back to its first state
    // and the name is free for the next round.
    auto checkCreated = [&](const QString& where) {
        QVERIFY2(m.fkt.dbLog, qPrintable(where));
        // SQLite normally deletes its side files when the last connection closes, so this comes
        // before the listing, which allows only the new file.
        dropConnections(m.fkt);
        QVERIFY2(listing(m.dataFolder) == withNew,
                 qPrintable(where + QStringLiteral(": ") + listing(m.dataFolder).join(' ')));
        QCOMPARE(integrity(target), QStringLiteral("ok"));
        // value(0) yields an empty value when there is no row, so an unreadable file counts as 0
        // and fails against 7.
        QCOMPARE(logfiles::query(target, QStringLiteral("SELECT count(*) FROM tab_Namen"))
                     .value(0)
                     .value(0)
                     .toInt(),
                 7);
        QVERIFY(QFile::remove(target));
        // Left by the read-only look above, not by the program.
        QFile::remove(target + QStringLiteral("-wal"));
        QFile::remove(target + QStringLiteral("-shm"));
    };

    vfs->countOnly(ops);
    create();
    const quint64 calls = vfs->faultCalls();
    checkCreated(QStringLiteral("without a fault"));
    QVERIFY(calls > 0);

    QSet<QString> causes;
    // One round more than there were calls: with 5 calls, rounds 1 to 5 must hit the fault and
    // round 6 must not, which shows that the count was exact.
    for (quint64 n = 1; n <= calls + 1; ++n) {
        const QString where = QStringLiteral("call %1 of %2").arg(n).arg(calls);
        const qsizetype messages = m.sink.messages.size();
        vfs->armFault(ops, n, code, sticky);
        create();
        // Read before disarming, and disarmed before the checks, so that their own file access
        // meets no fault.
        const int hits = vfs->faultsHit();
        vfs->disarm();
        QVERIFY2((hits > 0) == (n <= calls), qPrintable(where));
        if (QFileInfo::exists(target)) {
            // Only a fault nothing depended on may go unnoticed.
            QCOMPARE(m.sink.messages.size(), messages);
            checkCreated(where);
            continue;
        }
        QCOMPARE(m.sink.messages.size(), messages + 1);
        const QString& msg = m.sink.messages.last();
        QVERIFY2(msg.startsWith(QStringLiteral("Die Datenbank „neu“ wurde nicht erstellt: ")),
                 qPrintable(where + QStringLiteral(": ") + msg));
        // The user must see the name that was typed, not the hidden working name.
        QVERIFY2(!msg.contains(QLatin1String(".travik-neu")), qPrintable(msg));
        // Keeps the text after the first colon and blank, the cause alone; the set drops repeats
        // for the summary at the end.
        causes.insert(msg.mid(msg.indexOf(QLatin1String(": ")) + 2));
        // A failed creation must not leave a log database set, and the folder must look as it did
        // before.
        QVERIFY2(!m.fkt.dbLog, qPrintable(where));
        QVERIFY2(listing(m.dataFolder) == before,
                 qPrintable(where + QStringLiteral(": ") + listing(m.dataFolder).join(' ')));
        // The fault gone, the same name works.
        create();
        // The count stays at the one message of the failed try, so the repeat was silent.
        QCOMPARE(m.sink.messages.size(), messages + 1);
        checkCreated(where + QStringLiteral(", after the fault"));
    }
    QVERIFY(!causes.isEmpty());
    QCOMPARE(integrity(other), QStringLiteral("ok"));
    qInfo("%s: %llu calls; messages: %s", QTest::currentDataTag(), qulonglong(calls),
          qPrintable(QStringList(causes.values()).join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestIoFaults)
#include "tst_iofaults.moc"
