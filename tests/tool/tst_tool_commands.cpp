// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool check, stats and backup, and the help of every command, run as
// a user runs them on files made by the engine and on damaged ones.

#include "tool/ToolTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tooltest;

namespace {

// A log with two series in each table, made by the engine.
QString makeSmallLog(const QString& folder, const QString& name = QStringLiteral("log"))
{
    // The bool picks the table, false for digital and true for analog, where the last argument is
    // the value. Order and numbers matter, since check() and stats() expect them literally: 3
    // digital records in series 1 and 3, and 5 analog records in series 4 and 5 with Analog2 ahead
    // of Analog1. The UTC times show up one hour later in reports, so 11:00 becomes 12:00+01:00.
    const QString log = makeLog(folder, name);
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0), 1);
    append(log, false, "Digital2", utc(2026, 12, 18, 11, 1), 1);
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 2), 3);
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 0), 4, 100);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0), 4, 7);
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 1), 4, 201);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 1), 4, -3);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 5), 5, 50);
    return log;
}

// Garbage over one page in the middle of the digital records.
void damagePage(const QString& log)
{
    // The small log is too short to reach the spot overwritten below, so 3000 digital records are
    // added first.
    QCOMPARE(rawFill(log, 3000, 0, "2026-12-01 08:00:00"), QString());
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // With pages of 4096 bytes this is offset 49352, 200 bytes into the thirteenth page. The 3000
    // bytes end at 52352, before the next page starts at 53248, so only this one page is hit and
    // the file's header page stays intact.
    QVERIFY(f.seek(4096 * 12 + 200));
    QVERIFY(f.write(QByteArray(3000, '\x5a')) == 3000);
}

// Reads every column of all three tables, so two logs compare equal only if keys, times and names
// match too. The leading letter keeps rows of different tables apart once they are joined into one
// list.
QList<QStringList> allRecords(const QString& path)
{
    return rawRows(path, "SELECT 'd', * FROM tab_Digital") +
           rawRows(path, "SELECT 'a', * FROM tab_Analog") +
           rawRows(path, "SELECT 'n', * FROM tab_Namen");
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name without that ending. No state is shared: a test that needs a log makes its own
// in a QTemporaryDir, so the order of the tests does not matter.
class TestToolCommands : public QObject
{
    Q_OBJECT

private slots:
    void help_data();
    void help();
    void check_data();
    void check();
    void stats();
    void statsCsv();
    void backup();
    void backupWhileWriterHoldsRecords();
    void backupRefuses_data();
    void backupRefuses();
};

void TestToolCommands::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    // Four spellings for each of the four commands; with the two general rows below that makes 18
    // runs of help().
    for (const char* c : {"export", "check", "stats", "backup"}) {
        const QString cmd = QString::fromLatin1(c);
        QTest::addRow("%s --help", c) << QStringList{cmd, "--help"} << "Aufruf: travik-tool " + cmd;
        QTest::addRow("%s -h", c) << QStringList{cmd, "-h"} << "Aufruf: travik-tool " + cmd;
        QTest::addRow("help %s", c) << QStringList{"help", cmd} << "Aufruf: travik-tool " + cmd;
        // The help wins over everything else on the line.
        QTest::addRow("%s FILE --help", c)
            << QStringList{cmd, "/nirgends", "--help"} << "Aufruf: travik-tool " + cmd;
    }
    // BEFEHL stands literally in the general usage line, which tells it apart from the help of a
    // single command.
    QTest::newRow("--help") << QStringList{"--help"} << "Aufruf: travik-tool BEFEHL";
    // Only the start of the line is given, so a new version number does not break the test.
    QTest::newRow("--version") << QStringList{"--version"} << "travik-tool ";
}

void TestToolCommands::help()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const Run r = runTool(args);
    // Help that was asked for is a success: exit code 0, the text on standard output and nothing
    // on standard error.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QString::fromUtf8(r.out).startsWith(expected), r.out.constData());
    QCOMPARE(r.err, QString());
}

// Each row starts from a fresh makeSmallLog() file, which check() alters as the first column says.
// Exit code 0 goes with a log that is whole, even if it earns notices; 1 goes with a file that
// fails as a log.
void TestToolCommands::check_data()
{
    QTest::addColumn<QString>("damage"); // SQL through the C API, or a keyword
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("report"); // lines the report must hold
    QTest::addColumn<QString>("reason");     // what standard error must say

    QTest::newRow("whole") << "" << 0
                           << QStringList{"Integrität (PRAGMA integrity_check): in Ordnung",
                                          "tab_Digital: 3 Datensätze, Schlüssel 1 bis 3",
                                          "  Messreihen: 2 (1, 3)",
                                          "  Kanäle: 2 (Digital1, Digital2)",
                                          "  erste Zeit:  2026-12-18 12:00:00 "
                                          "(2026-12-18T12:00:00+01:00)",
                                          "  letzte Zeit: 2026-12-18 12:02:00 "
                                          "(2026-12-18T12:02:00+01:00)",
                                          "  Lücken in den Schlüsseln: keine",
                                          "tab_Analog: 5 Datensätze, Schlüssel 1 bis 5",
                                          "  Messreihen: 2 (4, 5)",
                                          "  Kanäle: 2 (Analog2, Analog1)",
                                          "Ergebnis: vollständige Log-Datenbank"}
                           << "";
    // sqlite_sequence holds the highest key given out per AUTOINCREMENT table, so its rows go too
    // and the tables look never used. The next case leaves it alone: of keys 1 to 5 only 1 and 4
    // remain, which gives two gaps, 2 to 3 and 5, with three keys missing. Key 5 lies above the
    // last remaining record, so the records alone cannot show that it is gone.
    QTest::newRow("empty") << "DELETE FROM tab_Digital; DELETE FROM tab_Analog; DELETE FROM "
                              "sqlite_sequence WHERE name <> 'tab_Namen'"
                           << 0
                           << QStringList{"tab_Digital: 0 Datensätze", "tab_Analog: 0 Datensätze",
                                          "Ergebnis: vollständige Log-Datenbank"}
                           << "";
    // Records deleted by hand: a notice, the file is still whole.
    QTest::newRow("gaps") << "DELETE FROM tab_Analog WHERE PS_Analog IN (2, 3, 5)" << 0
                          << QStringList{"tab_Analog: 2 Datensätze, Schlüssel 1 bis 4",
                                         "  Lücken in den Schlüsseln: 2 (3 Schlüssel fehlen: 2 "
                                         "bis 3, 5)",
                                         "Ergebnis: vollständige Log-Datenbank"}
                          << "";
    // Neither 30 February nor 25 o'clock exists. One unreadable time is a notice and does not cost
    // the log its good result.
    QTest::newRow("bad times") << "UPDATE tab_Digital SET Zeit = '2026-02-30 25:00:00' WHERE "
                                  "PS_Digital = 2"
                               << 0
                               << QStringList{"  Hinweis: 1 Datensätze ohne gültige Zeit",
                                              "Ergebnis: vollständige Log-Datenbank"}
                               << "";
    // Fields and records are unchanged here, but the trigger would empty the table at the next
    // insert, so its presence alone must fail the check. The message has to name it.
    QTest::newRow("trigger") << "CREATE TRIGGER weg AFTER INSERT ON tab_Digital BEGIN DELETE FROM "
                                "tab_Digital; END"
                             << 1 << QStringList{"Ergebnis: keine vollständige Log-Datenbank"}
                             << "Auslöser (Trigger) „weg“";
    QTest::newRow("no tab_Namen") << "DROP TABLE tab_Namen" << 1
                                  << QStringList{"Aufbau: keine Log-Datenbank",
                                                 "Ergebnis: keine vollständige Log-Datenbank"}
                                  << "fehlt die Tabelle tab_Namen";
    // Existing records stay readable with an added column; the check still fails, because the set
    // of fields must match exactly.
    QTest::newRow("extra field") << "ALTER TABLE tab_Analog ADD COLUMN Einheit TEXT" << 1
                                 << QStringList{"Ergebnis: keine vollständige Log-Datenbank"}
                                 << "das Feld „Einheit“ gehört nicht dazu";
    // A sound SQLite file that is no log: integrity and structure are reported apart, so the first
    // line says in order while the result is still negative.
    QTest::newRow("foreign SQLite")
        << "foreign" << 1
        << QStringList{"Integrität (PRAGMA integrity_check): in "
                       "Ordnung",
                       "Aufbau: keine Log-Datenbank", "Ergebnis: keine vollständige Log-Datenbank"}
        << "es fehlen die Tabellen tab_Analog, tab_Digital und "
           "tab_Namen";
    // Only the heading of SQLite's own report is expected, since the details after it depend on
    // what the overwritten page held.
    QTest::newRow("damaged page") << "damage" << 1
                                  << QStringList{"Ergebnis: keine vollständige Log-Datenbank"}
                                  << "ist beschädigt; PRAGMA integrity_check meldet:\n  *** in "
                                     "database main ***";
}

void TestToolCommands::check()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QStringList, report);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // Not const, because the foreign case points it at another file. The small log then stays in
    // the folder and is covered by the folder comparison as well.
    QString log = makeSmallLog(dir.path());
    if (damage == "foreign") {
        log = dir.filePath("fremd.db");
        QCOMPARE(rawExec(log, "CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT)", true),
                 QString());
    } else if (damage == "damage") {
        damagePage(log);
    } else if (!damage.isEmpty()) {
        // rawExec() hands back an error text, so an empty string means the SQL went through.
        QCOMPARE(rawExec(log, damage), QString());
    }
    // Taken after the damage is done and before the tool runs, so that any difference at the end
    // comes from the tool.
    const QStringList before = folderState(dir.path());
    const Run r = runTool({"check", log});
    // Tested ahead of the exit code, so a crash is reported as one and not as a wrong number.
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, exitCode);
    const QStringList lines = QString::fromUtf8(r.out).split('\n');
    QCOMPARE(lines.first(), "Datei: " + log);
    // Whole lines are compared, including the two leading blanks of the indented ones. Further
    // lines and a different order do not fail the test.
    for (const QString& line : report)
        QVERIFY2(lines.contains(line), qPrintable(line + "\n---\n" + QString::fromUtf8(r.out)));
    // A row without a reason demands silence on standard error, so notices such as gaps or bad
    // times must appear in the report only.
    if (reason.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.startsWith("travik-tool check: ") && r.err.contains(reason),
                 qPrintable(r.err));
    QCOMPARE(folderState(dir.path()), before);
}

void TestToolCommands::stats()
{
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    const Run r = runTool({"stats", log});
    QCOMPARE(r.exitCode, 0);
    QStringList rows;
    // simplified() shrinks the column padding to single blanks, so the test does not depend on
    // column widths. The empty minimum, maximum and mean of digital rows vanish with it.
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts))
        rows << line.simplified();
    // One row per table, series and channel, in the order the records were appended, hence Analog2
    // before Analog1 in series 4. The means are (100 + 201) / 2 = 150,50 and (7 - 3) / 2 = 2,00,
    // written with a decimal comma.
    QCOMPARE(rows,
             (QStringList{
                 "Tabelle Messreihe Ereignis Anzahl erste Zeit letzte Zeit Minimum Maximum "
                 "Mittelwert",
                 "digital 1 Digital1 1 2026-12-18T12:00:00+01:00 2026-12-18T12:00:00+01:00",
                 "digital 1 Digital2 1 2026-12-18T12:01:00+01:00 2026-12-18T12:01:00+01:00",
                 "digital 3 Digital1 1 2026-12-18T12:02:00+01:00 2026-12-18T12:02:00+01:00",
                 "analog 4 Analog2 2 2026-12-18T12:00:00+01:00 2026-12-18T12:01:00+01:00 100 201 "
                 "150,50",
                 "analog 4 Analog1 2 2026-12-18T12:00:00+01:00 2026-12-18T12:01:00+01:00 -3 7 "
                 "2,00",
                 "analog 5 Analog1 1 2026-12-18T12:05:00+01:00 2026-12-18T12:05:00+01:00 50 50 "
                 "50,00"}));
    // The last analog record was appended at 11:05 UTC, so --utc must show that hour with a Z
    // instead of 12:05+01:00.
    const Run analog = runTool({"stats", log, "--table", "analog", "--utc"});
    QCOMPARE(analog.exitCode, 0);
    QVERIFY(!analog.out.contains("digital"));
    QVERIFY(analog.out.contains("2026-12-18T11:05:00Z"));
}

void TestToolCommands::statsCsv()
{
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    const Run plain = runTool({"stats", log, "--format", "csv", "--table", "analog"});
    QCOMPARE(plain.exitCode, 0);
    const std::optional<QList<QStringList>> rows = parseCsv(plain.out);
    QVERIFY(rows);
    // The header and three analog groups.
    QCOMPARE(rows->size(), 4);
    QCOMPARE(rows->at(0).first(), QStringLiteral("Tabelle"));
    // In CSV each time appears twice, as plain local time and with its offset, and the mean has a
    // decimal point.
    QCOMPARE(rows->at(1), (QStringList{"analog", "4", "Analog2", "2", "2026-12-18 12:00:00",
                                       "2026-12-18T12:00:00+01:00", "2026-12-18 12:01:00",
                                       "2026-12-18T12:01:00+01:00", "100", "201", "150.50"}));
    // With --excel the output starts with the three bytes of the UTF-8 byte order mark, which
    // mid(3) removes before parsing. Fields are split at semicolons, which leaves the comma free
    // for decimals: the mean in the last column turns from 150.50 into 150,50.
    const Run excel = runTool({"stats", log, "--format", "csv", "--excel", "--table", "analog"});
    QVERIFY(excel.out.startsWith("\xEF\xBB\xBF"));
    const std::optional<QList<QStringList>> excelRows = parseCsv(excel.out.mid(3), ';');
    QVERIFY(excelRows);
    QCOMPARE(excelRows->at(1).last(), QStringLiteral("150,50"));
}

void TestToolCommands::backup()
{
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    // A folder of its own for the copy, so the log's folder can be compared before and after, and
    // the listing below proves that no side file is left next to the copy.
    QTemporaryDir dest;
    const QStringList before = folderState(dir.path());
    const Run r = runTool({"backup", log, dest.filePath("kopie")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("geprüft: vollständige Log-Datenbank"), r.out.constData());
    QCOMPARE(folderState(dir.path()), before);
    QCOMPARE(folderNames(dest.path()), QStringList{"kopie"});
    QCOMPARE(runTool({"check", dest.filePath("kopie")}).exitCode, 0);
    QCOMPARE(allRecords(dest.filePath("kopie")), allRecords(log));
    // A folder as the destination: the copy takes the log's name.
    QTemporaryDir into;
    QCOMPARE(runTool({"backup", log, into.path()}).exitCode, 0);
    QCOMPARE(folderNames(into.path()), QStringList{"log"});
    // The copy is a log Travik can go on writing into.
    append(into.filePath("log"), false, "Digital5", utc(2026, 12, 18, 12, 0), 6);
    // allRecords() also counts tab_Namen, so exactly one row more means the append added a digital
    // record and nothing else.
    QCOMPARE(allRecords(into.filePath("log")).size(), allRecords(log).size() + 1);
}

void TestToolCommands::backupWhileWriterHoldsRecords()
{
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    // A writer that keeps its newest record in the write-ahead log.
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(log).constData(), &writer, SQLITE_OPEN_READWRITE,
                             nullptr),
             SQLITE_OK);
    // Closing the last connection normally moves the write-ahead log into the database file. This
    // switch stops that, and wal_autocheckpoint=0 below stops it after a commit, so the record
    // stays out of the main file. No journal mode is set here: the test relies on the log already
    // using write-ahead logging.
    sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    QCOMPARE(sqlite3_exec(writer,
                          "PRAGMA wal_autocheckpoint=0; INSERT INTO tab_Digital (Ereignis, Zeit, "
                          "Messreihe) VALUES ('NurImWal', '2026-12-18 13:00:00', 9)",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    QTemporaryDir dest;
    // The writer is still open at this point, so the backup has to read through the write-ahead
    // log; copying the main file alone would miss the record.
    const Run r = runTool({"backup", log, dest.filePath("kopie")});
    QCOMPARE(r.exitCode, 0);
    // makeSmallLog() uses only series 1 and 3 in this table, so series 9 can match nothing but the
    // writer's record.
    const QList<QStringList> copied =
        rawRows(dest.filePath("kopie"), "SELECT Ereignis FROM tab_Digital WHERE Messreihe = 9");
    QCOMPARE(copied, QList<QStringList>{{"NurImWal"}});
    sqlite3_close(writer);
}

void TestToolCommands::backupRefuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("destination exists") << "exists"
                                        << "gibt es bereits";
    // Source and destination are the same path, and the refusal is the same as for any other
    // existing file.
    QTest::newRow("destination is the log") << "self"
                                            << "gibt es bereits";
    // SQLite finds a journal or write-ahead log by the database's name plus a suffix. An old one
    // lying there could be applied to the new copy, so the backup must refuse although the
    // destination itself does not exist.
    QTest::newRow("a journal beside the destination") << "journal"
                                                      << "kopie-journal";
    QTest::newRow("a write-ahead log beside it") << "wal"
                                                 << "kopie-wal";
    QTest::newRow("folder missing") << "nofolder"
                                    << "existiert nicht";
    QTest::newRow("not a log") << "foreign"
                               << "keine Log-Datenbank";
}

void TestToolCommands::backupRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString log = makeSmallLog(dir.path());
    // The destination is in the log's own folder, so one folder state covers the log, the
    // destination and any side files.
    QString dest = dir.filePath("kopie");
    if (setup == "exists")
        QVERIFY(writeAll(dest, "bleibt"));
    else if (setup == "self")
        dest = log;
    else if (setup == "journal")
        QVERIFY(writeAll(dest + "-journal", "alt"));
    else if (setup == "wal")
        QVERIFY(writeAll(dest + "-wal", "alt"));
    else if (setup == "nofolder")
        dest = dir.filePath("fehlt/kopie");
    else if (setup == "foreign") {
        log = dir.filePath("fremd.db");
        QCOMPARE(rawExec(log, "CREATE TABLE t (x)", true), QString());
    }
    // Taken after the setup, so the planted files belong to the expected state.
    const QStringList before = folderState(dir.path());
    const Run r = runTool({"backup", log, dest});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // A refused backup leaves nothing behind: no half-written copy, and the files that were in the
    // way are still there.
    QCOMPARE(folderState(dir.path()), before);
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file has to be included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestToolCommands)
#include "tst_tool_commands.moc"
