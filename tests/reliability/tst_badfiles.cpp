// SPDX-License-Identifier: GPL-3.0-or-later
// Bad database files in the data folder: loading and recording give a message,
// the program goes on, and a file that is not a log database stays exactly as it was.

#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtTest>
#include <sqlite3.h>

namespace {

// Fixtures are written under this name in the data folder, and the tests look for it again in the
// file list, in refusal messages and in the status text "probe geladen".
const QString kName = QStringLiteral("probe");

// Runs SQL on a file through the sqlite3 C API, outside the engine.
QString rawExec(const QString& path, const QString& sql, bool noCheckpointOnClose = false)
{
    // sqlite3_open_v2 normally hands back a handle even when it fails, which is why the error text
    // can be read from it and why the close below runs on both paths. Closing a null handle does
    // nothing.
    sqlite3* db = nullptr;
    QString err;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        err = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        // Normally the last connection to close a WAL database copies the frames into the main
        // file and deletes -wal and -shm. makeWalPair needs both files to stay, so it switches
        // that off.
        if (noCheckpointOnClose)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // Fixtures hold what the engine's own checks would refuse.
        sqlite3_exec(db, "PRAGMA ignore_check_constraints=ON", nullptr, nullptr, nullptr);
        // sqlite3_exec stops at the first statement that fails, so later ones in the same string
        // do not run. It allocates the message itself; sqlite3_free releases it and accepts null
        // when there was no error.
        char* msg = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK)
            err = QString::fromUtf8(msg ? msg : "?");
        sqlite3_free(msg);
    }
    sqlite3_close(db);
    return err;
}

// QVERIFY2 returns from the function it stands in, so RAW works only in functions returning void,
// and a failure inside a helper leaves that helper but not the test that called it. The do-while
// makes it one statement, which the else-if chain in makeFixture relies on. The sql argument
// appears twice, so keep side effects out of it.
#define RAW(path, sql)                                                                             \
    do {                                                                                           \
        const QString e_ = rawExec(path, sql);                                                     \
        QVERIFY2(e_.isEmpty(), qPrintable(e_ + " in: " + QString(sql)));                           \
    } while (false)

// A file that cannot be opened gives the same empty array as an empty file. Callers that need real
// contents check the size afterwards, as makeFixture and makeHotJournal do.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole contents, creating the file if needed. A failed check marks the test as
// failed but returns only from here, so the caller carries on until it asks
// QTest::currentTestFailed().
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The fixed seed gives the same bytes on every run, so a failing row can be repeated. bounded(256)
// yields 0 to 255, the full range of a byte.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

// The DDL the engine gives a log table, to make near-copies of it.
QString tableSql(const QString& path, const QString& table)
{
    // SQLite keeps the CREATE statement as text in its schema table, without a closing semicolon.
    // An unknown table gives no row and so an empty string.
    const auto rows = logfiles::query(
        path, QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = '%1'").arg(table));
    return rows.isEmpty() ? QString() : rows[0][0].toString();
}

// A log database made by the engine, with records, as one self-contained file.
void makeGood(const QString& path, int records = 5,
              const QStringList& names = LogLayout::defaultNames())
{
    logfiles::makeLogDatabase(path, names);
    QString sql = QStringLiteral("PRAGMA journal_mode=DELETE; BEGIN;");
    for (int i = 0; i < records; ++i) {
        // The name cycles through Digital1 to Digital5 and the minute wraps at 60, so time stamps
        // repeat in larger files. For i = 7 the row is 'Digital3' at 12:07:00, in series 3.
        sql += QStringLiteral("INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                              "('Digital%1', '2026-12-18 12:%2:00', 3);")
                   .arg(i % 5 + 1)
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
        // The value stays within 0 to 255 and the series is 4 throughout. For i = 300 the value is
        // 44 and the time is 12:00:00 again.
        sql += QStringLiteral("INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) VALUES "
                              "('Analog1', %1, '2026-12-18 12:%2:00', 4);")
                   .arg(i % 256)
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
    }
    sql += QStringLiteral("COMMIT;");
    RAW(path, sql);
}

// Gives the number of the page where the table's b-tree starts, counted from 1, or 0 when there is
// no such table. The caller must rule out 0 before turning it into an offset.
int rootPage(const QString& path, const QString& table)
{
    const auto rows = logfiles::query(
        path, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '%1'").arg(table));
    return rows.isEmpty() ? 0 : rows[0][0].toInt();
}

// A log table with one piece of its DDL changed.
void alterTable(const QString& path, const QString& table, const QString& pattern,
                const QString& with)
{
    // The tables start empty, so dropping one loses nothing, and a new UNIQUE or NOT NULL rule
    // cannot fail on rows already there.
    makeGood(path, 0);
    const QString before = tableSql(path, table);
    QString after = before;
    // Every match is replaced, not just the first, and the replacement may use groups such as \1.
    // The pattern "\)$" matches just the final bracket of the DDL, which is how recipes append a
    // column or constraint.
    after.replace(QRegularExpression(pattern), with);
    // If the pattern matched nothing, the fixture would be an ordinary good database and the row
    // would test the wrong thing. The failure prints the DDL so that the pattern can be adapted.
    QVERIFY2(after != before, qPrintable(before));
    RAW(path, QStringLiteral("DROP TABLE %1; %2;").arg(table, after));
}

// A good log database in WAL mode with its journal left beside it: frames in
// -wal, the index in -shm.
void makeWalPair(const QString& path, bool logLayout)
{
    // The database is built under another name and renamed before WAL mode is switched on, so the
    // side files created next carry the final name. SQLite finds them by the name of the main
    // file.
    const QString tmp = path + QStringLiteral(".src");
    if (logLayout)
        makeGood(tmp, 3);
    else
        RAW(tmp, QStringLiteral("CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT)"));
    QFile::rename(tmp, path);
    // With automatic checkpoints off and none on close, the table "extra" exists only as frames in
    // -wal. The main file alone does not contain it.
    const QString e =
        rawExec(path,
                QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "CREATE TABLE extra (x); INSERT INTO extra VALUES (1);"),
                true);
    QVERIFY2(e.isEmpty(), qPrintable(e));
    // An empty -wal would mean that the frames had been copied back and the fixture had lost its
    // point.
    QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
}

// A file and its hot rollback journal, as a crash in a transaction leaves them.
void makeHotJournal(const QString& path)
{
    RAW(path, QStringLiteral("CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT);"));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // With a cache of one page SQLite must write changed pages to the main file before the commit,
    // and it has to save their old contents in the journal first. That gives a half-changed file
    // together with the journal that can undo it.
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN;", nullptr, nullptr, nullptr);
    // Each name is 400 hex digits, so the 400 rows come to about 160 KB, far more than the cache
    // holds.
    for (int i = 0; i < 400; ++i)
        sqlite3_exec(db, "INSERT INTO kunden (name) VALUES (hex(randomblob(200)))", nullptr,
                     nullptr, nullptr);
    // Copies taken while the transaction is open and pages have spilled.
    const QByteArray main = readAll(path);
    // The journal must be read before the ROLLBACK, which restores the main file and deletes the
    // journal.
    const QByteArray journal = readAll(path + QStringLiteral("-journal"));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QVERIFY(journal.size() > 512);
    // Both copies go back only after the connection is closed. No process then holds a lock on the
    // file, so the next SQLite connection takes the journal for one left by a crash.
    writeAll(path, main);
    writeAll(path + QStringLiteral("-journal"), journal);
}

// Side files a good database leaves: a WAL with frames, its index, and a kept journal.
void addGoodSideFiles(const QString& path, const QString& scratch)
{
    // The side files come from two separate databases in the scratch folder, so none of them
    // belongs to the main file at path. That file is neither read nor changed here.
    const QString w = scratch + QStringLiteral("/w");
    makeWalPair(w, true);
    QFile::copy(w + QStringLiteral("-wal"), path + QStringLiteral("-wal"));
    QFile::copy(w + QStringLiteral("-shm"), path + QStringLiteral("-shm"));
    const QString j = scratch + QStringLiteral("/j");
    makeGood(j, 3);
    // PERSIST mode keeps the journal file after the commit and only invalidates its header, so
    // there is a -journal left to copy. In DELETE mode it would be gone.
    RAW(j, QStringLiteral("PRAGMA journal_mode=PERSIST; INSERT INTO tab_Digital (Ereignis, Zeit, "
                          "Messreihe) VALUES ('x', '2026-12-18 12:00:00', 1);"));
    QVERIFY(QFile::copy(j + QStringLiteral("-journal"), path + QStringLiteral("-journal")));
}

// Inverting all eight bits guarantees that the byte changes whatever it held: 0x0D becomes 0xF2.
// Writing a fixed value could happen to match the old one.
void flipByte(QByteArray& b, qsizetype at)
{
    b[at] = char(~quint8(b[at]));
}

// Builds the fixture named by recipe at path; scratch is for helper files.
void makeFixture(const QString& recipe, const QString& path, const QString& scratchBase)
{
    // Each call gets its own numbered subfolder, because helper names such as "good", "w" and "j"
    // repeat, and QFile::copy and rename do not overwrite an existing file.
    static int made = 0;
    const QString scratch = scratchBase + QStringLiteral("/%1").arg(++made);
    QVERIFY(QDir().mkpath(scratch));
    const QString good = scratch + QStringLiteral("/good");
    makeGood(good, 2000);
    const QByteArray goodBytes = readAll(good);
    // Makes sure the database has enough pages for the cuts and flipped bytes below to damage
    // something real.
    QVERIFY(goodBytes.size() > 40000);
    // As the file's header says: new files have smaller pages than SQLite's 4 KiB.
    const int pageSize = (uchar(goodBytes[16]) << 8 | uchar(goodBytes[17])) == 1
                             ? 65536
                             : uchar(goodBytes[16]) << 8 | uchar(goodBytes[17]);

    // Exactly one branch runs, and an unknown recipe ends in QFAIL, so a misspelt name in the data
    // table cannot pass unnoticed. In magicRandom the magic string is 16 bytes because its
    // terminating null belongs to it; with 8176 random bytes the file is 8192 bytes long.
    if (recipe == "zero")
        writeAll(path, QByteArray());
    else if (recipe == "random4k")
        writeAll(path, randomBytes(4096, 1));
    else if (recipe == "random100k")
        writeAll(path, randomBytes(100000, 2));
    else if (recipe == "magicRandom")
        writeAll(path, QByteArray("SQLite format 3", 16) + randomBytes(8176, 3));
    else if (recipe == "text")
        writeAll(path,
                 QByteArray("Digital1;18.12.2026 12:00:00;1\nDigital2;18.12.2026 12:00:01;1\n"));
    else if (recipe == "cut50")
        writeAll(path, goodBytes.left(50));
    else if (recipe == "cut100")
        writeAll(path, goodBytes.left(100));
    else if (recipe == "cutPage1")
        writeAll(path, goodBytes.left(pageSize));
    else if (recipe == "cutHalf")
        writeAll(path, goodBytes.left(goodBytes.size() / 2));
    else if (recipe == "cutOneByte")
        writeAll(path, goodBytes.left(goodBytes.size() - 1));
    else if (recipe == "pagesClaimed") {
        QByteArray b = goodBytes;
        // Byte 28 is the highest of four big-endian bytes, so the header now claims at least
        // 0x7F000000 pages, over two billion. SQLite believes this count only while the valid-for
        // number matches the change counter, hence neither of those is altered.
        b[28] = char(0x7f); // database size in pages, valid-for counter unchanged
        writeAll(path, b);
    } else if (recipe == "pageSize3") {
        QByteArray b = goodBytes;
        // The two bytes now read 0x0003. A page size must be a power of two from 512 upwards, or
        // the special value 1.
        b[16] = 0;
        b[17] = 3;
        writeAll(path, b);
    } else if (recipe == "flipDigitalRoot" || recipe == "flipNamenRoot") {
        const int page = rootPage(good, recipe == "flipDigitalRoot" ? "tab_Digital" : "tab_Namen");
        // 0 would mean that the table was not found, and page 1 holds the file header and the
        // schema, which flipSchema covers.
        QVERIFY(page > 1);
        QByteArray b = goodBytes;
        // Pages count from 1, so page n begins at (n - 1) * pageSize: with 4096-byte pages, page 3
        // begins at byte 8192.
        const qsizetype at = qsizetype(page - 1) * pageSize;
        for (int i = 0; i < 12; ++i)
            flipByte(b, at + i); // the b-tree page header
        writeAll(path, b);
    } else if (recipe == "flipSchema") {
        QByteArray b = goodBytes;
        // On page 1 the b-tree header comes after the 100-byte file header. The header itself
        // stays intact, so the file still looks like SQLite until its schema is read.
        for (int i = 0; i < 8; ++i)
            flipByte(b, 100 + i);
        writeAll(path, b);
    } else if (recipe == "emptySqlite")
        RAW(path, QStringLiteral("PRAGMA user_version=7"));
    else if (recipe == "foreign")
        RAW(path, QStringLiteral("CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT);"
                                 "INSERT INTO kunden (name) VALUES ('Meier');"));
    else if (recipe == "noDigital") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("DROP TABLE tab_Digital"));
    } else if (recipe == "noNamen") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("DROP TABLE tab_Namen"));
    } else if (recipe == "extraColumn") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("ALTER TABLE tab_Analog ADD COLUMN Einheit VARCHAR(30)"));
    } else if (recipe == "seriesText")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("SMALLINT"),
                   QStringLiteral("TEXT"));
    else if (recipe == "text50")
        alterTable(path, QStringLiteral("tab_Analog"), QStringLiteral("VARCHAR\\(30\\)"),
                   QStringLiteral("VARCHAR(50)"));
    else if (recipe == "noAutoIncrement")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("\\s*AUTOINCREMENT"),
                   QString());
    else if (recipe == "uniqueIgnore")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("\\)$"),
                   QStringLiteral(", UNIQUE (Messreihe) ON CONFLICT IGNORE)"));
    else if (recipe == "uniqueReplace")
        alterTable(path, QStringLiteral("tab_Analog"), QStringLiteral("\\)$"),
                   QStringLiteral(", CONSTRAINT einmal UNIQUE (Ereignis, Messreihe) ON CONFLICT "
                                  "REPLACE)"));
    else if (recipe == "keyReplace")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("PRIMARY KEY"),
                   QStringLiteral("PRIMARY KEY ON CONFLICT REPLACE"));
    else if (recipe == "notNullIgnore")
        alterTable(path, QStringLiteral("tab_Analog"), QStringLiteral("\"Wert\" SMALLINT"),
                   QStringLiteral("\"Wert\" SMALLINT NOT NULL ON CONFLICT IGNORE"));
    else if (recipe == "autoIncrementInComment")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("AUTOINCREMENT"),
                   QStringLiteral("/* AUTOINCREMENT */"));
    else if (recipe == "autoIncrementInName")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("\\s*AUTOINCREMENT(.*)\\)$"),
                   QStringLiteral("\\1, CONSTRAINT \"AUTOINCREMENT\" CHECK (1))"));
    else if (recipe == "generatedVirtual") {
        // ALTER TABLE can add a VIRTUAL generated column but not a STORED one, so the
        // generatedStored recipe rebuilds the table instead.
        makeGood(path, 0);
        RAW(path, QStringLiteral("ALTER TABLE tab_Digital ADD COLUMN Nummer INTEGER GENERATED "
                                 "ALWAYS AS (PS_Digital * 2) VIRTUAL"));
    } else if (recipe == "generatedStored")
        alterTable(path, QStringLiteral("tab_Analog"), QStringLiteral("\\)$"),
                   QStringLiteral(", Doppelt INTEGER AS (Wert * 2) STORED)"));
    else if (recipe == "foreignKeyCascade")
        alterTable(path, QStringLiteral("tab_Digital"), QStringLiteral("\\)$"),
                   QStringLiteral(", FOREIGN KEY (Messreihe) REFERENCES tab_Namen (PS_Namen) ON "
                                  "DELETE CASCADE)"));
    else if (recipe == "uniqueIndex") {
        // The table has to be empty: makeGood puts all analog records in series 4, so with two or
        // more of them the unique index could not be created.
        makeGood(path, 0);
        RAW(path, QStringLiteral("CREATE UNIQUE INDEX eine_je_reihe ON tab_Analog (Messreihe)"));
    } else if (recipe == "plainIndex") {
        makeGood(path, 3);
        RAW(path, QStringLiteral("CREATE INDEX nach_zeit ON tab_Digital (Zeit)"));
    } else if (recipe == "viewDigital") {
        // The view offers the same column names as the table it replaces, so a check of names
        // alone would not tell them apart.
        makeGood(path, 0);
        RAW(path,
            QStringLiteral("DROP TABLE tab_Digital; CREATE VIEW tab_Digital AS SELECT "
                           "PS_Analog AS PS_Digital, Ereignis, Zeit, Messreihe FROM tab_Analog"));
    } else if (recipe == "trigger") {
        // The trigger empties tab_Digital after each insert, so a recorder that accepted this file
        // would destroy the records already in it.
        makeGood(path, 3);
        RAW(path, QStringLiteral("CREATE TRIGGER tidy AFTER INSERT ON tab_Digital BEGIN DELETE "
                                 "FROM tab_Digital; END"));
    } else if (recipe == "nullName") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("UPDATE tab_Namen SET Namen = NULL WHERE PS_Namen = 3"));
    } else if (recipe == "noNames") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("DELETE FROM tab_Namen"));
    } else if (recipe == "nullSeries") {
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Digital SET Messreihe = NULL WHERE PS_Digital = "
                                 "(SELECT max(PS_Digital) FROM tab_Digital)"));
    } else if (recipe == "bigSeries") {
        // 40000 is beyond the 32767 of a signed 16-bit number. SQLite stores it all the same, as
        // SMALLINT sets only a type preference and no range.
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Analog SET Messreihe = 40000 WHERE PS_Analog = "
                                 "(SELECT max(PS_Analog) FROM tab_Analog)"));
    } else if (recipe == "textSeries") {
        // SQLite turns text into a number only if it reads as one, so 'abc' remains text in the
        // integer column. The same holds for 'hoch' in the textValue recipe.
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Digital SET Messreihe = 'abc' WHERE PS_Digital = "
                                 "(SELECT max(PS_Digital) FROM tab_Digital)"));
    } else if (recipe == "blobSeries") {
        // A blob is never converted by the column's type, so it stays a blob.
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Analog SET Messreihe = x'00ff' WHERE PS_Analog = "
                                 "(SELECT max(PS_Analog) FROM tab_Analog)"));
    } else if (recipe == "textTime") {
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Digital SET Zeit = 'gestern' WHERE PS_Digital = "
                                 "(SELECT max(PS_Digital) FROM tab_Digital)"));
    } else if (recipe == "textValue") {
        makeGood(path, 3);
        RAW(path, QStringLiteral("UPDATE tab_Analog SET Wert = 'hoch' WHERE PS_Analog = "
                                 "(SELECT max(PS_Analog) FROM tab_Analog)"));
    } else if (recipe == "name31") {
        // 31 characters is one more than a name box shows, the smallest length at which the cut
        // can be seen.
        makeGood(path, 0);
        RAW(path, QStringLiteral("UPDATE tab_Namen SET Namen = '%1' WHERE PS_Namen = 1")
                      .arg(QString(31, QLatin1Char('A'))));
    } else if (recipe == "name1000") {
        makeGood(path, 0);
        RAW(path, QStringLiteral("UPDATE tab_Namen SET Namen = '%1' WHERE PS_Namen = 3")
                      .arg(QString(1000, QLatin1Char('D'))));
    } else if (recipe == "eightNames") {
        QStringList names = LogLayout::defaultNames();
        names << QStringLiteral("Achter");
        makeGood(path, 0, names);
    } else if (recipe == "fourNames")
        makeGood(path, 0, LogLayout::defaultNames().mid(0, 4));
    else if (recipe == "zeroBesideSideFiles") {
        // The main file is written first and the side files of another database are then put next
        // to it, so opening it with SQLite could bring foreign journal contents into play.
        writeAll(path, QByteArray());
        addGoodSideFiles(path, scratch);
    } else if (recipe == "randomBesideSideFiles") {
        writeAll(path, randomBytes(8192, 4));
        addGoodSideFiles(path, scratch);
    } else if (recipe == "foreignWal")
        makeWalPair(path, false);
    else if (recipe == "foreignHotJournal")
        makeHotJournal(path);
    else if (recipe == "walContents" || recipe == "shmContents" || recipe == "journalContents") {
        // Here the contents of a side file become the main file itself, under the plain name. The
        // empty file "side" only lends its name to the copies.
        const QString s = scratch + QStringLiteral("/side");
        writeAll(s, QByteArray());
        addGoodSideFiles(s, scratch);
        const QString ending = recipe == "walContents"   ? QStringLiteral("-wal")
                               : recipe == "shmContents" ? QStringLiteral("-shm")
                                                         : QStringLiteral("-journal");
        QVERIFY(QFile::copy(s + ending, path));
    } else if (recipe == "pageSize64k") {
        const QString tmp = scratch + QStringLiteral("/big");
        makeGood(tmp, 3);
        // A new page size takes effect only when VACUUM rewrites the file, and not in WAL mode. It
        // works here because makeGood leaves the file in DELETE mode.
        RAW(tmp, QStringLiteral("PRAGMA page_size=65536; VACUUM;"));
        // Sizes from 512 to 32768 have a first byte other than zero, such as 0x10 for 4096, so a
        // zero here proves that the change took place.
        QCOMPARE(quint8(readAll(tmp).at(16)), quint8(0)); // stored as 1: 65536
        QVERIFY(QFile::rename(tmp, path));
    } else if (recipe == "good")
        makeGood(path, 3);
    else if (recipe == "folder")
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
    else
        QFAIL(qPrintable("unknown recipe " + recipe));
}

// Every entry under folder: files by SHA-256, folders as such.
QMap<QString, QByteArray> snapshot(const QString& folder, bool shmAsPresent = false)
{
    QMap<QString, QByteArray> out;
    // Hidden and system entries are included and subfolders searched, so a stray side file or
    // temporary file shows up wherever it is put in the data folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        const QString rel = QDir(folder).relativeFilePath(p);
        // With shmAsPresent a -shm file counts only by its existence: a changed index passes, but
        // a deleted or newly created one still shows as a difference.
        out[rel] = fi.isDir() ? QByteArray("folder")
                   : shmAsPresent && rel.endsWith(QLatin1String("-shm"))
                       ? QByteArray("present")
                       : QCryptographicHash::hash(readAll(p), QCryptographicHash::Sha256).toHex();
    }
    return out;
}

// The first pass over a finds entries that are gone or changed, the second over b finds new ones.
// Equal maps give an empty string.
QString describeDiff(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList out;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()))
            out << "gone: " + it.key();
        else if (b[it.key()] != it.value())
            out << "changed: " + it.key();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            out << "new: " + it.key();
    return out.join(", ");
}

} // namespace

// Each test has a _data function whose rows QTest feeds to it one by one. A row builds a bad file
// with the helpers above, drives the main window through its click handlers as a user would, and
// moves a simulated clock forward so that the recorders poll. It then compares messages, list
// lines, stored records and, for loadAndRecord, the hashes of the data folder.
class TestBadFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first row. The default locale applies to the whole process, so
    // formatting does not depend on the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void loadAndRecord_data();
    void loadAndRecord();
    void keysExhausted_data();
    void keysExhausted();
};

void TestBadFiles::loadAndRecord_data()
{
    // The values streamed into each row must follow the order and types of these columns.
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("digital");      // the digital recorder stores its record
    QTest::addColumn<bool>("analog");       // the analog recorder stores its record
    QTest::addColumn<QStringList>("names"); // name boxes after a load, when it loads

    const QStringList none;
    auto refused = [&](const char* row, const char* recipe) {
        // A refused row expects one message from the load and one from each recorder, and a data
        // folder that is the same at the end as before the load.
        QTest::newRow(row) << QString::fromLatin1(recipe) << false << false << false << none;
    };
    // Not a log database, or a damaged one: refused everywhere, never touched.
    refused("0-byte file", "zero");
    refused("4 KiB of random bytes", "random4k");
    refused("100 KB of random bytes", "random100k");
    refused("SQLite magic then random bytes", "magicRandom");
    refused("text file", "text");
    refused("cut within the header (50 bytes)", "cut50");
    refused("only the 100-byte header", "cut100");
    refused("cut after the first page", "cutPage1");
    refused("cut in half", "cutHalf");
    refused("cut one byte short", "cutOneByte");
    refused("header claims more pages than there are", "pagesClaimed");
    refused("page size 3 in the header", "pageSize3");
    refused("flipped bytes in the root page of tab_Digital", "flipDigitalRoot");
    refused("flipped bytes in the root page of tab_Namen", "flipNamenRoot");
    refused("flipped bytes in the schema page", "flipSchema");
    refused("SQLite database without tables", "emptySqlite");
    refused("foreign tables only", "foreign");
    refused("tab_Digital missing", "noDigital");
    refused("tab_Namen missing", "noNamen");
    refused("extra column in tab_Analog", "extraColumn");
    refused("Messreihe declared TEXT", "seriesText");
    refused("text fields of 50 characters", "text50");
    refused("tab_Digital without AUTOINCREMENT", "noAutoIncrement");
    // The conflict rules in this group would lose records without any error. With IGNORE the
    // second digital record of a series would be dropped; with REPLACE a new analog record would
    // delete the earlier one of the same event and series.
    refused("UNIQUE (Messreihe) ON CONFLICT IGNORE in tab_Digital", "uniqueIgnore");
    refused("UNIQUE (Ereignis, Messreihe) ON CONFLICT REPLACE in tab_Analog", "uniqueReplace");
    refused("key of tab_Digital ON CONFLICT REPLACE", "keyReplace");
    refused("Wert NOT NULL ON CONFLICT IGNORE", "notNullIgnore");
    // In this row and the next the word AUTOINCREMENT is still in the DDL although the key does
    // not have the property, so searching the text for the word is not enough.
    refused("AUTOINCREMENT only in a comment", "autoIncrementInComment");
    refused("AUTOINCREMENT only as a constraint name", "autoIncrementInName");
    refused("generated column added to tab_Digital", "generatedVirtual");
    refused("stored generated column in tab_Analog", "generatedStored");
    refused("foreign key ON DELETE CASCADE in tab_Digital", "foreignKeyCascade");
    refused("unique index on Messreihe of tab_Analog", "uniqueIndex");
    refused("view named tab_Digital", "viewDigital");
    refused("extra trigger on tab_Digital", "trigger");
    refused("folder named like the file", "folder");
    refused("0-byte file beside the side files of a good database", "zeroBesideSideFiles");
    refused("random bytes beside the side files of a good database", "randomBesideSideFiles");
    refused("foreign layout in WAL mode with its -wal and -shm", "foreignWal");
    refused("foreign layout with a hot journal", "foreignHotJournal");
    refused("contents of a -wal file", "walContents");
    refused("contents of a -shm file", "shmContents");
    refused("contents of a -journal file", "journalContents");

    // The layout of a log database with bad contents: loading refuses what it
    // cannot use; the recorders only add records, which the layout takes.
    auto badContents = [&](const char* row, const char* recipe) {
        // Only the load is expected to fail. Both recorders must still store their records in the
        // same file.
        QTest::newRow(row) << QString::fromLatin1(recipe) << false << true << true << none;
    };
    badContents("NULL name in row 3", "nullName");
    badContents("no name rows", "noNames");
    badContents("NULL series in the last digital record", "nullSeries");
    badContents("series 40000 in the last analog record", "bigSeries");
    badContents("series 'abc' in the last digital record", "textSeries");
    badContents("series as a blob in the last analog record", "blobSeries");

    // Loadable.
    const QStringList defaults = LogLayout::defaultNames();
    // A name box holds as much as a record field: longer names show cut to 30.
    QStringList n31 = defaults;
    // Row 1 of the table is index 0 here, and row 3 is index 2. The file holds 31 and 1000
    // characters, the boxes 30 in both cases.
    n31[0] = QString(30, QLatin1Char('A'));
    QStringList n1000 = defaults;
    n1000[2] = QString(30, QLatin1Char('D'));
    QTest::newRow("good log database") << "good" << true << true << true << defaults;
    QTest::newRow("page size 65536") << "pageSize64k" << true << true << true << defaults;
    QTest::newRow("extra index on Zeit") << "plainIndex" << true << true << true << defaults;
    QTest::newRow("time stamp 'gestern' in the last digital record")
        << "textTime" << true << true << true << defaults;
    QTest::newRow("value 'hoch' in the last analog record")
        << "textValue" << true << true << true << defaults;
    QTest::newRow("8 name rows: the first seven used")
        << "eightNames" << true << true << true << defaults;
    QTest::newRow("name of 31 characters in row 1") << "name31" << true << true << true << n31;
    QTest::newRow("name of 1000 characters in row 3")
        << "name1000" << true << true << true << n1000;
}

void TestBadFiles::loadAndRecord()
{
    QFETCH(QString, recipe);
    QFETCH(bool, loads);
    QFETCH(bool, digital);
    QFETCH(bool, analog);
    QFETCH(QStringList, names);

    // Helper files go to a folder of their own, since anything extra in the data folder would
    // appear in the snapshots.
    QTemporaryDir scratch;
    MainFixture f;
    QVERIFY(f.dir.isValid() && scratch.isValid());
    const QString path = f.dataFolder + QLatin1Char('/') + kName;
    // A folder is never listed: make the list show a file, then put the folder in its place.
    makeFixture(recipe == "folder" ? QStringLiteral("zero") : recipe, path, scratch.path());
    // A failed check in makeFixture returns only from that function. Without this test the row
    // would go on with a missing or half-built file.
    if (QTest::currentTestFailed())
        return;
    f.window->Command1_Click();
    f.window->ui()->flOrt->setFileName(kName);
    // Confirms that the list really offered the file and took the selection. Otherwise the load
    // below would be refused for another reason and the row could pass wrongly.
    QCOMPARE(f.window->ui()->flOrt->fileName(), kName);
    if (recipe == "folder") {
        QVERIFY(QFile::remove(path));
        makeFixture(recipe, path, scratch.path());
    }
    // Read only where the fixture is to be written: even a reader changes the side files.
    const QStringList digBefore =
        digital || analog ? logfiles::digitalRecords(path) : QStringList();
    const QStringList anaBefore = digital || analog ? logfiles::analogRecords(path) : QStringList();
    // A reader of a WAL file rebuilds its index in -shm, which holds no data.
    const bool shmVolatile = recipe == "foreignWal";
    // Taken after the reads above and just before the load, so that differences come from the
    // program and not from the test's own queries.
    const QMap<QString, QByteArray> before = snapshot(f.dataFolder, shmVolatile);

    f.window->lblLoadDB_Click(0);
    if (loads) {
        QVERIFY2(f.sink.messages.isEmpty(), qPrintable(f.sink.messages.join('\n')));
        QCOMPARE(f.window->lblStatusDB[0]->text(), kName + QStringLiteral(" geladen"));
        for (int k = 0; k < 7; ++k)
            QCOMPARE(f.window->txtFkt[size_t(k)]->text(), names[k]);
    } else {
        // Exactly one message, and it has to name the file, so that the user knows which one was
        // refused.
        QCOMPARE(f.sink.messages.size(), 1);
        QVERIFY2(f.sink.messages[0].contains(kName), qPrintable(f.sink.messages[0]));
        QVERIFY(!f.window->lblStatusDB[0]->text().contains(QStringLiteral("geladen")));
    }
    // Loading never writes; a file that is not a log database gets no side file either.
    const QMap<QString, QByteArray> afterLoad = snapshot(f.dataFolder, shmVolatile);
    // Each earlier entry must still have its hash. A deleted file fails as well, because value()
    // returns an empty array for a missing key. New files are tolerated at this point, since
    // reading a real log database may create side files.
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY2(afterLoad.value(it.key()) == it.value(),
                 qPrintable(describeDiff(before, afterLoad)));
    // For refused files the comparison is strict in both directions, so even a new side file is an
    // error.
    if (!digital && !analog)
        QVERIFY2(afterLoad == before, qPrintable(describeDiff(before, afterLoad)));

    // Both recorders on, input 1 held, both channels ticked, period 1 s.
    const int messagesBefore = int(f.sink.messages.size());
    f.connect();
    f.window->chkAnalog[0]->setChecked(true);
    f.window->ui()->HScroll1->setValue(1);
    f.window->lblDigital_Click(0);
    f.window->lblAnalog_Click(0);
    f.fake->mask = 1;
    f.fake->analog1 = 77;
    // Three and a half seconds span three full periods, so a recorder that repeated its message on
    // each poll would exceed the count expected below.
    f.scheduler.advance(3500);

    const QStringList newMessages = f.sink.messages.mid(messagesBefore);
    // A refusing recorder reports once: 2 messages for a refused file, 0 where both recorders
    // store.
    const int expectedMessages = (digital ? 0 : 1) + (analog ? 0 : 1);
    QVERIFY2(newMessages.size() == expectedMessages, qPrintable(newMessages.join('\n')));
    const int digLines = f.window->lsEventsDigModel->count();
    const int anaLines = f.window->lsEventsAnaModel->count();
    QCOMPARE(digLines > 0, digital);
    QCOMPARE(anaLines > 0, analog);
    // Refused rows end here. The queries below would open the file through SQLite, which may fail
    // on it or change its side files.
    if (!digital && !analog) {
        const QMap<QString, QByteArray> after = snapshot(f.dataFolder, shmVolatile);
        QVERIFY2(after == before, qPrintable(describeDiff(before, after)));
        return;
    }
    // Written: every line has its record, nothing before is lost, the file is sound.
    const QStringList dig = logfiles::digitalRecords(path);
    const QStringList ana = logfiles::analogRecords(path);
    QCOMPARE(dig.size(), digBefore.size() + digLines);
    QCOMPARE(ana.size(), anaBefore.size() + anaLines);
    // The old records must come back unchanged and in the same order at the front, with the new
    // ones after them.
    QCOMPARE(dig.mid(0, digBefore.size()), digBefore);
    QCOMPARE(ana.mid(0, anaBefore.size()), anaBefore);
    QCOMPARE(logfiles::query(path, QStringLiteral("PRAGMA integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
}

void TestBadFiles::keysExhausted_data()
{
    QTest::addColumn<bool>("digital"); // which table has no key numbers left
    QTest::addColumn<QString>("sql");
    // 9223372036854775807 is 2^63 - 1, the largest key SQLite can store. AUTOINCREMENT continues
    // from the sequence value, so the next insert has no number left and fails.
    QTest::newRow("sequence of tab_Digital at its maximum")
        << true
        << QStringLiteral("UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = "
                          "'tab_Digital'");
    QTest::newRow("sequence of tab_Analog at its maximum")
        << false
        << QStringLiteral("UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = "
                          "'tab_Analog'");
    // AUTOINCREMENT also looks at the highest key in the table. Without the sequence row that key
    // alone uses up the numbers, so a check of sqlite_sequence would find nothing unusual.
    QTest::newRow("highest key of tab_Analog at the maximum, no sequence row")
        << false
        << QStringLiteral("UPDATE tab_Analog SET PS_Analog = 9223372036854775807 WHERE PS_Analog "
                          "= (SELECT max(PS_Analog) FROM tab_Analog); DELETE FROM sqlite_sequence "
                          "WHERE name = 'tab_Analog'");
}

// A table whose key numbers are used up is no full disk: the message names
// the table and the cause, and the other table goes on recording.
void TestBadFiles::keysExhausted()
{
    QFETCH(bool, digital);
    QFETCH(QString, sql);
    MainFixture f;
    const QString path = f.dataFolder + QLatin1Char('/') + kName;
    // The records are needed: SQLite adds a table's row to sqlite_sequence on its first insert,
    // and on an empty table the UPDATE would change nothing and report no error.
    makeGood(path, 3);
    RAW(path, sql);
    const QStringList digBefore = logfiles::digitalRecords(path);
    const QStringList anaBefore = logfiles::analogRecords(path);
    f.window->Command1_Click();
    f.window->ui()->flOrt->setFileName(kName);
    f.window->lblLoadDB_Click(0);
    // Loading must succeed quietly, because the used-up keys matter only when a record is
    // inserted.
    QVERIFY2(f.sink.messages.isEmpty(), qPrintable(f.sink.messages.join('\n')));
    f.connect();
    f.window->chkAnalog[0]->setChecked(true);
    f.window->lblDigital_Click(0);
    f.window->lblAnalog_Click(0);
    f.fake->mask = 1;
    f.scheduler.advance(3500);

    // One message for the whole run, although the full table is hit by several polls.
    QCOMPARE(f.sink.messages.size(), 1);
    const QString& m = f.sink.messages[0];
    const QString table = digital ? QStringLiteral("tab_Digital") : QStringLiteral("tab_Analog");
    // SQLite reports used-up keys with the same code as a full disk, SQLITE_FULL. The message
    // therefore must not contain "voll", which would send the user looking for disk space.
    QVERIFY2(m.contains(QStringLiteral("keine weiteren Schlüsselnummern")) && m.contains(table) &&
                 m.contains(path) && !m.contains(QStringLiteral("voll")),
             qPrintable(m));
    qInfo("%s", qPrintable(m));
    // The recorder of the full table stays switched on too; the failed insert does not stop it.
    QVERIFY(f.window->bDigitalActive() && f.window->bAnalogActive());
    // The full table is as it was; the other one took every poll's record.
    QCOMPARE(logfiles::digitalRecords(path).size() == digBefore.size(), digital);
    QCOMPARE(logfiles::analogRecords(path).size() == anaBefore.size(), !digital);
    // The list on screen follows the file: no line appears for a record that was not stored. With
    // digital true the digital list is empty and the analog one is not, and the other way round
    // with false.
    QCOMPARE(f.window->lsEventsDigModel->count() == 0, digital);
    QCOMPARE(f.window->lsEventsAnaModel->count() == 0, !digital);
    QCOMPARE(logfiles::query(path, QStringLiteral("PRAGMA integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
}

// The window needs a QApplication, which this macro creates before it runs the tests. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
