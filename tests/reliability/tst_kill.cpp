// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogLoader.h"
#include "db/modFkt.h"
#include "support/LogFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sqlite3.h>

namespace {

struct FileCheck
{
    QString integrity;
    qint64 digital = 0;
    qint64 analog = 0;
    bool digitalKeysContiguous = false;
    bool analogKeysContiguous = false;
};

qint64 scalar(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    qint64 v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

// The file as the next program finds it: opened like any reader, which also
// recovers the journal a killed writer left.
FileCheck checkFile(const QString& path)
{
    FileCheck c;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        c.integrity = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return c;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            c.integrity +=
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    else
        c.integrity = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    c.digital = scalar(db, "SELECT count(*) FROM tab_Digital");
    c.analog = scalar(db, "SELECT count(*) FROM tab_Analog");
    // Keys 1..n without a hole: no half-written record, none removed.
    c.digitalKeysContiguous =
        scalar(
            db,
            "SELECT count(*) = coalesce(max(PS_Digital), 0) AND coalesce(min(PS_Digital), 1) = 1 "
            "FROM tab_Digital") == 1;
    c.analogKeysContiguous =
        scalar(db,
               "SELECT count(*) = coalesce(max(PS_Analog), 0) AND coalesce(min(PS_Analog), 1) = 1 "
               "FROM tab_Analog") == 1;
    sqlite3_close(db);
    return c;
}

void writeInputs(const QString& path, int mask, int a1, int a2)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QStringLiteral("%1 %2 %3\n").arg(mask).arg(a1).arg(a2).toLatin1());
}

} // namespace

class TestKill : public QObject
{
    Q_OBJECT
    modFkt fkt; // the database objects these tests share
private Q_SLOTS:
    void killedWhileRecording();
};

// The real program, recording both kinds at their highest rate, killed at
// random moments: every kill leaves a whole file that the next start loads
// and records into.
void TestKill::killedWhileRecording()
{
    const QString program = qEnvironmentVariable("TRAVIK_PROGRAM");
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        QSKIP("TRAVIK_PROGRAM does not name the built program");
    const int kills = qEnvironmentVariableIntValue("TRAVIK_KILLS") > 0
                          ? qEnvironmentVariableIntValue("TRAVIK_KILLS")
                          : 60;
    // The journal's fsyncs are the cost of a start: a RAM disk where there is one.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir dir((shm ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
                      QStringLiteral("/travik-kill-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("travik"));
    QVERIFY(QFile::copy(program, copy));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Datenbanken"))));
    const QString db = dir.filePath(QStringLiteral("Datenbanken/lauf"));
    logfiles::makeLogDatabase(db);
    const QString inputs = dir.filePath(QStringLiteral("inputs"));

    QRandomGenerator rng(quint32(QDateTime::currentMSecsSinceEpoch()));
    const quint32 seed = rng.generate();
    rng.seed(seed);
    qInfo("seed %u", seed);

    QElapsedTimer total;
    total.start();
    FileCheck before = checkFile(db);
    int grew = 0;
    int done = 0;
    for (; done < kills && total.elapsed() < 200000; ++done) {
        // Every input on, the values moving: the file is re-read at every start.
        writeInputs(inputs, done % 2 ? 31 : 1, done % 256, 255 - done % 256);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(copy, {QStringLiteral("--sim-inputs"), inputs, QStringLiteral("--record"),
                       QStringLiteral("lauf")});
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));
        const int waitMs = 300 + int(rng.bounded(2701));
        // Waiting for an end that must not come: the program keeps running until killed.
        QVERIFY2(!p.waitForFinished(waitMs),
                 qPrintable(QStringLiteral("run %1 ended by itself: %2")
                                .arg(done)
                                .arg(QString::fromLocal8Bit(p.readAll()))));
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);

        const FileCheck after = checkFile(db);
        const QString at = QStringLiteral("after kill %1 at %2 ms").arg(done + 1).arg(waitMs);
        QVERIFY2(after.integrity == QLatin1String("ok"), qPrintable(at + ": " + after.integrity));
        QVERIFY2(after.digitalKeysContiguous && after.analogKeysContiguous, qPrintable(at));
        QVERIFY2(after.digital >= before.digital && after.analog >= before.analog,
                 qPrintable(QStringLiteral("%1: %2/%3 records, before %4/%5")
                                .arg(at)
                                .arg(after.digital)
                                .arg(after.analog)
                                .arg(before.digital)
                                .arg(before.analog)));
        if (after.digital > before.digital || after.analog > before.analog)
            ++grew;
        // Loads through the engine as the program's load does.
        try {
            const LogLoadResult loaded = loadLogDatabase(fkt, db);
            QCOMPARE(loaded.names, LogLayout::defaultNames());
            // An empty table loads as series 1; each start switches on the next.
            QVERIFY(loaded.iMessreiheDig <= done + 2 && loaded.iMessreiheAna <= done + 2);
        } catch (const dao::Error& e) {
            QFAIL(qPrintable(at + ": " + e.message()));
        }
        fkt.releaseAll();
        before = after;
    }
    qInfo("%d kills in %lld ms: %lld digital and %lld analog records, %d runs added records", done,
          total.elapsed(), before.digital, before.analog, grew);
    QVERIFY2(done >= std::min(kills, 50),
             qPrintable(QStringLiteral("only %1 kills in time").arg(done)));
    // Most runs live long enough to record: the program really was writing when killed.
    QVERIFY2(grew >= done / 2,
             qPrintable(QStringLiteral("%1 of %2 runs recorded").arg(grew).arg(done)));
}

QTEST_GUILESS_MAIN(TestKill)
#include "tst_kill.moc"
