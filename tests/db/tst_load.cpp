// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/mod8055.h"
#include "db/Dao.h"
#include "db/LogCreation.h"
#include "db/LogLayout.h"
#include "db/LogLoader.h"
#include "db/modFkt.h"
#include "main/frmMain.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "platform/TimeStamp.h"
#include "platform/VirtualScheduler.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

namespace {

// Runs loadLogDatabase on real files in a temporary folder and checks what it returns, which
// objects it leaves in the shared fkt, and what stays untouched when it throws. The tests build a
// log with createLog, alter it where needed through append, rawExec or plain file writes, then
// load it and compare. One fkt serves all rows, so init and cleanup release it around each of
// them. The names are checked twice: as the loader returns them and as the main window shows them.
const QStringList kDefaults{"Analog1",  "Analog2",  "Digital1", "Digital2",
                            "Digital3", "Digital4", "Digital5"};

// Gives one line per entry with name, size and SHA-1, sorted by name, so two results are equal
// only if no entry was added, removed, resized or rewritten. Hidden entries count too. Folders and
// files that cannot be opened get an empty hash.
QStringList folderState(const QString& folder)
{
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        QFile f(fi.filePath());
        QByteArray sum;
        if (fi.isFile() && f.open(QIODevice::ReadOnly))
            sum = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.fileName())
                   .arg(fi.size())
                   .arg(QString::fromLatin1(sum));
    }
    return out;
}

// Changes a file the way another program would, past our engine.
bool rawExec(const QString& path, const char* sql, int flags = SQLITE_OPEN_READWRITE)
{
    // SQLite usually hands back a handle even when opening fails, so the close below runs on both
    // paths, and the error text has to be read before it.
    sqlite3* db = nullptr;
    // The default flags lack SQLITE_OPEN_CREATE, so a wrong path fails instead of making a new
    // file. sqlite3_exec runs every statement in the text, which the rows with two statements
    // need.
    bool ok =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning("%s: %s", sql, sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// An empty array writes 0 bytes and 0 equals its size, so making a 0-byte file counts as success.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TstLoad : public QObject
{
    Q_OBJECT
    modFkt fkt; // the database objects these tests share

private:
    // Owns the folder on disk: resetting or replacing it deletes everything below it.
    std::unique_ptr<QTemporaryDir> root_;
    QString folder_;
    std::unique_ptr<VirtualScheduler> sched_;
    ListMessageSink sink_;
    // Declared after the scheduler and the sink it is built from, so it is destroyed before them.
    std::unique_ptr<Platform> platform_;

    QString dbPath(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

    // A new log database made as the user makes one, closed again.
    QString createLog(const QString& name)
    {
        // A failure only prints a warning and the path is returned all the same; the test then
        // fails at its own checks.
        const LogCreationResult made = createLogDatabase(folder_, name, LogLayout::defaultNames());
        if (!made.ok())
            qWarning("%s", qPrintable(made.error));
        return dbPath(name);
    }

    // Records appended as the recorders append them.
    void append(const QString& path, const QString& table, const QList<int>& series)
    {
        // The list order is the record order, so the last element is the series a load should
        // report. The database is opened anew for each record, and an empty list leaves the table
        // as it was.
        for (int s : series) {
            dao::DatabasePtr db = dao::DBEngine::Workspaces(0).OpenDatabase(path);
            dao::RecordsetPtr rs = db->OpenRecordset(table);
            rs->AddNew();
            rs->Fields(QStringLiteral("Ereignis")).setValue(QStringLiteral("Kanal"));
            if (table == QLatin1String("tab_Analog"))
                rs->Fields(QStringLiteral("Wert")).setValue(QStringLiteral("128"));
            rs->Fields(QStringLiteral("Zeit")).setValue(timeStampText(sched_->now()));
            rs->Fields(QStringLiteral("Messreihe")).setValue(QString::number(s));
            rs->Update();
        }
    }

    void releaseShared() { fkt.releaseAll(); }

private slots:
    // Qt Test calls this before each data row, not just once per test function, so every row
    // starts with an empty folder and released objects.
    void init()
    {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        folder_ = root_->filePath(QStringLiteral("Datenbanken"));
        QVERIFY(QDir().mkdir(folder_));
        // A fixed start time makes the Zeit texts the same on every run.
        sched_ = std::make_unique<VirtualScheduler>(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        sink_.messages.clear();
        platform_.reset(new Platform{*sched_, *sched_, sink_, folder_});
        releaseShared();
    }

    void cleanup()
    {
        // Release comes before the folder is deleted, because a platform such as Windows refuses
        // to remove a file that is still open.
        releaseShared();
        root_.reset();
    }

    void freshDatabase()
    {
        const QString path = createLog(QStringLiteral("neu"));
        const LogLoadResult r = loadLogDatabase(fkt, path);
        QCOMPARE(r.names, kDefaults);
        // Empty tables: 1, not 0.
        QCOMPARE(r.iMessreiheDig, int16_t(1));
        QCOMPARE(r.iMessreiheAna, int16_t(1));
        QVERIFY(fkt.dbLog && fkt.rsNamen && fkt.rsDigital && fkt.rsAnalog);
        QCOMPARE(fkt.dbLog->Name(), path);
    }

    void seriesOfLastRecord_data()
    {
        QTest::addColumn<QList<int>>("digital");
        QTest::addColumn<QList<int>>("analog");
        QTest::addColumn<int>("dig");
        QTest::addColumn<int>("ana");
        // Digital gets 5 and then 3, so 3 is expected; analog gets 2, 9, 4, so 4 and not the
        // maximum 9.
        QTest::newRow("last, not largest") << QList<int>{5, 3} << QList<int>{2, 9, 4} << 3 << 4;
        QTest::newRow("one table empty") << QList<int>{7} << QList<int>{} << 7 << 1;
        // Both ends of int16_t must come through without wrapping or clamping.
        QTest::newRow("16-bit ends") << QList<int>{-32768} << QList<int>{32767} << -32768 << 32767;
    }
    void seriesOfLastRecord()
    {
        QFETCH(QList<int>, digital);
        QFETCH(QList<int>, analog);
        QFETCH(int, dig);
        QFETCH(int, ana);
        const QString path = createLog(QStringLiteral("reihen"));
        append(path, QStringLiteral("tab_Digital"), digital);
        append(path, QStringLiteral("tab_Analog"), analog);

        const LogLoadResult r = loadLogDatabase(fkt, path);
        QCOMPARE(int(r.iMessreiheDig), dig);
        QCOMPARE(int(r.iMessreiheAna), ana);
    }

    // The names as the loader reads them, and as a load through the main window
    // shows them in name boxes that held "vorher": boxes without a row keep their text.
    void namesRows_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("boxes");
        // What the seven boxes hold before the load. With three rows in the table, the expected
        // boxes are three default names followed by four times "vorher".
        const QStringList before(7, QStringLiteral("vorher"));
        QTest::newRow("seven") << QByteArray() << kDefaults << kDefaults;
        QTest::newRow("three") << QByteArray("DELETE FROM tab_Namen WHERE PS_Namen > 3;")
                               << kDefaults.mid(0, 3) << kDefaults.mid(0, 3) + before.mid(3);
        QTest::newRow("one") << QByteArray("DELETE FROM tab_Namen WHERE PS_Namen > 1;")
                             << kDefaults.mid(0, 1) << kDefaults.mid(0, 1) + before.mid(1);
        QTest::newRow("eight: the first seven")
            << QByteArray("INSERT INTO tab_Namen (Namen) VALUES ('Achter');") << kDefaults
            << kDefaults;
        // A null QString compares equal to an empty one, so this row accepts either from the
        // loader.
        QStringList emptied = kDefaults;
        emptied[2] = QString();
        QTest::newRow("empty name")
            << QByteArray("UPDATE tab_Namen SET Namen = '' WHERE PS_Namen = 3;") << emptied
            << emptied;
        // 30 characters, 59 and 60 UTF-16 units: whole in the boxes, no pair split.
        const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
        QStringList astral = kDefaults;
        // One unit plus 29 pairs makes 59, with the pairs starting at odd offsets, so a cut after
        // 30 units would split one. The other name has 30 pairs, 60 units, starting at even
        // offsets, where a cut at an odd count would split one.
        astral[0] = QLatin1Char('a') + emoji.repeated(29);
        astral[6] = emoji.repeated(30);
        QTest::newRow("30 characters outside the BMP")
            << QStringLiteral("UPDATE tab_Namen SET Namen = '%1' WHERE PS_Namen = 1;"
                              "UPDATE tab_Namen SET Namen = '%2' WHERE PS_Namen = 7;")
                   .arg(astral[0], astral[6])
                   .toUtf8()
            << astral << astral;
    }
    void namesRows()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, names);
        QFETCH(QStringList, boxes);
        const QString path = createLog(QStringLiteral("namen"));
        if (!sql.isEmpty())
            QVERIFY(rawExec(path, sql.constData()));
        const LogLoadResult r = loadLogDatabase(fkt, path);
        QCOMPARE(r.names, names);

        mod8055 board({});
        frmMain w(*platform_, board, fkt);
        // Filled before the load so that a box the load skips can be told from one it cleared.
        for (QLineEdit* box : w.txtFkt)
            box->setText(QStringLiteral("vorher"));
        w.ui()->flOrt->setFileName(QStringLiteral("namen"));
        // Calls the click handler directly, with only the file name set; the folder was given to
        // the platform in init.
        w.lblLoadDB_Click(0);
        QVERIFY2(sink_.messages.isEmpty(), qPrintable(sink_.messages.join('\n')));
        QStringList shown;
        for (QLineEdit* box : w.txtFkt)
            shown << box->text();
        QCOMPARE(shown, boxes);
    }

    void badFiles_data()
    {
        // The kind texts are matched again in badFiles. One that matches nothing there leaves an
        // intact copy, which loads and so fails with "no dao::Error".
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random";
        QTest::newRow("empty 0-byte file") << "empty";
        QTest::newRow("truncated to half a page") << "half";
        QTest::newRow("truncated to one page") << "page";
        QTest::newRow("SQLite file of another layout") << "other";
        QTest::newRow("tab_Digital missing") << "noDigital";
        QTest::newRow("tab_Namen empty") << "noNames";
        QTest::newRow("NULL name") << "nullName";
        QTest::newRow("NULL Messreihe, digital") << "nullDig";
        QTest::newRow("NULL Messreihe, analog") << "nullAna";
    }
    void badFiles()
    {
        QFETCH(QString, kind);
        // A good load first: a failed one must leave its objects in place.
        const QString good = createLog(QStringLiteral("gut"));
        loadLogDatabase(fkt, good);
        // Kept to compare with fkt after the failed load.
        const dao::DatabasePtr db = fkt.dbLog;
        const dao::RecordsetPtr namen = fkt.rsNamen, dig = fkt.rsDigital, ana = fkt.rsAnalog;

        const QString path = dbPath(QStringLiteral("kaputt"));
        if (kind == QLatin1String("random")) {
            QByteArray bytes(8192, Qt::Uninitialized);
            // The fixed seed gives the same 8192 bytes, 2048 numbers of 4 bytes, on every run.
            QRandomGenerator gen(4711);
            gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            QVERIFY(writeFile(path, bytes));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(writeFile(path, QByteArray()));
        } else if (kind == QLatin1String("other")) {
            QVERIFY(rawExec(path,
                            "CREATE TABLE Notizen (Text TEXT); "
                            "INSERT INTO Notizen VALUES ('hallo');",
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        } else {
            QFile::copy(good, path);
            QVERIFY(QFileInfo::exists(path));
            const char* sql = nullptr;
            if (kind == QLatin1String("noDigital"))
                sql = "DROP TABLE tab_Digital;";
            else if (kind == QLatin1String("noNames"))
                sql = "DELETE FROM tab_Namen;";
            else if (kind == QLatin1String("nullName"))
                sql = "UPDATE tab_Namen SET Namen = NULL WHERE PS_Namen = 2;";
            else if (kind == QLatin1String("nullDig"))
                sql = "INSERT INTO tab_Digital (Ereignis, Messreihe) VALUES ('x', 4);"
                      "INSERT INTO tab_Digital (Ereignis, Messreihe) VALUES ('x', NULL);";
            else if (kind == QLatin1String("nullAna"))
                sql = "INSERT INTO tab_Analog (Ereignis, Wert, Messreihe) VALUES ('x', 1, NULL);";
            // The two truncation kinds have no SQL. In nullDig the series 4 stands before the
            // NULL, so a loader that fell back to an earlier record would be caught.
            if (sql)
                QVERIFY(rawExec(path, sql));
            if (kind == QLatin1String("half") || kind == QLatin1String("page")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                const QByteArray header = f.read(18);
                // SQLite keeps its page size big-endian in header bytes 16 and 17: 0x10 0x00 gives
                // 4096, so the file is cut to 2048 or 4096 bytes. The uchar casts stop a byte
                // above 127 from turning negative.
                const int pageSize = uchar(header[16]) << 8 | uchar(header[17]);
                // The file must be longer than one page, or cutting it to one page would change
                // nothing.
                QVERIFY(pageSize >= 512 && f.size() > pageSize);
                QVERIFY(f.resize(kind == QLatin1String("half") ? pageSize / 2 : pageSize));
            }
        }
        // Taken after the bad file is ready, so only what the load itself does can make a
        // difference.
        const QStringList before = folderState(folder_);

        QString message;
        try {
            loadLogDatabase(fkt, path);
        } catch (const dao::Error& e) {
            message = e.message();
        }
        QVERIFY2(!message.isEmpty(), "no dao::Error");
        // The failed load may neither change the bad file or the good one nor leave a side file
        // behind.
        QCOMPARE(folderState(folder_), before);
        QVERIFY(fkt.dbLog == db);
        QVERIFY(fkt.rsNamen == namen);
        QVERIFY(fkt.rsDigital == dig);
        QVERIFY(fkt.rsAnalog == ana);
    }

    void missingFileCreatesNothing()
    {
        QString message;
        try {
            loadLogDatabase(fkt, dbPath(QStringLiteral("weg")));
        } catch (const dao::Error& e) {
            message = e.message();
        }
        QVERIFY(!message.isEmpty());
        // No log was made in this test, so any entry here, even a hidden one, came from the load
        // attempt.
        QVERIFY(QDir(folder_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
};

// With Qt Widgets in use this macro creates a QApplication, which the main window in namesRows
// needs.
QTEST_MAIN(TstLoad)
#include "tst_load.moc"
