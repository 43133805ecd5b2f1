// SPDX-License-Identifier: GPL-3.0-or-later
// The write-ahead log is folded into the main file off the record's write: a
// record costs one sync, the fold comes on the timers, and it never waits for
// a reader; what a reader still sees is folded at a later try.

#include "FaultVfs.h"
#include "db/Dao.h"
#include "db/LogFolding.h"
#include "platform/VirtualScheduler.h"
#include "support/LogFiles.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

namespace {

const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));

// A log written through the engine, its folding on virtual time.
struct Log
{
    Log() : clock(kNoon), folding(clock)
    {
        path = dir.filePath(QStringLiteral("log"));
        FaultVfs::instance().watch(dir.path());
        logfiles::makeLogDatabase(path);
        db = dao::DBEngine::Workspaces(0).OpenDatabase(path);
        rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
        write(QStringLiteral("erster"));
        clock.advance(dao::LogFolding::quietMs);
    }
    ~Log()
    {
        rs.reset();
        db.reset();
    }
    void write(const QString& text)
    {
        rs->AddNew();
        rs->Fields(QStringLiteral("Ereignis")).setValue(text);
        rs->Fields(QStringLiteral("Zeit")).setValue(clock.now());
        rs->Fields(QStringLiteral("Messreihe")).setValue(1);
        rs->Update();
    }
    // Digital records in a copy of the main file alone, without its log.
    int inMainFile()
    {
        const QString copy = dir.filePath(QStringLiteral("kopie%1").arg(++copies));
        if (!QFile::copy(path, copy))
            return -1;
        return int(logfiles::digitalRecords(copy).size());
    }
    int stored() const { return int(logfiles::digitalRecords(path).size()); }

    QTemporaryDir dir;
    VirtualScheduler clock;
    dao::LogFolding folding;
    QString path;
    dao::DatabasePtr db;
    dao::RecordsetPtr rs;
    int copies = 0;
};

} // namespace

class TestFolding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { FaultVfs::instance(); }
    void oneSyncPerRecord();
    void whenFolded_data();
    void whenFolded();
    void readerKeepsFramesForALaterFold();
};

// Ten records a second apart: ten syncs, each its record's commit. The fold's
// own syncs come when its timer fires.
void TestFolding::oneSyncPerRecord()
{
    Log log;
    log.write(QStringLiteral("a")); // starts the log anew after the fold
    FaultVfs& vfs = FaultVfs::instance();
    vfs.countOnly(FaultVfs::Sync);
    for (int i = 0; i < 10; ++i) {
        log.clock.advance(1000);
        log.write(QStringLiteral("b%1").arg(i));
    }
    QCOMPARE(vfs.faultCalls(), quint64(10));
    QCOMPARE(log.stored(), 12);
    QCOMPARE(log.inMainFile(), 1);
    log.clock.advance(dao::LogFolding::quietMs);
    QVERIFY(vfs.faultCalls() > 10);
    QCOMPARE(log.inMainFile(), 12);
}

void TestFolding::whenFolded_data()
{
    QTest::addColumn<int>("gapMs"); // between two writes; 0: a single one
    QTest::addColumn<int>("dueMs"); // after the first write not yet folded
    QTest::newRow("one record, then quiet") << 0 << dao::LogFolding::quietMs;
    QTest::newRow("a record a second: folded while writing") << 1000 << dao::LogFolding::everyMs;
    QTest::newRow("a record every 1.5 s") << 1500 << dao::LogFolding::everyMs;
    QTest::newRow("a record every 3 s: each pause folds") << 3000 << dao::LogFolding::quietMs;
}

// The main file gets the records once writing pauses for quietMs, and while
// writes keep coming everyMs after the first one not yet folded; not before.
void TestFolding::whenFolded()
{
    QFETCH(int, gapMs);
    QFETCH(int, dueMs);
    Log log;
    const int64_t start = log.clock.elapsedMs();
    int written = 0;
    for (;;) {
        log.write(QStringLiteral("w%1").arg(written++));
        if (gapMs == 0 || log.clock.elapsedMs() + gapMs - start >= dueMs)
            break;
        log.clock.advance(gapMs);
    }
    log.clock.advance(start + dueMs - 1 - log.clock.elapsedMs());
    QCOMPARE(log.inMainFile(), 1);
    log.clock.advance(1);
    QCOMPARE(log.inMainFile(), 1 + written);
    QCOMPARE(log.stored(), 1 + written);
}

// A reader's snapshot keeps the frames it sees in the log; the write never
// waits for it, and once it is gone, a later try folds the rest without a
// further write.
void TestFolding::readerKeepsFramesForALaterFold()
{
    Log log;
    sqlite3* reader = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(log.path).constData(), &reader, SQLITE_OPEN_READONLY,
                             nullptr),
             SQLITE_OK);
    QCOMPARE(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM tab_Digital;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    for (int i = 0; i < 3; ++i) {
        log.clock.advance(1000);
        log.write(QStringLiteral("r%1").arg(i));
    }
    log.clock.advance(dao::LogFolding::quietMs);
    QCOMPARE(log.stored(), 4);
    QCOMPARE(log.inMainFile(), 1);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    log.clock.advance(dao::LogFolding::everyMs);
    QCOMPARE(log.inMainFile(), 4);
}

QTEST_GUILESS_MAIN(TestFolding)
#include "tst_folding.moc"
