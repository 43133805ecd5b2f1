// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on real files: conversions, movement, the stored layout, errors.

#include "DaoTestSupport.h"
#include "db/Dao.h"
#include "db/LogLayout.h"
#include "platform/TimeStamp.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using dao::DBEngine;

// Checks the DAO-like database engine against real files in a temporary folder that is new for
// each run of a test. The tests usually build a log database with the shared helpers, then work on
// it through DBEngine, a Database and its Recordset or TableDef objects. Where the bytes or the
// stored layout matter, they look past the engine with a raw SQLite connection or a file digest.
// Failures are expected as dao::Error, and several tests also check the German message and the
// file name in it. Time stamps given as text depend on the default QLocale, a global state that
// init sets anew before each run.
class TestDao : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and for a data-driven one around
    // each of its rows, so no row sees the files of the row before.
    void init();
    void cleanup();

    // A slot whose name ends in _data is not run as a test. Qt Test calls it once to fill the
    // table for the slot of the same name without the ending, so the two names must change
    // together.
    void valueConversions_data();
    void valueConversions();
    void datesAreStoredAsIsoLocalText();

    void movement_data();
    void movement();
    void updateKeepsTheCurrentRecord();

    void createdLayoutReadThroughSqlite();
    void tableDefsReadBack();
    void checkConstraintsHoldOtherWriters();

    void openFailures_data();
    void openFailures();
    void createNeverOverwrites();
    void missingTableAndField();

    void badFilesStayUntouched_data();
    void badFilesStayUntouched();
    void journalUntouchedUntilFirstWrite();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Held by pointer so that it can be replaced for each run. Destroying the QTemporaryDir
    // deletes the folder with all files in it, so path() may be used only between init and
    // cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDao::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The time texts in these tests are written the German way, such as 05.03.2024 07:08:09, and
    // are read by the default locale. Without this line they would depend on the machine's
    // settings.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestDao::cleanup()
{
    m_dir.reset();
    QLocale::setDefault(QLocale::c());
}

// --- conversions --------------------------------------------------------------

void TestDao::valueConversions_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("stored");

    const QString a = QStringLiteral("tab_Analog");
    const QString w = QStringLiteral("Werte");
    const QString de = QStringLiteral("de_DE");

    // The 16-bit field is tested at both ends of its range and one step beyond: -32768 and 32767
    // must be stored, -32769 and 32768 must be refused rather than wrapped round or clipped.
    QTest::newRow("16 bit: 32767")
        << a << "Wert" << de << QVariant(32767) << true << QVariant(32767);
    QTest::newRow("16 bit: -32768")
        << a << "Wert" << de << QVariant(-32768) << true << QVariant(-32768);
    QTest::newRow("16 bit: 32768") << a << "Wert" << de << QVariant(32768) << false << QVariant();
    QTest::newRow("16 bit: -32769") << a << "Wert" << de << QVariant(-32769) << false << QVariant();
    // A leading blank, the place a sign would take, is no error: the text ' 128' is stored as the
    // number 128.
    QTest::newRow("16 bit text: ' 128' with sign place")
        << a << "Wert" << de << QVariant(QStringLiteral(" 128")) << true << QVariant(128);
    QTest::newRow("16 bit text: '-5'")
        << a << "Messreihe" << de << QVariant(QStringLiteral("-5")) << true << QVariant(-5);
    QTest::newRow("16 bit text: '40000'")
        << a << "Wert" << de << QVariant(QStringLiteral("40000")) << false << QVariant();
    QTest::newRow("16 bit text: '12a'")
        << a << "Wert" << de << QVariant(QStringLiteral("12a")) << false << QVariant();
    // Empty text does not count as zero for a number field; it is refused like '12a'.
    QTest::newRow("16 bit text: empty")
        << a << "Wert" << de << QVariant(QString()) << false << QVariant();
    // These rows use the table Werte, which the log layout does not have; valueConversions adds it
    // to the file itself.
    QTest::newRow("32 bit: 2147483647")
        << w << "L" << de << QVariant(2147483647) << true << QVariant(2147483647);
    // One more than the largest int, so the value has to travel as a qint64; as an int it could
    // not reach the check at all.
    QTest::newRow("32 bit: 2147483648")
        << w << "L" << de << QVariant(qint64(2147483648LL)) << false << QVariant();
    QTest::newRow("32 bit text: '-2147483649'")
        << w << "L" << de << QVariant(QStringLiteral("-2147483649")) << false << QVariant();

    // The odd second, 58, shows whether the seconds survive the way through the text and back;
    // midnight is the time whose parts are all zero.
    const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 58));
    const QDateTime midnight(QDate(2025, 1, 1), QTime(0, 0));
    // The text is made with the same locale that valueConversions later sets as the default, so
    // each pair of rows is a round trip from time to text to stored time.
    for (const QString& name : {de, QStringLiteral("en_US"), QStringLiteral("C")}) {
        const QLocale loc(name);
        QTest::addRow("time stamp %s", qPrintable(name))
            << a << "Zeit" << name << QVariant(timeStampText(t, loc)) << true << QVariant(t);
        QTest::addRow("time stamp %s at midnight", qPrintable(name))
            << a << "Zeit" << name << QVariant(timeStampText(midnight, loc)) << true
            << QVariant(midnight);
    }
    QTest::newRow("time stamp de_DE literal")
        << a << "Zeit" << de << QVariant(QStringLiteral("31.12.2024 23:59:58")) << true
        << QVariant(t);
    // The same moment written for another locale must fail. Reading it by trial and error could
    // swap day and month without notice.
    QTest::newRow("time stamp en_US text under de_DE")
        << a << "Zeit" << de << QVariant(timeStampText(t, QLocale(QStringLiteral("en_US"))))
        << false << QVariant();
    QTest::newRow("time stamp garbage")
        << a << "Zeit" << de << QVariant(QStringLiteral("gestern")) << false << QVariant();

    // Ereignis holds at most 30 characters. Longer text must be refused, not cut to fit.
    const QString s30(30, QLatin1Char('x'));
    QTest::newRow("text 30") << a << "Ereignis" << de << QVariant(s30) << true << QVariant(s30);
    QTest::newRow("text 31") << a << "Ereignis" << de << QVariant(s30 + QLatin1Char('x')) << false
                             << QVariant();
    // Each of these letters takes two bytes in UTF-8, so the text has 60 bytes but 30 characters.
    // A limit counted in bytes would refuse it.
    const QString u30(30, QChar(0x00E4));
    QTest::newRow("text 30 umlauts")
        << a << "Ereignis" << de << QVariant(u30) << true << QVariant(u30);
    // Characters are code points, as SQLite's length() and the stored CHECK count them.
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    // Outside the BMP a character takes two QChars, so QString::size() gives 60 here although the
    // text has 30 characters. A check by size() would refuse it.
    const QString astral30 = emoji.repeated(30);
    QTest::newRow("text 30 outside the BMP")
        << a << "Ereignis" << de << QVariant(astral30) << true << QVariant(astral30);
    // The single letter in front moves every pair to an odd index: 1 + 2 * 29 = 59 QChars, yet 30
    // characters. Code that steps through the text in fixed twos would split the pairs.
    const QString a29 = QLatin1Char('a') + emoji.repeated(29);
    QTest::newRow("text a and 29 outside the BMP")
        << a << "Ereignis" << de << QVariant(a29) << true << QVariant(a29);
    QTest::newRow("text 31 outside the BMP")
        << a << "Ereignis" << de << QVariant(astral30 + emoji) << false << QVariant();
    // Half a pair is no character: it would be stored as invalid UTF-8.
    QTest::newRow("text with a lone high surrogate")
        << a << "Ereignis" << de << QVariant(QStringLiteral("ab") + emoji.at(0)) << false
        << QVariant();
    QTest::newRow("text with a lone low surrogate")
        << a << "Ereignis" << de << QVariant(emoji.at(1) + QStringLiteral("ab")) << false
        << QVariant();
    // Both halves are there, but low before high. Counting the halves alone would take this for a
    // whole character, so the order has to be checked too.
    QTest::newRow("text with a pair the wrong way round")
        << a << "Ereignis" << de << QVariant(QString(emoji.at(1)) + emoji.at(0)) << false
        << QVariant();
    QTest::newRow("empty text, zero length allowed")
        << a << "Ereignis" << de << QVariant(QString(QLatin1String(""))) << true
        << QVariant(QString(QLatin1String("")));
    // The field T is created without setting AllowZeroLength, and the default refuses empty text.
    QTest::newRow("empty text, zero length not allowed")
        << w << "T" << de << QVariant(QString(QLatin1String(""))) << false << QVariant();
}

// An accepted value is written and read back from its record. A refused one must already throw in
// setValue, before Update could store anything.
void TestDao::valueConversions()
{
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(QString, locale);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(QVariant, stored);

    const QString file = path(QStringLiteral("werte.db"));
    makeLogDatabase(file);
    {
        // The block releases these objects before the file is opened again below, so the test
        // proper works with a table found in the file and not with the TableDef built here.
        dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
        // A table of its own for the 32-bit and the non-empty text field.
        dao::TableDefPtr td = db->CreateTableDef(QStringLiteral("Werte"));
        td->Fields().Append(td->CreateField(QStringLiteral("L"), dao::dbLong));
        td->Fields().Append(td->CreateField(QStringLiteral("T"), dao::dbText, 30));
        db->TableDefs().Append(td);
    }

    // Switched only now, so the file is built under the German locale from init and just the
    // conversion runs under the row's own.
    QLocale::setDefault(QLocale(locale));
    dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
    dao::RecordsetPtr rs = db->OpenRecordset(table);
    rs->AddNew();
    if (!accepted) {
        try {
            rs->Fields(field).setValue(input);
            // QFAIL records the failure and returns from the function without throwing, so the
            // catch below does not swallow it.
            QFAIL("value accepted");
        } catch (const dao::Error& e) {
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(file)), qPrintable(e.message()));
        }
        return;
    }
    rs->Fields(field).setValue(input);
    rs->Update();
    // Update does not move to the record it added, so the test has to go there itself before it
    // reads the value back.
    rs->MoveLast();
    QCOMPARE(rs->Fields(field).Value(), stored);
}

void TestDao::datesAreStoredAsIsoLocalText()
{
    const QString file = path(QStringLiteral("iso.db"));
    makeLogDatabase(file);
    // Day and month are both below 13, so a mix-up would show: the fifth of March must be stored
    // as 2024-03-05, not as 2024-05-03.
    writeDigital(file, QStringLiteral("Digital1"), QStringLiteral("05.03.2024 07:08:09"), 4);
    // A date without a time is accepted and stored as midnight, with 00:00:00 written out.
    writeDigital(file, QStringLiteral("Digital1"), QStringLiteral("06.03.2024"), 4);
    // Read through plain SQLite, since the engine would turn the text back into a date and hide
    // how it is stored.
    RawDb raw(file);
    QCOMPARE(raw.rows(QStringLiteral("SELECT Zeit, typeof(Messreihe) FROM tab_Digital")),
             (QList<QStringList>{{"2024-03-05 07:08:09", "integer"},
                                 {"2024-03-06 00:00:00", "integer"}}));
}

// --- movement -----------------------------------------------------------------

void TestDao::movement_data()
{
    QTest::addColumn<QStringList>("added");
    QTest::newRow("empty") << QStringList();
    QTest::newRow("one") << QStringList{QStringLiteral("a")};
    // Neither rising nor falling, so a recordset that sorted by the text would give another order
    // than the one in which the records were added.
    QTest::newRow("five, not sorted")
        << QStringList{QStringLiteral("e"), QStringLiteral("b"), QStringLiteral("d"),
                       QStringLiteral("a"), QStringLiteral("c")};
}

void TestDao::movement()
{
    QFETCH(QStringList, added);
    const QString file = path(QStringLiteral("move.db"));
    makeLogDatabase(file);
    for (const QString& s : added)
        writeDigital(file, s, QStringLiteral("01.02.2024 10:00:00"), 1);

    dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
    // A recordset that has records opens standing on one of them, with neither flag set. An empty
    // one has both set at once, and there every move or read of a value must throw.
    QCOMPARE(rs->BOF(), added.isEmpty());
    QCOMPARE(rs->EOF_(), added.isEmpty());
    if (added.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(dao::Error, rs->MoveFirst());
        QVERIFY_THROWS_EXCEPTION(dao::Error, rs->MoveLast());
        QVERIFY_THROWS_EXCEPTION(dao::Error, rs->Fields(QStringLiteral("Ereignis")).Value());
        QCOMPARE(rs->RecordCount(), 0L);
        return;
    }
    rs->MoveFirst();
    QCOMPARE(rs->RecordCount(), long(added.size()));
    QStringList seen;
    while (!rs->EOF_()) {
        seen << rs->Fields(QStringLiteral("Ereignis")).Value().toString();
        rs->MoveNext();
    }
    QCOMPARE(seen, added);
    // EOF is the position after the last record. Getting there is allowed, but a further step or
    // reading a value from there throws, so loops must test EOF_() first as the one above does.
    QVERIFY_THROWS_EXCEPTION(dao::Error, rs->MoveNext());
    QVERIFY_THROWS_EXCEPTION(dao::Error, rs->Fields(QStringLiteral("Ereignis")).Value());
    rs->MoveLast();
    QCOMPARE(rs->Fields(QStringLiteral("Ereignis")).Value().toString(), added.last());
    // Keys count up from 1 in the order of adding, so with five records the last one, 'c', has key
    // 5.
    QCOMPARE(rs->Fields(QStringLiteral("PS_Digital")).Value(), QVariant(int(added.size())));
}

void TestDao::updateKeepsTheCurrentRecord()
{
    const QString file = path(QStringLiteral("current.db"));
    makeLogDatabase(file);
    dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Namen"));
    QCOMPARE(rs->Fields(QStringLiteral("Namen")).Value().toString(), QStringLiteral("Analog1"));
    rs->AddNew();
    // Between AddNew and Update, Fields refers to the new record and no longer to the current one.
    // A field not yet set gives an invalid QVariant, not the value Analog1 from before.
    QVERIFY(!rs->Fields(QStringLiteral("Namen")).Value().isValid());
    rs->Fields(QStringLiteral("Namen")).setValue(QStringLiteral("Neu"));
    rs->Update();
    // Update ends the adding and returns to the record that was current before AddNew.
    QCOMPARE(rs->Fields(QStringLiteral("Namen")).Value().toString(), QStringLiteral("Analog1"));
    QVERIFY_THROWS_EXCEPTION(dao::Error, rs->Update()); // no AddNew
    // Update closed the record being added, so setting a field must throw as well instead of
    // changing the current record.
    QVERIFY_THROWS_EXCEPTION(dao::Error, rs->Fields(QStringLiteral("Namen")).setValue(1));
    rs->MoveLast();
    QCOMPARE(rs->Fields(QStringLiteral("Namen")).Value().toString(), QStringLiteral("Neu"));
    // The file starts with seven names under the keys 1 to 7, so the added one gets 8.
    QCOMPARE(rs->Fields(QStringLiteral("PS_Namen")).Value(), QVariant(8));
}

// --- layout -------------------------------------------------------------------

void TestDao::createdLayoutReadThroughSqlite()
{
    const QString file = path(QStringLiteral("neu"));
    QStringList names = LogLayout::defaultNames();
    // Index 3 is the fourth name. Its row must still be written, or the names after it would move
    // up and lose their keys 5 to 7.
    names[3] = QString(); // a name box left empty
    makeLogDatabase(file, names);

    RawDb raw(file);
    QVERIFY(raw.ok());
    // The WAL mode is recorded in the file itself, so this second connection sees what the engine
    // chose.
    QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // The name filter leaves out SQLite's own tables, such as sqlite_sequence, which exists
    // because of AUTOINCREMENT. Ordering by rowid gives the order in which the tables were
    // created.
    QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                     "name NOT LIKE 'sqlite%' ORDER BY rowid")),
             (QList<QStringList>{{"tab_Analog"}, {"tab_Digital"}, {"tab_Namen"}}));
    const QString info = QStringLiteral("SELECT name, type, pk FROM pragma_table_info('%1')");
    QCOMPARE(raw.rows(info.arg(QLatin1String("tab_Analog"))),
             (QList<QStringList>{{"PS_Analog", "INTEGER", "1"},
                                 {"Ereignis", "VARCHAR(30)", "0"},
                                 {"Wert", "SMALLINT", "0"},
                                 {"Zeit", "DATETIME", "0"},
                                 {"Messreihe", "SMALLINT", "0"}}));
    QCOMPARE(raw.rows(info.arg(QLatin1String("tab_Digital"))),
             (QList<QStringList>{{"PS_Digital", "INTEGER", "1"},
                                 {"Ereignis", "VARCHAR(30)", "0"},
                                 {"Zeit", "DATETIME", "0"},
                                 {"Messreihe", "SMALLINT", "0"}}));
    QCOMPARE(raw.rows(info.arg(QLatin1String("tab_Namen"))),
             (QList<QStringList>{{"PS_Namen", "INTEGER", "1"}, {"Namen", "VARCHAR(30)", "0"}}));
    QVERIFY(raw.scalar(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = 'tab_Namen'"))
                .contains(QLatin1String("AUTOINCREMENT")));
    QCOMPARE(raw.rows(QStringLiteral("SELECT PS_Namen, Namen FROM tab_Namen ORDER BY rowid")),
             (QList<QStringList>{{"1", "Analog1"},
                                 {"2", "Analog2"},
                                 {"3", "Digital1"},
                                 {"4", ""},
                                 {"5", "Digital3"},
                                 {"6", "Digital4"},
                                 {"7", "Digital5"}}));
    QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM tab_Analog")), QStringLiteral("0"));
    QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM tab_Digital")), QStringLiteral("0"));
}

// The layout the engine reads from the file must agree with LogLayout field by field and in the
// same order, since both are compared by position.
void TestDao::tableDefsReadBack()
{
    const QString file = path(QStringLiteral("defs.db"));
    makeLogDatabase(file);
    dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
    dao::TableDefCollection& defs = db->TableDefs();
    QCOMPARE(defs.Count(), 3);
    for (int t = 0; t < defs.Count(); ++t) {
        dao::TableDefPtr td = defs.Item(t);
        const auto* spec = LogLayout::tableSpec(td->Name());
        // The pointer is null for a table LogLayout does not know, so this check must stay ahead
        // of the uses below. The count check after it keeps the index into the specification in
        // range.
        QVERIFY2(spec, qPrintable(td->Name()));
        QCOMPARE(td->Fields().Count(), int(spec->size()));
        for (int i = 0; i < td->Fields().Count(); ++i) {
            const dao::FieldPtr f = td->Fields().Item(i);
            const LogLayout::FieldSpec& s = (*spec)[std::size_t(i)];
            QCOMPARE(f->Name(), QString::fromLatin1(s.name));
            QCOMPARE(f->Type(), s.type);
            QCOMPARE(f->Attributes(), s.attributes);
            if (s.type == dao::dbText) {
                QCOMPARE(f->Size(), 30);
                QVERIFY(f->AllowZeroLength());
            }
        }
    }
    // The size of a number field is its width in bytes, 2 for 16 bits, while for text it is the
    // limit in characters.
    QCOMPARE(defs(QStringLiteral("tab_Analog"))->Fields()(QStringLiteral("Wert"))->Size(), 2);
    QVERIFY_THROWS_EXCEPTION(dao::Error, defs(QStringLiteral("tab_Fehlt")));
}

// SQLite does not enforce the length in VARCHAR(30) or the range of SMALLINT by itself. Other
// programs bypass the engine's own checks, so only CHECK constraints in the file can hold them to
// the limits.
void TestDao::checkConstraintsHoldOtherWriters()
{
    const QString file = path(QStringLiteral("check.db"));
    makeLogDatabase(file);
    RawDb raw(file);
    const QString insert =
        QStringLiteral("INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) VALUES (%1)");
    // The valid row comes first. Each later insert changes one value of it, so a refusal can be
    // put down to that value: a number too large, text for a number, a date not in ISO form, 31
    // characters.
    QCOMPARE(raw.exec(insert.arg(QLatin1String("'a', 1, '2024-01-02 03:04:05', 1"))), SQLITE_OK);
    QCOMPARE(raw.exec(insert.arg(QLatin1String("'a', 32768, '2024-01-02 03:04:05', 1"))),
             SQLITE_CONSTRAINT);
    QCOMPARE(raw.exec(insert.arg(QLatin1String("'a', 'x', '2024-01-02 03:04:05', 1"))),
             SQLITE_CONSTRAINT);
    QCOMPARE(raw.exec(insert.arg(QLatin1String("'a', 1, '2.1.2024', 1"))), SQLITE_CONSTRAINT);
    QCOMPARE(raw.exec(insert.arg(QStringLiteral("'%1', 1, '2024-01-02 03:04:05', 1")
                                     .arg(QString(31, QLatin1Char('y'))))),
             SQLITE_CONSTRAINT);
}

// --- errors -------------------------------------------------------------------

void TestDao::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing file") << "fehlt.db"
                                  << "nicht gefunden";
    // The search for the cause is case sensitive, so the folder's own name, ordner, which is part
    // of the path in the message, cannot stand in for the word Ordner.
    QTest::newRow("folder") << "ordner"
                            << "Ordner";
    QTest::newRow("missing folder") << "nirgends/fehlt.db"
                                    << "nicht gefunden";
}

void TestDao::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, cause);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("ordner")));
    // Taken after the folder is made and compared at the end: a failed open must not leave a new
    // file or folder behind.
    const QStringList before =
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    try {
        DBEngine::Workspaces(0).OpenDatabase(path(name), false, false);
        QFAIL("opened");
    } catch (const dao::Error& e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path(name))),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(cause), qPrintable(e.message()));
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestDao::createNeverOverwrites()
{
    const QString file = path(QStringLiteral("da.db"));
    makeLogDatabase(file);
    writeDigital(file, QStringLiteral("x"), QStringLiteral("01.02.2024 10:00:00"), 1);
    // The digest is taken with a record already in the file, so emptying it or writing the layout
    // again would show.
    const QByteArray before = fileDigest(file);
    try {
        DBEngine::Workspaces(0).CreateDatabase(file, kLocale);
        QFAIL("created");
    } catch (const dao::Error& e) {
        QVERIFY2(e.message().contains(QStringLiteral("existiert bereits")),
                 qPrintable(e.message()));
    }
    QCOMPARE(fileDigest(file), before);
    // The path of an existing folder must be refused too, and so must a file in a missing folder,
    // which CreateDatabase may not create on the way.
    QVERIFY_THROWS_EXCEPTION(dao::Error,
                             DBEngine::Workspaces(0).CreateDatabase(m_dir->path(), kLocale));
    QVERIFY_THROWS_EXCEPTION(dao::Error,
                             DBEngine::Workspaces(0).CreateDatabase(path("nirgends/x"), kLocale));
    QVERIFY(!QFileInfo::exists(path("nirgends")));
}

void TestDao::missingTableAndField()
{
    const QString file = path(QStringLiteral("tf.db"));
    makeLogDatabase(file);
    dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
    try {
        // Opening the database succeeds although this table is not in it; the error comes when the
        // table is asked for.
        db->OpenRecordset(QStringLiteral("tab_Fehlt"));
        QFAIL("opened");
    } catch (const dao::Error& e) {
        QVERIFY(e.message().contains(QStringLiteral("fehlt die Tabelle")));
        QVERIFY(e.message().contains(QDir::toNativeSeparators(file)));
    }
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
    try {
        // Wert is a field of tab_Analog, not of tab_Digital. The recordset is empty as well, so
        // the check of the message below tells a missing field from a missing current record.
        rs->Fields(QStringLiteral("Wert"));
        QFAIL("found");
    } catch (const dao::Error& e) {
        QVERIFY(e.message().contains(QStringLiteral("fehlt das Feld")));
        QVERIFY(e.message().contains(QDir::toNativeSeparators(file)));
    }
    QVERIFY_THROWS_EXCEPTION(dao::Error, DBEngine::Workspaces(1));
}

void TestDao::badFilesStayUntouched_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("random bytes") << QByteArray("random");
    QTest::newRow("empty") << QByteArray("empty");
    QTest::newRow("sqlite, other tables") << QByteArray("other");
    QTest::newRow("sqlite, tab_Digital of another layout") << QByteArray("wrong");
    QTest::newRow("log database, truncated") << QByteArray("truncated");
}

void TestDao::badFilesStayUntouched()
{
    QFETCH(QByteArray, kind);
    const QString file = path(QStringLiteral("schlecht"));
    if (kind == "random") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray bytes(8192, '\0');
        // Computed instead of drawn at random, so each run has the same bytes. They start with 13,
        // then 7932 % 251 = 151, which is not how an SQLite file begins.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
        f.write(bytes);
    } else if (kind == "empty") {
        QFile f(file);
        // Opening for writing is enough to create a file of zero bytes. SQLite takes such a file
        // for a new, empty database, so the lack of a signature alone would not give it away.
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "other" || kind == "wrong") {
        RawDb raw(file, true);
        QVERIFY(raw.ok());
        // The second kind has tables and fields with the right names, but with plain TEXT and
        // INTEGER types, and tab_Analog is absent. Comparing names alone would not be enough to
        // tell it from a log.
        const QString sql =
            kind == "other"
                ? QStringLiteral("CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT);"
                                 "INSERT INTO kunden VALUES (1, 'x');")
                : QStringLiteral(
                      "CREATE TABLE tab_Digital (PS_Digital INTEGER PRIMARY KEY, "
                      "Ereignis TEXT, Zeit TEXT, Messreihe INTEGER);"
                      "CREATE TABLE tab_Namen (PS_Namen INTEGER PRIMARY KEY, Namen TEXT);");
        QCOMPARE(raw.exec(sql), SQLITE_OK);
    } else {
        const QString whole = path(QStringLiteral("ganz"));
        makeLogDatabase(whole);
        for (int i = 0; i < 200; ++i)
            writeDigital(whole, QStringLiteral("Digital1"), QStringLiteral("01.02.2024 10:00:00"),
                         1);
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Only the first half is copied, so the header at the start survives while later pages are
        // gone. The QFile objects close at the end of this block, which must happen before the
        // digest below is taken.
        out.write(in.read(in.size() / 2));
    }
    const QByteArray before = fileDigest(file);
    // An empty digest of a file that has content would mean it could not be read, and two such
    // digests would compare equal and prove nothing.
    QVERIFY(!before.isEmpty() || kind == "empty");
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::Files);

    bool failed = false;
    try {
        // These are the steps of a recording: open, read the names, add a record. Which of them
        // notices the bad file differs by kind, so the test asks only that one throws before the
        // end.
        dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file, false, false);
        dao::RecordsetPtr names = db->OpenRecordset(QStringLiteral("tab_Namen"));
        names->MoveFirst();
        dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
        rs->AddNew();
        rs->Fields(QStringLiteral("Ereignis")).setValue(QStringLiteral("x"));
        rs->Update();
    } catch (const dao::Error& e) {
        failed = true;
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(file)), qPrintable(e.message()));
    }
    QVERIFY(failed);
    // By now the objects from the try block are gone, so changes made while closing would be seen
    // as well. The list of files then shows whether a journal or another side file was left.
    QCOMPARE(fileDigest(file), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), entries);
}

void TestDao::journalUntouchedUntilFirstWrite()
{
    // A log database made by another tool, in the rollback journal.
    const QString file = path(QStringLiteral("fremd.db"));
    {
        const QString made = path(QStringLiteral("vorlage.db"));
        makeLogDatabase(made);
        RawDb raw(made);
        QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode=DELETE")),
                 QStringLiteral("delete"));
        QCOMPARE(raw.exec(QStringLiteral("VACUUM INTO '%1'").arg(file)), SQLITE_OK);
    }
    const QByteArray before = fileDigest(file);
    {
        dao::DatabasePtr db = DBEngine::Workspaces(0).OpenDatabase(file);
        dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
        QVERIFY(rs->BOF());
        db->OpenRecordset(QStringLiteral("tab_Namen"))->MoveLast();
        // Compared while the database is still open. Changing the journal mode rewrites bytes in
        // the file header, so the digest would reveal a switch made merely by opening or reading.
        QCOMPARE(fileDigest(file), before);
    }
    // The first write is what may change the file, and it also moves it to WAL, as the check below
    // shows.
    writeDigital(file, QStringLiteral("Digital2"), QStringLiteral("01.02.2024 10:00:00"), 3);
    RawDb raw(file);
    QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    QCOMPARE(raw.scalar(QStringLiteral("SELECT Ereignis FROM tab_Digital")),
             QStringLiteral("Digital2"));
}

QTEST_GUILESS_MAIN(TestDao)
#include "tst_dao.moc"
