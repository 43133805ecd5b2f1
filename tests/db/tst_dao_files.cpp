// SPDX-License-Identifier: GPL-3.0-or-later
// The engine and the file on disk: other readers and writers, copies, names,
// and files that move while the program holds them.

#include "DaoTestSupport.h"
#include "db/Dao.h"
#include "db/LogFolding.h"
#include "db/modFkt.h"
#include "platform/VirtualScheduler.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using dao::DBEngine;

namespace {

const QString kZeit = QStringLiteral("01.02.2024 10:00:00");

QString countDigital(const QString& file)
{
    RawDb raw(file);
    return raw.scalar(QStringLiteral("SELECT count(*) FROM tab_Digital"));
}

// The sqlite3 shell as a second program on the file.
class Shell
{
public:
    explicit Shell(const QString& file)
    {
        m_proc.setProgram(QStandardPaths::findExecutable(QStringLiteral("sqlite3")));
        m_proc.setArguments({QStringLiteral("-batch"), file});
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
    }
    ~Shell()
    {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(10000))
            m_proc.kill();
    }
    // Sends the statements and waits until the shell has printed the marker after them.
    QString run(const QString& sql)
    {
        m_proc.write((sql + QStringLiteral("\nSELECT 'fertig';\n")).toUtf8());
        QByteArray out;
        while (!out.contains("fertig") && m_proc.waitForReadyRead(10000))
            out += m_proc.readAll();
        return QString::fromUtf8(out);
    }
    bool started() { return m_proc.waitForStarted(); }

private:
    QProcess m_proc;
};

} // namespace

class TestDaoFiles : public QObject
{
    Q_OBJECT
    modFkt fkt; // the database objects these tests share

private slots:
    void init();
    void cleanup();

    void readerInAnotherProcessNeverFailsAWrite();
    void writerInAnotherProcessGivesLockedError();
    void copiesHoldTheRecord_data();
    void copiesHoldTheRecord();
    void connectionReusedAcrossOpens();

    void awkwardNames_data();
    void awkwardNames();
    void prefixOfAwkwardNameIsNotOpened();

    void fileReplacedBetweenWrites();
    void fileDeletedBetweenWrites_data();
    void fileDeletedBetweenWrites();
    void closeReleasesTheFile();
    void checkpointCutShortStillOpens();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void requireShell();
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDaoFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestDaoFiles::cleanup()
{
    fkt.releaseAll();
    m_dir.reset();
}

void TestDaoFiles::requireShell()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("sqlite3 shell not installed");
}

void TestDaoFiles::readerInAnotherProcessNeverFailsAWrite()
{
    requireShell();
    const QString file = path(QStringLiteral("geteilt.db"));
    makeLogDatabase(file);
    writeDigital(file, QStringLiteral("vorher"), kZeit, 1);

    Shell reader(file);
    QVERIFY(reader.started());
    const QString out = reader.run(QStringLiteral("BEGIN; SELECT count(*) FROM tab_Digital;"));
    QVERIFY2(out.contains(QLatin1String("1\n")), qPrintable(out));
    // The reader keeps its transaction open while the program records.
    for (int i = 0; i < 5; ++i)
        writeDigital(file, QStringLiteral("Digital%1").arg(i), kZeit, 2, &fkt.dbLog,
                     &fkt.rsDigital);
    QVERIFY2(reader.run(QStringLiteral("SELECT count(*) FROM tab_Digital;")).contains("1\n"),
             "the reader's snapshot changed inside its transaction");
    QVERIFY(
        reader.run(QStringLiteral("COMMIT; SELECT count(*) FROM tab_Digital;")).contains("6\n"));
    QCOMPARE(countDigital(file), QStringLiteral("6"));
}

void TestDaoFiles::writerInAnotherProcessGivesLockedError()
{
    requireShell();
    const QString file = path(QStringLiteral("gesperrt.db"));
    makeLogDatabase(file);
    {
        Shell writer(file);
        QVERIFY(writer.started());
        writer.run(QStringLiteral("BEGIN IMMEDIATE;"));
        try {
            writeDigital(file, QStringLiteral("x"), kZeit, 1);
            QFAIL("written under another writer's lock");
        } catch (const dao::Error& e) {
            QVERIFY2(e.message().contains(QStringLiteral("gesperrt")), qPrintable(e.message()));
            QVERIFY(e.message().contains(QDir::toNativeSeparators(file)));
        }
        writer.run(QStringLiteral("ROLLBACK;"));
    }
    writeDigital(file, QStringLiteral("danach"), kZeit, 1);
    QCOMPARE(countDigital(file), QStringLiteral("1"));
}

void TestDaoFiles::copiesHoldTheRecord_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the file with its -wal, nothing writing") << "with log";
    QTest::newRow("the file alone, once folded") << "folded";
    QTest::newRow("the file alone, once closed") << "closed";
}

// A record's write syncs only the write-ahead log; the main file gets it when
// the log is folded in, off the write, or when the file is closed. A copy is
// whole with the log beside it, or of the main file alone after either.
void TestDaoFiles::copiesHoldTheRecord()
{
    QFETCH(QString, when);
    VirtualScheduler clock(QDateTime(QDate(2024, 2, 1), QTime(10, 0)));
    dao::LogFolding folding(clock);
    const QString file = path(QStringLiteral("log.db"));
    makeLogDatabase(file);
    clock.advance(dao::LogFolding::quietMs); // the names of the new file folded in
    QDir().mkpath(path(QStringLiteral("kopie")));
    auto lastInCopy = [&](int i, bool withLog) {
        const QString copy = path(QStringLiteral("kopie/log%1-%2.db").arg(i).arg(withLog));
        if (!QFile::copy(file, copy))
            return QStringLiteral("no copy");
        if (withLog && !QFile::copy(file + QStringLiteral("-wal"), copy + QStringLiteral("-wal")))
            return QStringLiteral("no copy of the log");
        RawDb raw(copy);
        if (raw.scalar(QStringLiteral("SELECT count(*) FROM tab_Namen")) != QLatin1String("7"))
            return QStringLiteral("names missing");
        return raw.scalar(QStringLiteral("SELECT Ereignis FROM tab_Digital ORDER BY rowid DESC"));
    };
    for (int i = 1; i <= 3; ++i) {
        const QString record = QStringLiteral("Satz%1").arg(i);
        const QString before = i == 1 ? QString() : QStringLiteral("Satz%1").arg(i - 1);
        // The program keeps its objects, as the recorder does between writes.
        writeDigital(file, record, kZeit, 1, &fkt.dbLog, &fkt.rsDigital);
        // The write itself left the main file as it was.
        QCOMPARE(lastInCopy(i * 10, false), before);
        if (when == "with log") {
            QCOMPARE(lastInCopy(i, true), record);
            clock.advance(dao::LogFolding::quietMs);
        } else if (when == "folded") {
            clock.advance(dao::LogFolding::quietMs - 1);
            QCOMPARE(lastInCopy(i * 10 + 1, false), before);
            clock.advance(1);
            QCOMPARE(lastInCopy(i, false), record);
        } else {
            fkt.releaseAll();
            QCOMPARE(lastInCopy(i, false), record);
        }
    }
}

void TestDaoFiles::connectionReusedAcrossOpens()
{
    // Many opens of one file share its connection: the old objects released on
    // every assignment leave the file open and no side file multiplies.
    const QString file = path(QStringLiteral("oft.db"));
    makeLogDatabase(file);
    for (int i = 0; i < 50; ++i)
        writeDigital(file, QStringLiteral("x"), kZeit, 1, &fkt.dbLog, &fkt.rsDigital);
    QCOMPARE(countDigital(file), QStringLiteral("50"));
    QCOMPARE(fkt.rsDigital->RecordCount(), 50L);
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    QVERIFY2(files.size() <= 3, qPrintable(files.join(QLatin1Char(','))));
}

void TestDaoFiles::awkwardNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("hash") << QStringLiteral("run #3");
    QTest::newRow("question mark") << QStringLiteral("what?");
    QTest::newRow("percent") << QStringLiteral("100%");
    QTest::newRow("percent escape") << QStringLiteral("a%20b");
    QTest::newRow("uri option") << QStringLiteral("x?mode=rwc&vfs=unix-none");
    QTest::newRow("spaces") << QStringLiteral(" Messung vom Montag ");
    QTest::newRow("umlauts") << QStringLiteral("Größenmessung äöü");
}

void TestDaoFiles::awkwardNames()
{
    QFETCH(QString, name);
    const QString file = path(name);
    makeLogDatabase(file);
    writeDigital(file, QStringLiteral("Digital1"), kZeit, 1);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{name});
    {
        RawDb raw(file);
        QCOMPARE(raw.scalar(QStringLiteral("SELECT Ereignis FROM tab_Digital")),
                 QStringLiteral("Digital1"));
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{name});
}

void TestDaoFiles::prefixOfAwkwardNameIsNotOpened()
{
    // "run " exists, "run #3" does not: the open must not land on "run ".
    makeLogDatabase(path(QStringLiteral("run ")));
    makeLogDatabase(path(QStringLiteral("what")));
    QVERIFY_THROWS_EXCEPTION(dao::Error,
                             writeDigital(path(QStringLiteral("run #3")), "x", kZeit, 1));
    QVERIFY_THROWS_EXCEPTION(dao::Error,
                             writeDigital(path(QStringLiteral("what?")), "x", kZeit, 1));
    QCOMPARE(countDigital(path(QStringLiteral("run "))), QStringLiteral("0"));
    QCOMPARE(countDigital(path(QStringLiteral("what"))), QStringLiteral("0"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("run "), QStringLiteral("what")}));
}

void TestDaoFiles::fileReplacedBetweenWrites()
{
    const QString file = path(QStringLiteral("log.db"));
    const QString old = path(QStringLiteral("alt.db"));
    const QString fresh = path(QStringLiteral("neu.db"));
    makeLogDatabase(file);
    makeLogDatabase(fresh);
    writeDigital(file, QStringLiteral("erster"), kZeit, 1, &fkt.dbLog, &fkt.rsDigital);
    // A second name keeps the old file reachable, to see what it gets.
    QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(old).constData()), 0);
    QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()),
             0);

    // The objects kept from before refuse to write into the old file.
    fkt.rsDigital->AddNew();
    fkt.rsDigital->Fields(QStringLiteral("Ereignis")).setValue(QStringLiteral("verloren"));
    try {
        fkt.rsDigital->Update();
        QFAIL("written into a file no longer at its path");
    } catch (const dao::Error& e) {
        QVERIFY2(e.message().contains(QStringLiteral("ersetzt")), qPrintable(e.message()));
    }
    // The next recording write opens anew and reaches the file now at the path.
    writeDigital(file, QStringLiteral("zweiter"), kZeit, 1, &fkt.dbLog, &fkt.rsDigital);
    fkt.dbLog.reset();
    fkt.rsDigital.reset();
    QCOMPARE(RawDb(old).rows(QStringLiteral("SELECT Ereignis FROM tab_Digital")),
             (QList<QStringList>{{"erster"}}));
    QCOMPARE(RawDb(file).rows(QStringLiteral("SELECT Ereignis FROM tab_Digital")),
             (QList<QStringList>{{"zweiter"}}));
}

void TestDaoFiles::fileDeletedBetweenWrites_data()
{
    QTest::addColumn<bool>("openFirst"); // a write by path before the held objects write
    QTest::newRow("held objects after a new open failed") << true;
    QTest::newRow("held objects right after the deletion") << false;
}

void TestDaoFiles::fileDeletedBetweenWrites()
{
    QFETCH(bool, openFirst);
    const QString file = path(QStringLiteral("log.db"));
    const QString keep = path(QStringLiteral("behalten.db"));
    makeLogDatabase(file);
    writeDigital(file, QStringLiteral("erster"), kZeit, 1, &fkt.dbLog, &fkt.rsDigital);
    QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(keep).constData()), 0);
    QVERIFY(QFile::remove(file));

    if (openFirst) {
        try {
            writeDigital(file, QStringLiteral("verloren"), kZeit, 1);
            QFAIL("written into a deleted file");
        } catch (const dao::Error& e) {
            QVERIFY2(e.message().contains(QStringLiteral("nicht gefunden")),
                     qPrintable(e.message()));
        }
    }
    // The objects kept from before write nowhere either, and say why.
    QString message;
    try {
        fkt.rsDigital->AddNew();
        fkt.rsDigital->Fields(QStringLiteral("Ereignis")).setValue(QStringLiteral("verloren"));
        fkt.rsDigital->Update();
    } catch (const dao::Error& e) {
        message = e.message();
    }
    QVERIFY2(message.contains(QStringLiteral("gelöscht")), qPrintable(message));
    fkt.dbLog.reset();
    fkt.rsDigital.reset();
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(RawDb(keep).rows(QStringLiteral("SELECT Ereignis FROM tab_Digital")),
             (QList<QStringList>{{"erster"}}));
}

void TestDaoFiles::closeReleasesTheFile()
{
    const QString file = path(QStringLiteral("zu.db"));
    dao::DatabasePtr db = DBEngine::Workspaces(0).CreateDatabase(file, kLocale);
    LogLayout::defineTables(*db);
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Namen"));
    db->Close();
    QVERIFY_THROWS_EXCEPTION(dao::Error, rs->AddNew());
    QVERIFY_THROWS_EXCEPTION(dao::Error, db->OpenRecordset(QStringLiteral("tab_Namen")));
    // Closed for good: the file alone, and it can be renamed into place.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("zu.db")});
    QVERIFY(QFile::rename(file, path(QStringLiteral("da.db"))));
    writeDigital(path(QStringLiteral("da.db")), QStringLiteral("x"), kZeit, 1);
    QCOMPARE(countDigital(path(QStringLiteral("da.db"))), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestDaoFiles)
// A checkpoint that a full disk cut short leaves page 1 speaking of pages the
// main file does not hold yet; the write-ahead log still has them, so the log
// must open and keep every record.
void TestDaoFiles::checkpointCutShortStillOpens()
{
    const QString file = path(QStringLiteral("voll.db"));
    makeLogDatabase(file);
    writeDigital(file, QStringLiteral("erster"), kZeit, 1);
    {
        sqlite3* raw = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, SQLITE_OPEN_READWRITE,
                                 nullptr),
                 SQLITE_OK);
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(raw, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(sqlite3_exec(raw,
                                  "INSERT INTO tab_Digital(Ereignis, Zeit, Messreihe) VALUES "
                                  "('nur im Protokoll', '2026-12-18 12:00:00', 1)",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        sqlite3_close(raw);
    }
    QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    // Page 1 as a cut-short checkpoint leaves it: more pages than the file has.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QByteArray header = f.read(100);
    const quint32 pages = quint32(uchar(header[28])) << 24 | quint32(uchar(header[29])) << 16 |
                          quint32(uchar(header[30])) << 8 | quint32(uchar(header[31]));
    const quint32 claimed = pages + 20;
    const char count[4] = {char(claimed >> 24), char(claimed >> 16), char(claimed >> 8),
                           char(claimed)};
    QVERIFY(f.seek(28));
    QCOMPARE(f.write(count, 4), qint64(4));
    f.close();

    writeDigital(file, QStringLiteral("danach"), kZeit, 2);
    fkt.dbLog.reset();
    fkt.rsDigital.reset();
    RawDb check(file);
    QCOMPARE(check.scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QCOMPARE(check.scalar(QStringLiteral("SELECT count(*) FROM tab_Digital")),
             QStringLiteral("302"));
}

#include "tst_dao_files.moc"
