// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool export, run as a user runs it: each option against the rows the
// sqlite3 C API reads, the CSV parsed back by an RFC 4180 reader, the Excel
// and JSON-lines forms, both changes of the clock, and -o appearing whole.

#include "tool/ToolTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tooltest;

namespace {

// Order of the seven columns. expectedRows puts this list first, and the tests index rows by it: 0
// is the table, 1 the key, 5 the stored time and 6 the ISO time, so moving a column means changing
// those indexes too.
const QStringList kHeader{"Tabelle", "Schluessel", "Messreihe", "Ereignis",
                          "Wert",    "Zeit",       "Zeit_ISO"};

// The instant of a stored local time that is not near a change of the clock,
// as Qt reads it: the independent reference for the ISO column.
QString qtIso(const QString& zeit, bool utc)
{
    // The text carries no zone, so it is read as local time of the test process. That zone has to
    // be the one the tool works in, or the last column differs.
    QDateTime t = QDateTime::fromString(zeit, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Text that does not match the format gives an empty string, the same as the empty field
    // expected for a time that cannot be read.
    if (!t.isValid())
        return QString();
    // 2026-12-18 12:00:00 in Berlin becomes 2026-12-18T11:00:00Z.
    if (utc)
        return t.toUTC().toString(Qt::ISODate);
    // Qt prints no offset for a plain local time, so the value is first turned into one with a
    // fixed offset; 12:00:00 in December then ends in +01:00.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// What export must give for a WHERE clause, read through the sqlite3 C API.
QList<QStringList> expectedRows(const QString& log, const QString& digitalWhere,
                                const QString& analogWhere, bool utc)
{
    // The header is part of the result even when no row follows, so a size of 1 means that nothing
    // was selected.
    QList<QStringList> out{kHeader};
    // An empty clause leaves the table out altogether, while "0" runs the query and gets no rows.
    // Both add nothing to the result.
    if (!digitalWhere.isEmpty())
        for (QStringList r : rawRows(log, "SELECT 'digital', PS_Digital, Messreihe, Ereignis, '', "
                                          "Zeit FROM tab_Digital WHERE " +
                                              digitalWhere + " ORDER BY PS_Digital")) {
            // r is a copy of the row, so the seventh column can be appended to it; r[5] is Zeit,
            // the last column of the SELECT.
            r << qtIso(r[5], utc);
            out << r;
        }
    // Analog rows come after all digital ones, each table in key order. Comparing the whole list
    // therefore checks the order of the export as well as its content.
    if (!analogWhere.isEmpty())
        for (QStringList r : rawRows(log, "SELECT 'analog', PS_Analog, Messreihe, Ereignis, Wert, "
                                          "Zeit FROM tab_Analog WHERE " +
                                              analogWhere + " ORDER BY PS_Analog")) {
            r << qtIso(r[5], utc);
            out << r;
        }
    return out;
}

// The fixture of the option cases: two series in each table, several channels,
// one record a minute from 12:00 local on 18 December 2026.
QString makeOptionLog(const QString& folder)
{
    // Series numbers are not shared between the tables: 1 and 2 are digital, 3 and 4 analog.
    // Several rows of options_data rely on that to pick one table by its series alone.
    const QString log = makeLog(folder);
    const QStringList digital{"Digital1", "Digital2", "Digital1", "Digital3", "Digital2"};
    // Gives series 1, 1, 2, 2, 2 at 11:00 to 11:04 UTC, which is 12:00 to 12:04 in the log.
    for (int i = 0; i < digital.size(); ++i)
        append(log, false, digital[i], utc(2026, 12, 18, 11, i), i < 2 ? 1 : 2);
    const QStringList analog{"Analog1", "Kühlung", "Analog1", "Kühlung"};
    // Gives series 3, 3, 4, 4 and the values -50, 50, 150, 250, so a negative value is among them.
    for (int i = 0; i < analog.size(); ++i)
        append(log, true, analog[i], utc(2026, 12, 18, 11, i), i < 2 ? 3 : 4, 100 * i - 50);
    return log;
}

// Parses the standard output of a run into rows, header first. The separator is a parameter
// because the Excel form uses semicolons.
QList<QStringList> csvOf(const Run& r, char sep = ',')
{
    const std::optional<QList<QStringList>> rows = parseCsv(r.out, sep);
    if (!rows) {
        // At most the first 400 bytes are shown, enough to see what broke the parse without
        // flooding the test log.
        qWarning("not RFC 4180: %s", r.out.left(400).constData());
        // One row with one odd cell cannot equal a list that starts with kHeader, so a comparison
        // with expectedRows fails and names the cause.
        return {{QStringLiteral("<not RFC 4180>")}};
    }
    return *rows;
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot with the rows of its _data partner.
// Every test builds its own log in a temporary folder, so none depends on what another left
// behind.
class TestToolExport : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void excel();
    void jsonLines();
    void oddContentRoundTrip();
    void manyRecords();
    void clockChanges_data();
    void clockChanges();
    void outputFile();
    void outputFileFailureLeavesNothing();
};

// Each row pairs command line options with the SQL conditions that should select the same records,
// one for each table. The conditions are run by SQLite directly and so do not depend on how the
// tool reads its options.
void TestToolExport::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("digitalWhere"); // empty: no digital rows
    QTest::addColumn<QString>("analogWhere");
    QTest::addColumn<bool>("utc");
    QTest::newRow("everything") << QStringList{} << "1"
                                << "1" << false;
    QTest::newRow("digital") << QStringList{"--table", "digital"} << "1"
                             << "" << false;
    // The form with an equals sign has to work like the one with two arguments.
    QTest::newRow("analog") << QStringList{"--table=analog"} << ""
                            << "1" << false;
    QTest::newRow("all") << QStringList{"--table", "all"} << "1"
                         << "1" << false;
    // Series 2 exists in the digital table alone, so the analog table adds nothing, and that is no
    // error.
    QTest::newRow("series 2") << QStringList{"--series", "2"} << "Messreihe = 2"
                              << "" << false;
    // One number from each table, the higher one first: the output still has the digital rows
    // first, since the list selects and does not sort.
    QTest::newRow("series 4,1") << QStringList{"--series", "4,1"} << "Messreihe = 1"
                                << "Messreihe = 4" << false;
    // Matches the second and the fifth digital record, which lie in different series.
    QTest::newRow("channel") << QStringList{"--channel", "Digital2"} << "Ereignis = 'Digital2'"
                             << "" << false;
    QTest::newRow("channel with umlaut") << QStringList{"--channel", "Kühlung"} << ""
                                         << "Ereignis = 'Kühlung'" << false;
    // Without seconds the time means 12:02:00, and the bound itself is included: three digital and
    // two analog records remain.
    QTest::newRow("from") << QStringList{"--from", "2026-12-18 12:02"}
                          << "Zeit >= '2026-12-18 12:02:00'"
                          << "Zeit >= '2026-12-18 12:02:00'" << false;
    // The T between date and time is accepted like a space, and the upper bound is included too:
    // 12:00 and 12:01 from each table.
    QTest::newRow("to, seconds") << QStringList{"--to", "2026-12-18T12:01:00"}
                                 << "Zeit <= '2026-12-18 12:01:00'"
                                 << "Zeit <= '2026-12-18 12:01:00'" << false;
    // 11:03 UTC is 12:03 in the log's local time. Comparing the typed digits with the stored text
    // would let the records before 12:03 through.
    QTest::newRow("from with offset")
        << QStringList{"--from", "2026-12-18T11:03:00Z"} << "Zeit >= '2026-12-18 12:03:00'"
        << "Zeit >= '2026-12-18 12:03:00'" << false;
    // Day first with dots, once without and once with seconds. Both ends are included, which is
    // also what BETWEEN does.
    QTest::newRow("German from and to")
        << QStringList{"--from", "18.12.2026 12:01", "--to", "18.12.2026 12:02:00"}
        << "Zeit BETWEEN '2026-12-18 12:01:00' AND "
           "'2026-12-18 12:02:00'"
        << "Zeit BETWEEN '2026-12-18 12:01:00' AND "
           "'2026-12-18 12:02:00'"
        << false;
    // A date alone as upper bound reaches to the end of that day. Taken as midnight it would cut
    // off every record of the fixture, the first being at 12:00.
    QTest::newRow("to a day, all of it") << QStringList{"--to", "2026-12-18"} << "1"
                                         << "1" << false;
    // Begins at midnight of the 19th, after the last record, so the header alone comes out.
    QTest::newRow("from the next day") << QStringList{"--from", "2026-12-19"} << "0"
                                       << "0" << false;
    // Changes Zeit_ISO alone; Zeit stays the stored local text, as expectedRows leaves it.
    QTest::newRow("utc") << QStringList{"--utc"} << "1"
                         << "1" << true;
    // Conditions of different options are joined with AND. One record is left, the fourth analog
    // one at 12:03, with 2026-12-18T11:03:00Z in the last column.
    QTest::newRow("everything at once")
        << QStringList{"--table", "analog", "--series",         "4",    "--channel",
                       "Kühlung", "--from", "2026-12-18 12:03", "--utc"}
        << ""
        << "Messreihe = 4 AND Ereignis = 'Kühlung' AND Zeit >= '2026-12-18 12:03:00'" << true;
    // Series 1 and channel Digital3 both exist, but no record has both. That is an empty result
    // with exit code 0, unlike a series or channel the log does not know, which gives 1.
    QTest::newRow("nothing matches") << QStringList{"--series", "1", "--channel", "Digital3"} << "0"
                                     << "0" << false;
}

void TestToolExport::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, digitalWhere);
    QFETCH(QString, analogWhere);
    QFETCH(bool, utc);
    QTemporaryDir dir;
    const QString log = makeOptionLog(dir.path());
    // The options follow the file name here, so they must be accepted after it.
    const Run r = runTool(QStringList{"export", log} + args);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // Read from the same log after the run, through a path that does not involve the tool.
    const QList<QStringList> expected = expectedRows(log, digitalWhere, analogWhere, utc);
    QCOMPARE(csvOf(r), expected);
    // An empty selection says so, but is no failure.
    QCOMPARE(r.err.contains(QStringLiteral("Keine Datensätze")), expected.size() == 1);
}

void TestToolExport::excel()
{
    QTemporaryDir dir;
    const QString log = makeOptionLog(dir.path());
    // Holds the separator of the Excel form, so the name must be quoted there although it needs no
    // quotes between commas.
    append(log, false, "Ein;Aus", utc(2026, 12, 18, 11, 10), 2);
    const Run plain = runTool({"export", log});
    const Run r = runTool({"export", log, "--excel"});
    QCOMPARE(r.exitCode, 0);
    // The UTF-8 byte order mark tells Excel how the text is encoded. It is three bytes long, and
    // mid(3) below cuts it off so that the first header field compares equal.
    QVERIFY(r.out.startsWith("\xEF\xBB\xBF"));
    QVERIFY(r.out.contains("Tabelle;Schluessel;"));
    QVERIFY(r.out.contains("\"Ein;Aus\""));
    // The same rows, separated by semicolons.
    QCOMPARE(csvOf(Run{0, false, r.out.mid(3), {}}, ';'), csvOf(plain));
}

void TestToolExport::jsonLines()
{
    QTemporaryDir dir;
    const QString log = makeOptionLog(dir.path());
    const Run r = runTool({"export", log, "--format", "jsonl"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.endsWith('\n'));
    // Without dropping the last newline, split would yield one more, empty element and the line
    // count would be off by one.
    const QList<QByteArray> lines = r.out.chopped(1).split('\n');
    const QList<QStringList> csv = csvOf(runTool({"export", log}));
    // JSON lines have no header row, hence one line fewer than the CSV: 9 for the 5 digital and 4
    // analog records.
    QCOMPARE(lines.size(), csv.size() - 1);
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &e).object();
        QCOMPARE(e.error, QJsonParseError::NoError);
        // Together with the lookups below this means that no key is missing and none is added.
        QCOMPARE(o.keys().size(), kHeader.size());
        // The CSV of the same log is the reference; i + 1 steps over its header.
        const QStringList& row = csv[i + 1];
        QCOMPARE(o.value("Tabelle").toString(), row[0]);
        QCOMPARE(o.value("Schluessel").toInteger(), row[1].toLongLong());
        // toInteger gives 0 for a string, so the type is checked on its own: the series has to be
        // a JSON number and not quoted text.
        QVERIFY(o.value("Messreihe").isDouble());
        QCOMPARE(o.value("Messreihe").toInteger(), row[2].toLongLong());
        QCOMPARE(o.value("Ereignis").toString(), row[3]);
        // A digital record has no value. The key must be there with null, since a missing key
        // would read as undefined, for which isNull is false.
        if (row[0] == "digital")
            QVERIFY(o.value("Wert").isNull());
        else
            QCOMPARE(o.value("Wert").toInteger(), row[4].toLongLong());
        QCOMPARE(o.value("Zeit").toString(), row[5]);
        QCOMPARE(o.value("Zeit_ISO").toString(), row[6]);
    }
}

void TestToolExport::oddContentRoundTrip()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // Names a user may type, and values only another program could store.
    append(log, false, "Tür, \"vorn\"", utc(2026, 12, 18, 11, 0), 1);
    // The line break inside the name has to survive within quotes as CR LF, and the value is the
    // lowest a signed 16-bit number can hold.
    append(log, true, "Ofen\r\nZone 2", utc(2026, 12, 18, 11, 0), 1, -32768);
    // These become the second to fourth digital records: an empty name without time or series, a
    // name with a byte that is no UTF-8, and a missing name with a good time.
    QCOMPARE(rawExec(log, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                          "('', NULL, NULL), (CAST(X'41FF42' AS TEXT), 'gestern', 'drei'), "
                          "(NULL, '2026-12-18 12:00:00', 7)"),
             QString());
    const Run r = runTool({"export", log});
    QCOMPARE(r.exitCode, 0);
    const QList<QStringList> rows = csvOf(r);
    // The header, four digital records and one analog one. rows[1] to rows[4] are digital, rows[5]
    // is the analog one.
    QCOMPARE(rows.size(), 1 + 5);
    // Reads the digital table alone, so raw[i] matches rows[i + 1].
    const QList<QStringList> raw = rawRows(log, "SELECT PS_Digital, Messreihe, Ereignis, Zeit "
                                                "FROM tab_Digital ORDER BY PS_Digital");
    for (int i = 0; i < raw.size(); ++i) {
        QStringList want = raw[i];
        for (QString& v : want)
            if (v == "<NULL>")
                v.clear(); // NULL is an empty field
        // Columns 1, 2, 3 and 5 are those the query above selects, in the same order; the table
        // name, Wert and Zeit_ISO are left out.
        QCOMPARE((QStringList{rows[i + 1][1], rows[i + 1][2], rows[i + 1][3], rows[i + 1][5]}),
                 want);
    }
    // Bytes that are no UTF-8 become U+FFFD; times that are none leave Zeit_ISO empty.
    QCOMPARE(rows[3][3], QStringLiteral("A\uFFFDB"));
    QCOMPARE(rows[3][6], QString());
    // This record has NULL as its time, the one before it in these checks the word "gestern".
    QCOMPARE(rows[2][6], QString());
    QCOMPARE(rows[4][6], QStringLiteral("2026-12-18T12:00:00+01:00"));
    QCOMPARE(rows[5][3], QStringLiteral("Ofen\r\nZone 2"));
    QCOMPARE(rows[5][4], QStringLiteral("-32768"));
}

void TestToolExport::manyRecords()
{
    // More than the writer buffers at once, so it writes out more than once.
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    QCOMPARE(rawFill(log, 15000, 15000, "2026-12-01 08:00:00"), QString());
    const Run r = runTool({"export", log});
    QCOMPARE(r.exitCode, 0);
    // Guards the test itself: were the output to shrink below 2 MiB, it might fit into one write
    // and prove nothing about the next.
    QVERIFY(r.out.size() > 2 * 1024 * 1024);
    // Compares every row, so one lost, doubled or torn where two writes meet would show.
    QCOMPARE(csvOf(r), expectedRows(log, "1", "1", false));
}

void TestToolExport::clockChanges_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // Zeit | Zeit_ISO of each row
    // The later rows cut their expectation out of this list by position: 0 to 2 are spring, 3 to 5
    // lead through the first pass of the repeated hour, 6 and 7 are its second pass and 8 is the
    // time after it. Entries 4 and 6 have the same Zeit, as have 5 and 7; their place among the
    // records tells them apart.
    const QStringList all{// Spring: 02:00 to 03:00 is skipped; 02:30 comes from another program.
                          "2026-03-29 01:59:59|2026-03-29T01:59:59+01:00",
                          "2026-03-29 02:30:00|2026-03-29T02:30:00+01:00",
                          "2026-03-29 03:00:00|2026-03-29T03:00:00+02:00",
                          // Autumn: 02:00 to 03:00 comes twice, summer time first.
                          "2026-10-25 01:59:59|2026-10-25T01:59:59+02:00",
                          "2026-10-25 02:00:00|2026-10-25T02:00:00+02:00",
                          "2026-10-25 02:59:59|2026-10-25T02:59:59+02:00",
                          "2026-10-25 02:00:00|2026-10-25T02:00:00+01:00",
                          "2026-10-25 02:59:59|2026-10-25T02:59:59+01:00",
                          "2026-10-25 03:00:00|2026-10-25T03:00:00+01:00"};
    QTest::newRow("local") << QStringList{} << all;
    // In spring 02:30 at +01:00 is 01:30Z, later than the 01:00Z of the next record: the output
    // keeps key order and is not sorted by instant. In autumn 01:59:59 at +02:00 falls on the day
    // before in UTC.
    QTest::newRow("utc") << QStringList{"--utc"}
                         << QStringList{"2026-03-29 01:59:59|2026-03-29T00:59:59Z",
                                        "2026-03-29 02:30:00|2026-03-29T01:30:00Z",
                                        "2026-03-29 03:00:00|2026-03-29T01:00:00Z",
                                        "2026-10-25 01:59:59|2026-10-24T23:59:59Z",
                                        "2026-10-25 02:00:00|2026-10-25T00:00:00Z",
                                        "2026-10-25 02:59:59|2026-10-25T00:59:59Z",
                                        "2026-10-25 02:00:00|2026-10-25T01:00:00Z",
                                        "2026-10-25 02:59:59|2026-10-25T01:59:59Z",
                                        "2026-10-25 03:00:00|2026-10-25T02:00:00Z"};
    // With an offset the second pass can be asked for.
    QTest::newRow("from the second pass")
        << QStringList{"--from", "2026-10-25T02:00:00+01:00"} << all.mid(6);
    // Without, a time in the repeated hour is its first pass.
    QTest::newRow("to the first pass")
        << QStringList{"--from", "2026-10-25", "--to", "2026-10-25 02:30"} << all.mid(3, 2);
    // The second pass in its own series: the records before it still decide.
    QTest::newRow("series of the second pass") << QStringList{"--series", "2"} << all.mid(6);
}

void TestToolExport::clockChanges()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // Written by the engine at these instants, as a recorder in Berlin stores them.
    append(log, false, "Digital1", utc(2026, 3, 29, 0, 59, 59), 1);
    // Goes in through SQL because no instant has the local time 02:30 on that day. It has to stand
    // between the two appends, since the expected list follows the order of insertion.
    QCOMPARE(rawExec(log, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                          "('Digital1', '2026-03-29 02:30:00', 1)"),
             QString());
    // One second after the first record in real time, yet stored as 03:00:00.
    append(log, false, "Digital1", utc(2026, 3, 29, 1, 0, 0), 1);
    append(log, false, "Digital1", utc(2026, 10, 24, 23, 59, 59), 1);
    // 00:00 UTC is 02:00 at +02:00, the first pass; 01:00 UTC two records further on is 02:00
    // again, now at +01:00.
    append(log, false, "Digital1", utc(2026, 10, 25, 0, 0, 0), 1);
    append(log, false, "Digital1", utc(2026, 10, 25, 0, 59, 59), 1);
    // Series 2 starts exactly with the second pass, so "--series 2" selects records whose stored
    // times alone would also fit the first pass.
    append(log, false, "Digital1", utc(2026, 10, 25, 1, 0, 0), 2);
    append(log, false, "Digital1", utc(2026, 10, 25, 1, 59, 59), 2);
    append(log, false, "Digital1", utc(2026, 10, 25, 2, 0, 0), 2);
    const Run r = runTool(QStringList{"export", log} + args);
    QCOMPARE(r.exitCode, 0);
    // Joins Zeit and Zeit_ISO of each row, so a failure shows both side by side; the header is
    // dropped.
    QStringList got;
    for (const QStringList& row : csvOf(r).mid(1))
        got << row[5] + '|' + row[6];
    QCOMPARE(got, expected);
}

void TestToolExport::outputFile()
{
    QTemporaryDir dir;
    const QString log = makeOptionLog(dir.path());
    const QString out = dir.filePath("export.csv");
    const Run toStdout = runTool({"export", log});
    Run r = runTool({"export", log, "-o", out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.isEmpty());
    // Compared byte for byte, so line ends and encoding are the same in a file as on standard
    // output.
    QCOMPARE(readAll(out), toStdout.out);
    // A file there is replaced, whole; nothing else is left in the folder.
    QVERIFY(writeAll(out, "alt\r\n"));
    // Uses the long name of the option and a smaller selection, so the new content differs from
    // both the old file and the first export.
    r = runTool({"export", log, "--table", "digital", "--output", out});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(out), runTool({"export", log, "--table", "digital"}).out);
    // An exact list of names: a temporary file left behind would show up here.
    QCOMPARE(folderNames(dir.path()), (QStringList{"export.csv", "log"}));
    // "-" is standard output.
    QCOMPARE(runTool({"export", log, "-o", "-"}).out, toStdout.out);
}

void TestToolExport::outputFileFailureLeavesNothing()
{
    QTemporaryDir dir;
    const QString log = makeOptionLog(dir.path());
    const QString out = dir.filePath("export.csv");
    // The old file is the thing at risk: a command that fails must leave it as it is, not emptied.
    QVERIFY(writeAll(out, "alt\r\n"));
    const QStringList before = folderState(dir.path());
    for (const QStringList& bad :
         {QStringList{"--series", "99"}, QStringList{"--channel", "Digital9"}}) {
        // The series and the channel do not exist in the log, which is found out from its content
        // and so gives exit code 1, not 2.
        const Run r = runTool(QStringList{"export", log, "-o", out} + bad);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("gibt es")));
        QCOMPARE(folderState(dir.path()), before);
    }
    // A full disk while writing: the message, and neither a half file nor the hidden one.
    QTemporaryDir small;
    // Mounting needs root. Without it the test is skipped from here on, after the checks above
    // have run.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small.path()}) != 0)
        QSKIP("needs a small tmpfs (mount as root)");
    // Unmounts when the function is left, also by a failed check, which returns early. It is
    // declared after small and so destroyed before it; otherwise the temporary folder would still
    // be a mount point when it is to be removed.
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute("umount", {path}); }
    } unmount{small.path()};
    // The log lies on the ordinary disk and can grow. On the small one 64 KiB leave about 13 bytes
    // for each of 5000 records, less than the 19 characters of one Zeit.
    QCOMPARE(rawFill(log, 5000, 0, "2026-12-01 08:00:00"), QString());
    Run r = runTool({"export", log, "-o", small.filePath("export.csv")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("Datenträger ist voll")), qPrintable(r.err));
    QCOMPARE(folderNames(small.path()), QStringList());
    // Standard output on that disk: the failure is reported, not a short file passed as whole.
    QProcess p;
    // Started by hand instead of with runTool, because standard output has to go straight to a
    // file on the full disk.
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.setStandardOutputFile(small.filePath("stdout.csv"));
    p.start(qEnvironmentVariable("TRAVIK_TOOL"), {"export", log});
    // Waits without a time limit, so a slow machine does not count as a failure.
    QVERIFY(p.waitForFinished(-1));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("voll")));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included below has
// to come after the class, whose Q_OBJECT code it defines.
QTEST_GUILESS_MAIN(TestToolExport)
#include "tst_tool_export.moc"
