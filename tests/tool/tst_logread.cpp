// SPDX-License-Identifier: GPL-3.0-or-later
// The read side on its own: time texts, the zone turned around, the CSV
// field rules, and the records, series and keys of logs made by the engine.

#include "logread/LocalZone.h"
#include "logread/LogReader.h"
#include "logread/RecordWriter.h"
#include "logread/TimeText.h"
#include "tool/ToolTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

// GCC 12 at -O2 takes the copy of an empty std::optional<QString> in a
// RecordFilter for a read of an uninitialised value (a known false positive).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <ctime>

using namespace tooltest;

namespace {

// The zone for one test, put back afterwards (the tests run with Europe/Berlin).
struct ZoneScope
{
    // Sets the zone for the whole process; tzset() is needed because localtime_r need not look at
    // TZ again by itself. Create it before the LocalZone under test, as the zone tests do.
    explicit ZoneScope(const QByteArray& tz)
    {
        qputenv("TZ", tz);
        tzset();
    }
    // Goes back to the fixed zone Europe/Berlin, not to the value found before. As a destructor it
    // also runs when a failed check leaves the test early, so the next test does not inherit the
    // zone.
    ~ZoneScope()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
};

// Counts the digits on a clock as if they were UTC. Subtracting the zone's offset gives the real
// instant: wall(2026, 10, 25, 2, 30) minus 7200 is 00:30 UTC. Given UTC digits, the result is
// already the instant, which the isoTime rows use.
qint64 wall(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

// The C library asked directly: the offsets o with which wall - o is an instant
// whose local time is wall.
QList<int> libcReadings(qint64 w, const QList<int>& candidates)
{
    QList<int> out;
    for (int o : candidates) {
        // Each candidate is tested by assuming it and asking which offset holds at the instant
        // that results. Berlin's 02:30 on 2026-10-25 passes with both 7200 (00:30 UTC) and 3600
        // (01:30 UTC). On 2026-03-29 it passes with neither, as each assumption lands on the other
        // side of the change.
        const time_t t = time_t(w - o);
        struct tm tm;
        localtime_r(&t, &tm);
        if (tm.tm_gmtoff == o)
            out << o;
    }
    // Largest offset first means earliest instant first, the order in which a Reading holds its
    // two offsets.
    std::sort(out.begin(), out.end(), std::greater<int>());
    return out;
}

// The keys a cursor gives, as "d1" / "a3".
QStringList cursorKeys(logread::LogReader& reader, const logread::RecordFilter& filter)
{
    QStringList out;
    // The cursor's own order is kept, so the expected lists check the order as well as the choice
    // of records.
    logread::RecordCursor c(reader, filter);
    while (c.next())
        out << (c.record().table == logread::Table::Digital ? QStringLiteral("d")
                                                            : QStringLiteral("a")) +
                   QString::number(c.record().key);
    return out;
}

// The time of each record the cursor gives, written with the offset the reader settled on. A
// record without a valid time becomes "-", so the list keeps one entry per record.
QStringList cursorIso(logread::LogReader& reader, const logread::RecordFilter& filter)
{
    QStringList out;
    logread::RecordCursor c(reader, filter);
    while (c.next())
        out << (c.record().when.valid
                    ? logread::isoTime(c.record().when.utc, c.record().when.offset)
                    : QStringLiteral("-"));
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table, and
// the slot of the same name without it runs once for each row. The log tests build a new log in a
// temporary folder per run, so no row sees records of another. Tests without a ZoneScope depend on
// the process running in Europe/Berlin.
class TestLogRead : public QObject
{
    Q_OBJECT

private slots:
    void zoneReadings_data();
    void zoneReadings();
    void zoneAgreesWithLibcAroundChanges_data();
    void zoneAgreesWithLibcAroundChanges();
    void zoneFarApartTimes();
    void storedTime_data();
    void storedTime();
    void typedTime_data();
    void typedTime();
    void isoTime_data();
    void isoTime();
    void csvField_data();
    void csvField();
    void cursorFilters_data();
    void cursorFilters();
    void repeatedHourByKeyOrder_data();
    void repeatedHourByKeyOrder();
    void skippedHourKeepsDigits();
    void seriesAndGroups();
    void keyGapsAndBadTimes();
    void snapshotNoticesChange();
};

// Rows for the three kinds of reading at the edges of a change. A unique or skipped time has its
// offset in first and a filler 0 in second; a repeated one has the earlier pass in first and the
// later in second.
void TestLogRead::zoneReadings_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("wall");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");

    using R = logread::LocalZone::Reading;
    const QByteArray berlin = "Europe/Berlin";
    // 3600 is Berlin's winter offset of one hour, 7200 the summer one of two.
    QTest::newRow("winter") << berlin << wall(2026, 1, 15, 12, 0) << int(R::Unique) << 3600 << 0;
    QTest::newRow("summer") << berlin << wall(2026, 7, 1, 12, 0) << int(R::Unique) << 7200 << 0;
    QTest::newRow("before the gap")
        << berlin << wall(2026, 3, 29, 1, 59, 59) << int(R::Unique) << 3600 << 0;
    // At 02:00 the clock jumps to 03:00, so 02:00:00 is already skipped and 03:00:00 is unique
    // again. A skipped time carries the offset valid before the jump.
    QTest::newRow("gap, first second")
        << berlin << wall(2026, 3, 29, 2, 0) << int(R::Skipped) << 3600 << 0;
    QTest::newRow("gap, last second")
        << berlin << wall(2026, 3, 29, 2, 59, 59) << int(R::Skipped) << 3600 << 0;
    QTest::newRow("after the gap")
        << berlin << wall(2026, 3, 29, 3, 0) << int(R::Unique) << 7200 << 0;
    QTest::newRow("before the repeat")
        << berlin << wall(2026, 10, 25, 1, 59, 59) << int(R::Unique) << 7200 << 0;
    // At 03:00 summer time the clock returns to 02:00. The digits from 02:00:00 to 02:59:59 occur
    // twice, first with 7200 and then with 3600; 03:00:00 itself is shown only once, in winter
    // time.
    QTest::newRow("repeat, first second")
        << berlin << wall(2026, 10, 25, 2, 0) << int(R::Repeated) << 7200 << 3600;
    QTest::newRow("repeat, last second")
        << berlin << wall(2026, 10, 25, 2, 59, 59) << int(R::Repeated) << 7200 << 3600;
    QTest::newRow("after the repeat")
        << berlin << wall(2026, 10, 25, 3, 0) << int(R::Unique) << 3600 << 0;
    // The last Sunday of October 2100, beyond what a signed 32-bit count of seconds can reach.
    QTest::newRow("repeat in 2100")
        << berlin << wall(2100, 10, 31, 2, 30) << int(R::Repeated) << 7200 << 3600;
    // The digits that Berlin shows twice, in a zone without changes: one reading, offset 0.
    QTest::newRow("UTC") << QByteArray("UTC") << wall(2026, 10, 25, 2, 30) << int(R::Unique) << 0
                         << 0;
    // Half an hour back, in the southern autumn.
    QTest::newRow("Lord Howe repeat")
        << QByteArray("Australia/Lord_Howe") << wall(2026, 4, 5, 1, 45) << int(R::Repeated) << 39600
        << 37800;
    // The clock goes from 02:00 to 02:30 here, so 02:15 lies in a gap of only half an hour. The
    // offset before it is 37800, ten and a half hours.
    QTest::newRow("Lord Howe gap") << QByteArray("Australia/Lord_Howe") << wall(2026, 10, 4, 2, 15)
                                   << int(R::Skipped) << 37800 << 0;
    // TZ holds the rules themselves instead of a zone name. The sign is reversed in this form, so
    // CET-1 is one hour ahead of UTC, and the reading matches Berlin's.
    QTest::newRow("POSIX rule string")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << wall(2026, 10, 25, 2, 30) << int(R::Repeated)
        << 7200 << 3600;
}

void TestLogRead::zoneReadings()
{
    QFETCH(QByteArray, tz);
    // From here on the fetched value hides the function wall() in this body.
    QFETCH(qint64, wall);
    QFETCH(int, kind);
    QFETCH(int, first);
    QFETCH(int, second);
    // Must stand before the LocalZone, so that the zone is read with the row's TZ already in
    // force.
    ZoneScope scope(tz);
    logread::LocalZone zone;
    const logread::LocalZone::Reading r = zone.read(wall);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.offsets[0], first);
    // Only a repeated time has a second offset and a range. The range is half open: 02:00:00 and
    // 02:59:59 belong to it, 03:00:00 does not.
    if (kind == int(logread::LocalZone::Reading::Repeated)) {
        QCOMPARE(r.offsets[1], second);
        QVERIFY(r.from <= wall && wall < r.to);
    }
}

// Each row starts a few hours before a change and names the offsets on both sides of it as
// candidates for the C library. The last row's change falls on day 6400 after 1970, which is 100
// times 64 days and so exactly a boundary between two stretches; day J192 of its rule is 11 July.
void TestLogRead::zoneAgreesWithLibcAroundChanges_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<QList<int>>("offsets");
    QTest::newRow("Berlin spring")
        << QByteArray("Europe/Berlin") << wall(2026, 3, 29, 0, 0) << QList<int>{3600, 7200};
    QTest::newRow("Berlin autumn")
        << QByteArray("Europe/Berlin") << wall(2026, 10, 25, 0, 0) << QList<int>{3600, 7200};
    // The repeated part is 01:30 to 02:00, well inside the five hours walked from midnight.
    QTest::newRow("Lord Howe autumn")
        << QByteArray("Australia/Lord_Howe") << wall(2026, 4, 5, 0, 0) << QList<int>{37800, 39600};
    // A change at 1987-07-11T00:00:00Z, the very second where two of the
    // stretches the zone scans separately meet (64 days each from 1970).
    QTest::newRow("change where two scanned stretches meet")
        << QByteArray("AAA0BBB-1,J192/0,J300/0") << wall(1987, 7, 10, 22, 0) << QList<int>{0, 3600};
}

void TestLogRead::zoneFarApartTimes()
{
    // One zone for times centuries apart, in an order that jumps back and forth.
    logread::LocalZone zone;
    // The repeated 02:30 comes first and again after the jumps, so a reading kept from another
    // century would show up as a difference. The list also has a skipped time and one from before
    // Berlin had a standard time.
    const QList<qint64> times{wall(2026, 10, 25, 2, 30),      wall(100, 1, 1, 12, 0),
                              wall(9999, 12, 31, 23, 59, 59), wall(2026, 3, 29, 2, 30),
                              wall(1890, 6, 1, 12, 0),        wall(2026, 10, 25, 2, 30),
                              wall(2026, 7, 1, 12, 0)};
    const QList<int> offsets{3208, 3600, 7200}; // local mean time of Berlin, winter, summer
    for (qint64 w : times) {
        const logread::LocalZone::Reading r = zone.read(w);
        // Stays empty for a skipped time, just as libcReadings finds no offset for one, so all
        // three kinds compare in one step.
        QList<int> got;
        if (r.kind == logread::LocalZone::Reading::Unique)
            got << r.offsets[0];
        else if (r.kind == logread::LocalZone::Reading::Repeated)
            got << r.offsets[0] << r.offsets[1];
        QCOMPARE(got, libcReadings(w, offsets));
    }
}

void TestLogRead::zoneAgreesWithLibcAroundChanges()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, from);
    QFETCH(QList<int>, offsets);
    ZoneScope scope(tz);
    // One zone for the whole walk, second by second: its remembered stretch of
    // single readings must never reach into a change.
    logread::LocalZone zone;
    // 18000 seconds, enough to enter and leave each change in the table. Single steps matter
    // because an error of one second at an edge would slip through a coarser walk.
    for (qint64 w = from; w < from + 5 * 3600; ++w) {
        const QList<int> expected = libcReadings(w, offsets);
        const logread::LocalZone::Reading r = zone.read(w);
        // Only the number and order of offsets are compared; the offset given for a skipped time
        // is checked in zoneReadings instead.
        QList<int> got;
        if (r.kind == logread::LocalZone::Reading::Unique)
            got << r.offsets[0];
        else if (r.kind == logread::LocalZone::Reading::Repeated)
            got << r.offsets[0] << r.offsets[1];
        // A plain comparison with QFAIL names the second at which the two disagree, which the
        // lists of offsets alone would not tell.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("at %1").arg(w)));
    }
}

// Stored times have one exact form, "YYYY-MM-DD HH:MM:SS", and must exist in the calendar. The
// marker -1 would itself mean 1969-12-31 23:59:59, so that time cannot serve as a valid row here.
void TestLogRead::storedTime_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("expected"); // -1: not a time
    QTest::newRow("plain") << QByteArray("2026-10-25 02:30:00") << wall(2026, 10, 25, 2, 30);
    QTest::newRow("leap day") << QByteArray("2024-02-29 23:59:59") << wall(2024, 2, 29, 23, 59, 59);
    // Right in form but not a date: 2026 has no 29 February, while 2024 in the row before does.
    QTest::newRow("no leap day") << QByteArray("2026-02-29 00:00:00") << qint64(-1);
    QTest::newRow("month 13") << QByteArray("2026-13-01 00:00:00") << qint64(-1);
    QTest::newRow("hour 24") << QByteArray("2026-10-25 24:00:00") << qint64(-1);
    // Leap seconds are refused; 59 is the last second accepted.
    QTest::newRow("second 60") << QByteArray("2026-10-25 02:30:60") << qint64(-1);
    // The T is refused in stored text although parseTypedTime accepts it from a user.
    QTest::newRow("T") << QByteArray("2026-10-25T02:30:00") << qint64(-1);
    QTest::newRow("no seconds") << QByteArray("2026-10-25 02:30") << qint64(-1);
    // The month holds the letter O in place of a zero.
    QTest::newRow("letters") << QByteArray("2026-1O-25 02:30:00") << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
    // A year with leading zeros, giving a count far below zero; a negative result is a valid time.
    QTest::newRow("year 100") << QByteArray("0100-01-01 00:00:00") << wall(100, 1, 1, 0, 0);
}

void TestLogRead::storedTime()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, expected);
    const std::optional<qint64> got = logread::parseStoredTime(text.constData(), text.size());
    // Checks first that both sides agree on whether there is a time, so the value is looked at
    // only when one exists.
    QCOMPARE(got.has_value(), expected != -1);
    if (got)
        QCOMPARE(*got, expected);
}

// Without an offset, seconds counts the digits as typed, still to be read in some zone; with one,
// it is the UTC instant. Rows that are not valid carry fillers, which the test never compares.
void TestLogRead::typedTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("hasOffset");
    QTest::addColumn<bool>("dateOnly");
    QTest::newRow("date") << "2026-10-25" << true << wall(2026, 10, 25, 0, 0) << false << true;
    QTest::newRow("minutes") << "2026-10-25 02:30" << true << wall(2026, 10, 25, 2, 30) << false
                             << false;
    QTest::newRow("T seconds") << "2026-10-25T02:30:15" << true << wall(2026, 10, 25, 2, 30, 15)
                               << false << false;
    // The offset is subtracted: 02:30 at +02:00 is 00:30 UTC.
    QTest::newRow("offset") << "2026-10-25T02:30:00+02:00" << true << wall(2026, 10, 25, 0, 30)
                            << true << false;
    // 02:30 less one and a half hours is 01:00 UTC.
    QTest::newRow("offset, no colon")
        << "2026-10-25T02:30:00+0130" << true << wall(2026, 10, 25, 1, 0) << true << false;
    // Hours alone are enough for an offset. Subtracting a negative one adds, so 02:30 at -05 is
    // 07:30 UTC.
    QTest::newRow("negative offset")
        << "2026-10-25 02:30-05" << true << wall(2026, 10, 25, 7, 30) << true << false;
    // Z sets hasOffset like a numeric offset of zero, which keeps it apart from the same digits
    // typed without a zone.
    QTest::newRow("Z") << "2026-10-25T02:30:00Z" << true << wall(2026, 10, 25, 2, 30) << true
                       << false;
    QTest::newRow("German") << "25.10.2026 02:30:00" << true << wall(2026, 10, 25, 2, 30) << false
                            << false;
    // Day before month, and single digits are allowed: this is 5 January, not 1 May.
    QTest::newRow("German date") << "5.1.2026" << true << wall(2026, 1, 5, 0, 0) << false << true;
    QTest::newRow("yesterday") << "yesterday" << false << qint64(0) << false << false;
    QTest::newRow("30 February") << "2026-02-30" << false << qint64(0) << false << false;
    QTest::newRow("hour 25") << "2026-10-25 25:00" << false << qint64(0) << false << false;
    // An offset needs a time of day; a date followed by one is refused rather than read as
    // midnight.
    QTest::newRow("offset without time")
        << "2026-10-25+02:00" << false << qint64(0) << false << false;
    // Well formed, but beyond the range accepted for an offset.
    QTest::newRow("offset 19 h") << "2026-10-25T02:30:00+19:00" << false << qint64(0) << false
                                 << false;
    QTest::newRow("empty") << "" << false << qint64(0) << false << false;
}

void TestLogRead::typedTime()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, seconds);
    QFETCH(bool, hasOffset);
    QFETCH(bool, dateOnly);
    const std::optional<logread::TypedTime> t = logread::parseTypedTime(text);
    QCOMPARE(t.has_value(), valid);
    // Reached without a value only in rows that expect none, since the check above has already
    // passed.
    if (!t)
        return;
    QCOMPARE(t->seconds, seconds);
    QCOMPARE(t->hasOffset, hasOffset);
    QCOMPARE(t->dateOnly, dateOnly);
}

void TestLogRead::isoTime_data()
{
    QTest::addColumn<qint64>("utc");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("utcForm");
    QTest::addColumn<QString>("expected");
    // 00:30 UTC in the night Berlin leaves summer time, so one and two hours of offset can give
    // the same digits.
    const qint64 t = wall(2026, 10, 25, 0, 30);
    QTest::newRow("summer") << t << 7200 << false << "2026-10-25T02:30:00+02:00";
    // One hour later in UTC with an offset one hour smaller: again 02:30, and only the +01:00
    // tells it from the row above.
    QTest::newRow("winter") << t + 3600 << 3600 << false << "2026-10-25T02:30:00+01:00";
    // In the UTC form the offset of 7200 is ignored and Z is written.
    QTest::newRow("as UTC") << t << 7200 << true << "2026-10-25T00:30:00Z";
    // 00:30 less five hours falls on the day before, so the date has to move with the time.
    QTest::newRow("west") << t << -5 * 3600 << false << "2026-10-24T19:30:00-05:00";
    QTest::newRow("Nepal") << t << 5 * 3600 + 45 * 60 << false << "2026-10-25T06:15:00+05:45";
    // 3208 seconds are 53 minutes and 28 seconds. An offset that is no whole minute is written
    // with its seconds, so that the instant can be recovered exactly.
    QTest::newRow("local mean time")
        << wall(1890, 1, 1, 0, 0) << 3208 << false << "1890-01-01T00:53:28+00:53:28";
    // The year is padded to four digits.
    QTest::newRow("year 100") << wall(100, 1, 1, 0, 0) << 0 << true << "0100-01-01T00:00:00Z";
    // One second before 1970 is -1, which must fall into the previous day and not round towards
    // zero.
    QTest::newRow("before 1970") << wall(1969, 12, 31, 23, 59, 59) << 0 << true
                                 << "1969-12-31T23:59:59Z";
}

void TestLogRead::isoTime()
{
    QFETCH(qint64, utc);
    QFETCH(int, offset);
    QFETCH(bool, utcForm);
    QFETCH(QString, expected);
    QCOMPARE(logread::isoTime(utc, offset, utcForm), expected);
}

// A field is put in quotes only when it holds the file's separator, a quote or a line break; all
// others are written bare.
void TestLogRead::csvField_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("Digital1") << ',' << QByteArray("Digital1");
    QTest::newRow("comma") << QByteArray("a,b") << ',' << QByteArray("\"a,b\"");
    // A comma is ordinary text when the semicolon separates, and the next row shows the reverse.
    QTest::newRow("comma, semicolon file") << QByteArray("a,b") << ';' << QByteArray("a,b");
    QTest::newRow("semicolon") << QByteArray("a;b") << ';' << QByteArray("\"a;b\"");
    // The inner quote is doubled and the whole field quoted, as RFC 4180 asks.
    QTest::newRow("quote") << QByteArray("6\" Rohr") << ',' << QByteArray("\"6\"\" Rohr\"");
    QTest::newRow("line break") << QByteArray("a\r\nb") << ',' << QByteArray("\"a\r\nb\"");
    QTest::newRow("umlaut") << QByteArray("Kühlung") << ',' << QByteArray("Kühlung");
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, so
    // that the output is valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("a\xff") << ',' << QByteArray("a\xEF\xBF\xBD");
    // An empty field leaves nothing between the separators, not a pair of quotes.
    QTest::newRow("empty") << QByteArray() << ',' << QByteArray();
}

void TestLogRead::csvField()
{
    QFETCH(QByteArray, field);
    QFETCH(char, separator);
    QFETCH(QByteArray, expected);
    std::string out;
    logread::CsvLine line(out, separator);
    line.text(field.constData(), std::size_t(field.size()));
    // A second field after the text shows that the separator goes between fields and not after the
    // last. For "a,b" in a semicolon file the line is a,b;7 followed by CR LF.
    line.integer(7);
    line.end();
    QCOMPARE(QByteArray::fromStdString(out), expected + separator + "7\r\n");
}

// The expected keys refer to the seven records that cursorFilters writes: d1 to d4 at seconds 0 to
// 3 and a1 to a3 at seconds 0 to 2, with series 1 for the first two of each table and series 2 for
// the rest.
void TestLogRead::cursorFilters_data()
{
    QTest::addColumn<bool>("digital");
    QTest::addColumn<bool>("analog");
    QTest::addColumn<QList<qint64>>("series");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("from"); // UTC, empty: none
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");
    // Digital records come before analog ones, each table in key order, even though their times
    // overlap.
    const QStringList all{"d1", "d2", "d3", "d4", "a1", "a2", "a3"};
    QTest::newRow("all") << true << true << QList<qint64>{} << ""
                         << ""
                         << "" << all;
    QTest::newRow("digital") << true << false << QList<qint64>{} << ""
                             << ""
                             << "" << QStringList{"d1", "d2", "d3", "d4"};
    QTest::newRow("analog") << false << true << QList<qint64>{} << ""
                            << ""
                            << "" << QStringList{"a1", "a2", "a3"};
    QTest::newRow("series 2") << true << true << QList<qint64>{2} << ""
                              << ""
                              << "" << QStringList{"d3", "d4", "a3"};
    // The series given as 2, 1 act as a set: the result stays in key order and does not follow the
    // list.
    QTest::newRow("series 2 and 1") << true << false << QList<qint64>{2, 1} << ""
                                    << ""
                                    << "" << QStringList{"d1", "d2", "d3", "d4"};
    // The channel is looked for in both tables; no analog record has this name, so only digital
    // ones remain.
    QTest::newRow("channel") << true << true << QList<qint64>{} << "Digital2"
                             << ""
                             << "" << QStringList{"d2", "d4"};
    QTest::newRow("channel with umlaut") << true << true << QList<qint64>{} << "Kühlung"
                                         << ""
                                         << "" << QStringList{"a2"};
    // Records at the very second of the limit belong to the result, here d3 and a3; the next row
    // shows the same for the upper end.
    QTest::newRow("from, inclusive") << true << true << QList<qint64>{} << ""
                                     << "2026-12-18T11:00:02Z"
                                     << "" << QStringList{"d3", "d4", "a3"};
    QTest::newRow("to, inclusive") << true << true << QList<qint64>{} << ""
                                   << ""
                                   << "2026-12-18T11:00:01Z" << QStringList{"d1", "d2", "a1", "a2"};
    QTest::newRow("between") << true << true << QList<qint64>{} << ""
                             << "2026-12-18T11:00:01Z"
                             << "2026-12-18T11:00:02Z" << QStringList{"d2", "d3", "a2", "a3"};
    // The filters narrow each other: series 2 leaves d3, d4 and a3, the channel leaves d4, and the
    // times still include it.
    QTest::newRow("all filters") << true << true << QList<qint64>{2} << "Digital2"
                                 << "2026-12-18T11:00:00Z"
                                 << "2026-12-18T11:00:03Z" << QStringList{"d4"};
    // Digital2 in series 1 is only d2, at second 1, and the range starts at second 2. The cursor
    // must end at once without an error.
    QTest::newRow("nothing") << true << true << QList<qint64>{1} << "Digital2"
                             << "2026-12-18T11:00:02Z"
                             << "" << QStringList{};
}

void TestLogRead::cursorFilters()
{
    QFETCH(bool, digital);
    QFETCH(bool, analog);
    QFETCH(QList<qint64>, series);
    QFETCH(QString, channel);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // One record a second from 12:00:00 local (11:00:00 UTC).
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0, 0), 1);
    append(log, false, "Digital2", utc(2026, 12, 18, 11, 0, 1), 1);
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0, 2), 2);
    append(log, false, "Digital2", utc(2026, 12, 18, 11, 0, 3), 2);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 0), 1, 10);
    append(log, true, "Kühlung", utc(2026, 12, 18, 11, 0, 1), 1, 20);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 2), 2, 30);

    logread::RecordFilter f;
    f.digital = digital;
    f.analog = analog;
    // An empty list stands for every series, not for none.
    f.series = std::vector<qint64>(series.begin(), series.end());
    // An empty string in the table means no filter, so the field stays unset; the two time limits
    // below work the same way.
    if (!channel.isEmpty())
        f.channel = channel;
    if (!from.isEmpty())
        f.fromUtc = QDateTime::fromString(from, Qt::ISODate).toSecsSinceEpoch();
    if (!to.isEmpty())
        f.toUtc = QDateTime::fromString(to, Qt::ISODate).toSecsSinceEpoch();
    // Opened after the last append, so all seven records are in the file when the reader first
    // looks.
    logread::LogReader reader(log);
    QCOMPARE(cursorKeys(reader, f), expected);
}

// The stored text has no offset, so both passes through the hour leave the same digits. The reader
// has to tell them apart by key order: a time earlier than the record before it, as 02:05 after
// 02:50, marks the second pass.
void TestLogRead::repeatedHourByKeyOrder_data()
{
    // Records written by the engine at these UTC instants, in this order, with
    // these series; the local time stored is what a clock in Berlin showed.
    QTest::addColumn<QList<QDateTime>>("instants");
    QTest::addColumn<QList<int>>("series");
    QTest::addColumn<QList<qint64>>("only"); // the series filter
    QTest::addColumn<QStringList>("expected");
    const QDateTime s1 = utc(2026, 10, 25, 0, 10);   // 02:10 summer time
    const QDateTime s2 = utc(2026, 10, 25, 0, 50);   // 02:50 summer time
    const QDateTime w1 = utc(2026, 10, 25, 1, 5);    // 02:05 winter time
    const QDateTime w2 = utc(2026, 10, 25, 1, 50);   // 02:50 winter time
    const QDateTime after = utc(2026, 10, 25, 2, 0); // 03:00 winter time
    QTest::newRow("both passes")
        << QList<QDateTime>{utc(2026, 10, 24, 23, 59), s1, s2, w1, w2, after}
        << QList<int>{1, 1, 1, 1, 1, 1} << QList<qint64>{}
        << QStringList{"2026-10-25T01:59:00+02:00", "2026-10-25T02:10:00+02:00",
                       "2026-10-25T02:50:00+02:00", "2026-10-25T02:05:00+01:00",
                       "2026-10-25T02:50:00+01:00", "2026-10-25T03:00:00+01:00"};
    // 02:50 twice, an hour apart: the second is after a step back.
    QTest::newRow("same time in both passes")
        << QList<QDateTime>{s2, w1, w2} << QList<int>{1, 1, 1} << QList<qint64>{}
        << QStringList{"2026-10-25T02:50:00+02:00", "2026-10-25T02:05:00+01:00",
                       "2026-10-25T02:50:00+01:00"};
    // Two records of one poll share a time stamp: no step back.
    QTest::newRow("equal times stay in their pass")
        << QList<QDateTime>{s1, s1, s2} << QList<int>{1, 1, 1} << QList<qint64>{}
        << QStringList{"2026-10-25T02:10:00+02:00", "2026-10-25T02:10:00+02:00",
                       "2026-10-25T02:50:00+02:00"};
    // Only the second pass exported: what came before still decides.
    QTest::newRow("second pass in its own series")
        << QList<QDateTime>{s1, s2, w1, w2} << QList<int>{3, 3, 4, 4} << QList<qint64>{4}
        << QStringList{"2026-10-25T02:05:00+01:00", "2026-10-25T02:50:00+01:00"};
    // Nothing before it in the hour: the first pass, by the rule.
    QTest::newRow("alone in the hour") << QList<QDateTime>{w2} << QList<int>{1} << QList<qint64>{}
                                       << QStringList{"2026-10-25T02:50:00+02:00"};
}

void TestLogRead::repeatedHourByKeyOrder()
{
    QFETCH(QList<QDateTime>, instants);
    QFETCH(QList<int>, series);
    QFETCH(QList<qint64>, only);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // The append turns each UTC instant into Berlin's local digits, which loses the pass; the
    // index serves as the analog value. Keys follow the order of the list.
    for (int i = 0; i < instants.size(); ++i)
        append(log, true, "Analog1", instants[i], series[i], i);
    logread::LogReader reader(log);
    logread::RecordFilter f;
    // Only analog records were written, so the digital table is left out.
    f.digital = false;
    f.series = std::vector<qint64>(only.begin(), only.end());
    QCOMPARE(cursorIso(reader, f), expected);
}

void TestLogRead::skippedHourKeepsDigits()
{
    // A stored time inside the spring gap stays visible with its digits unchanged and is counted,
    // instead of being dropped or moved.
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // Travik never stores a time the clock skipped; another program might.
    QCOMPARE(rawExec(log, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                          "('Digital1', '2026-03-29 01:59:59', 1), "
                          "('Digital1', '2026-03-29 02:30:00', 1), "
                          "('Digital1', '2026-03-29 03:00:00', 1)"),
             QString());
    logread::LogReader reader(log);
    logread::RecordFilter f;
    f.analog = false;
    // 02:30 gets the offset from before the jump. Read as an instant it is 01:30 UTC, later than
    // the 01:00 UTC of the record after it, yet the output keeps the order of the keys.
    QCOMPARE(cursorIso(reader, f),
             (QStringList{"2026-03-29T01:59:59+01:00", "2026-03-29T02:30:00+01:00",
                          "2026-03-29T03:00:00+02:00"}));
    const logread::KeySummary k = reader.summarize(logread::Table::Digital).keys;
    QCOMPARE(k.skippedTimes, qint64(1));
}

void TestLogRead::seriesAndGroups()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // Analog2 is written first on purpose: the groups must appear in the order of their first
    // record, not by name.
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 0, 0), 5, 100);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 0), 5, 7);
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 0, 1), 5, 200);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 1), 5, -3);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 5, 0), 6, 50);
    logread::LogReader reader(log);
    const logread::LogReader::TableSummary s = reader.summarize(logread::Table::Analog);
    // One group for each pair of channel and series: Analog2 in 5, Analog1 in 5 and Analog1 in 6.
    QCOMPARE(int(s.groups.size()), 3);
    const logread::GroupSummary& a2 = s.groups[0];
    QCOMPARE(a2.channel, QStringLiteral("Analog2"));
    QCOMPARE(a2.series, qint64(5));
    QCOMPARE(a2.count, qint64(2));
    QCOMPARE(a2.min, qint64(100));
    QCOMPARE(a2.max, qint64(200));
    // 100 and 200 sum to 300 over two values. The mean is formed here from sum and values; the
    // summary holds only the parts.
    QCOMPARE(a2.sum / double(a2.values), 150.0);
    const logread::GroupSummary& a1 = s.groups[1];
    QCOMPARE(a1.channel, QStringLiteral("Analog1"));
    // Values may be negative; a minimum that began at 0 would miss the -3.
    QCOMPARE(a1.min, qint64(-3));
    // Times in a group are the stored local text: 11:00 UTC in December is 12:00 in Berlin.
    QCOMPARE(a1.firstTime, QStringLiteral("2026-12-18 12:00:00"));
    QCOMPARE(a1.lastTime, QStringLiteral("2026-12-18 12:00:01"));

    // Folds the groups of one table into a summary per series, without reading the log again.
    const std::vector<logread::SeriesSummary> series = logread::LogReader::seriesOf(s);
    QCOMPARE(int(series.size()), 2);
    QCOMPARE(series[0].series, qint64(5));
    // Two records from each of the two groups of series 5, with the keys 1 to 4 between them.
    QCOMPARE(series[0].count, qint64(4));
    QCOMPARE(series[0].firstKey, qint64(1));
    QCOMPARE(series[0].lastKey, qint64(4));
    QCOMPARE(series[0].channels, (QStringList{"Analog2", "Analog1"}));
    QCOMPARE(series[1].series, qint64(6));
    QCOMPARE(series[1].firstTime, QStringLiteral("2026-12-18 12:05:00"));
    QCOMPARE(s.keys.count, qint64(5));
    QCOMPARE(s.keys.gapCount, qint64(0));
}

void TestLogRead::keyGapsAndBadTimes()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // Gives the digital records the keys 1 to 10, one second apart.
    QCOMPARE(rawFill(log, 10, 0, "2026-12-18 12:00:00"), QString());
    // Leaves the keys 2, 3, 7, 8 and 9, with a gap at the start, in the middle and at the end. Key
    // 7 then holds a date that does not exist and key 8 no time at all; rawExec switches off the
    // check constraints, so the table's own checks do not stand in the way.
    QCOMPARE(rawExec(log, "DELETE FROM tab_Digital WHERE PS_Digital IN (1, 4, 5, 6, 10);"
                          "UPDATE tab_Digital SET Zeit = '2026-02-30 00:00:00' WHERE "
                          "PS_Digital = 7; UPDATE tab_Digital SET Zeit = NULL WHERE "
                          "PS_Digital = 8"),
             QString());
    logread::LogReader reader(log);
    const logread::KeySummary k = reader.summarize(logread::Table::Digital).keys;
    QCOMPARE(k.count, qint64(5));
    QCOMPARE(k.first, qint64(2));
    QCOMPARE(k.last, qint64(9));
    // The highest key ever given out, still 10 though that record is deleted. Without it the loss
    // after key 9 could not be seen.
    QCOMPARE(k.issued, qint64(10));
    // The gaps are 1, 4 to 6 and 10: three of them with 1 + 3 + 1 = 5 missing keys. Together with
    // the five records left this makes up the ten issued.
    QCOMPARE(k.gapCount, qint64(3));
    QCOMPARE(k.missing, qint64(5));
    QCOMPARE(k.gaps.size(), std::size_t(3));
    QCOMPARE(k.gaps[0].from, qint64(1));
    QCOMPARE(k.gaps[0].to, qint64(1));
    QCOMPARE(k.gaps[1].from, qint64(4));
    QCOMPARE(k.gaps[1].to, qint64(6));
    // The gap at the end lies after the last record and follows only from the issued count.
    QCOMPARE(k.gaps[2].from, qint64(10));
    // The impossible date and the NULL both count as bad, and both records stay in the count of
    // five.
    QCOMPARE(k.badTimes, qint64(2));
}

void TestLogRead::snapshotNoticesChange()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0, 0), 1);
    logread::LogReader reader(log);
    // With no writer on the log, the reader works from a snapshot. That is the case in which it
    // has to confirm afterwards that the file stayed the same.
    QCOMPARE(int(reader.access()), int(logread::LogReader::Access::Snapshot));
    QCOMPARE(cursorKeys(reader, logread::RecordFilter()), QStringList{"d1"});
    // Must not throw while nothing was written: reading through the cursor may not count as a
    // change itself.
    reader.confirmUnchanged();
    // A writer comes and goes while the snapshot is open, folding its write in.
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0, 1), 1);
    // The exception tells the caller that what was read no longer matches the file.
    QVERIFY_THROWS_EXCEPTION(logread::FileChanged, reader.confirmUnchanged());
}

// Runs the tests under a QCoreApplication, with no display needed. The class is declared in a
// .cpp, so its generated .moc has to be included after it; Qt Test finds the slots through that.
QTEST_GUILESS_MAIN(TestLogRead)
#include "tst_logread.moc"
