// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's data on its own: the pyramid of minima and maxima against a
// plain scan, the reduction to pixel columns against the records in each
// column, and the loading of logs (one reader or several, through the hour
// that repeats in autumn) and of what was added later.

#include "view/LogLoader.h"
#include "view/MinMaxPyramid.h"
#include "view/Reduction.h"
#include "view/ViewTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using namespace tooltest;
using namespace viewtest;
using logread::Table;

namespace {

// Every record as the loader holds it: "table series channel utc value".
QStringList loadedRecords(const view::LogData& d)
{
    // Each record becomes one text, so a mismatch prints as readable lines. Digital records get 0
    // in the value's place, since the expected lists write them that way.
    QStringList out;
    for (const view::Run& r : d.runs)
        for (std::size_t i = 0; i < r.size(); ++i)
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(r.table == Table::Analog ? "a" : "d")
                       .arg(d.series[std::size_t(r.series)].label())
                       .arg(d.channels(r.table)[r.channel])
                       .arg(r.utc(i))
                       .arg(r.table == Table::Analog ? r.values[i] : 0);
    // Sorting takes away the order in which runs and records lie, so two loads compare equal when
    // they hold the same records, however they were read. Duplicates stay as separate lines and
    // still count. Expected lists in the tests have to be written in this text order: "a" before
    // "d", then series, channel, time.
    std::sort(out.begin(), out.end());
    return out;
}

// A run of analog values at the given times (seconds), for reductions.
view::LogData oneRun(const std::vector<qint64>& times, const std::vector<int>& values)
{
    // The times must hold at least one entry and rise, because front and back become the first and
    // last instant of the series. The values must be as many as the times.
    view::LogData d;
    view::SeriesInfo s;
    s.table = Table::Analog;
    s.number = 1;
    s.count = s.plotted = qint64(times.size());
    s.firstUtc = times.front();
    s.lastUtc = times.back();
    d.addSeries(s);
    // One series and one channel name are all there is, because the run below sets neither index
    // and leaves both at their defaults.
    d.channelNames[int(Table::Analog)] << "Analog1";
    view::Run r;
    r.table = Table::Analog;
    for (std::size_t i = 0; i < times.size(); ++i)
        r.append(times[i], qint16(values[i]));
    d.runs.push_back(std::move(r));
    return d;
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data fills a table first,
// and the slot of the same name without the ending then runs once per row.
class TestViewData : public QObject
{
    Q_OBJECT

private slots:
    void pyramidAgainstScan_data();
    void pyramidAgainstScan();
    void reductionPerColumn_data();
    void reductionPerColumn();
    void reductionScaled();
    void digitalMarksPerColumn();
    void loadsWhatTheEngineWrote();
    void severalReadersReadWhatOneReads_data();
    void severalReadersReadWhatOneReads();
    void updateReadsWhatWasAdded();
    void updateThroughTheRepeatedHour();
    void updateSeesAReplacedFile();
};

void TestViewData::pyramidAgainstScan_data()
{
    QTest::addColumn<int>("size");
    // The sizes lie one below, on and one above 16, 256 and 4096, the powers of sixteen, so that
    // blocks of sixteen end one short, exactly full and just begun. 70001 goes past the next
    // power, 65536.
    for (int n : {1, 2, 15, 16, 17, 255, 256, 257, 4095, 4096, 4097, 70001})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TestViewData::pyramidAgainstScan()
{
    QFETCH(int, size);
    // The seed is the size, so a failing row fails again with the same numbers.
    QRandomGenerator g{quint32(size)};
    std::vector<qint16> values;
    view::MinMaxPyramid p;
    for (int i = 0; i < size; ++i) {
        // The upper bound is exclusive, so the whole range of qint16 can come up, both extremes
        // included.
        values.push_back(qint16(g.bounded(-32768, 32768)));
        p.append(values.back());
    }
    QCOMPARE(p.size(), std::size_t(size));
    // Every stretch of a small array, random ones of a large one, and the whole.
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, std::size_t(size)}};
    if (size <= 300) {
        // For the largest size that comes here, 257, this makes 257 * 258 / 2 = 33153 stretches.
        // For 4095 and more the number would run into millions, hence the random choice below.
        for (int a = 0; a < size; ++a)
            for (int b = a + 1; b <= size; ++b)
                ranges.emplace_back(a, b);
    } else {
        for (int k = 0; k < 3000; ++k) {
            const int a = g.bounded(size);
            // The end is exclusive and lies between a + 1 and size, so no stretch is empty; a scan
            // of an empty one would give no element to read. With a = size - 1 the random part can
            // only be 0 and the end is size.
            ranges.emplace_back(a, a + 1 + g.bounded(size - a));
        }
    }
    for (const auto& [a, b] : ranges) {
        const auto [lo, hi] =
            std::minmax_element(values.begin() + qptrdiff(a), values.begin() + qptrdiff(b));
        // The range is asked for with the plain values passed in again, so they must be the same
        // values in the same order as those appended to the pyramid.
        const view::MinMaxPyramid::Range r = p.range(values.data(), a, b);
        if (r.min != *lo || r.max != *hi)
            QFAIL(qPrintable(QStringLiteral("[%1, %2): %3..%4, scan %5..%6")
                                 .arg(a)
                                 .arg(b)
                                 .arg(r.min)
                                 .arg(r.max)
                                 .arg(*lo)
                                 .arg(*hi)));
    }
}

void TestViewData::reductionPerColumn_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("from"); // seconds after the first record
    QTest::addColumn<qint64>("to");
    QTest::newRow("fewer records than columns") << 50 << 400 << qint64(0) << qint64(49);
    QTest::newRow("many records per column") << 100000 << 300 << qint64(0) << qint64(99999);
    // Seconds 31234 to 41234 hold 10001 records, about 40 per column, and here both neighbours
    // exist: the records at 31233 and 41235.
    QTest::newRow("a window inside") << 100000 << 250 << qint64(31234) << qint64(41234);
    QTest::newRow("a window over the start") << 10000 << 100 << qint64(-5000) << qint64(2000);
    // Only seconds 9000 to 9999 have records, so the columns after them stay empty and there is no
    // neighbour after the window, just the one at 8999 before it. The row above is the reverse
    // case.
    QTest::newRow("a window over the end") << 10000 << 100 << qint64(9000) << qint64(15000);
    QTest::newRow("one column") << 1000 << 1 << qint64(0) << qint64(999);
}

// The expected points are built from the plain records in one pass, then compared with the
// reduction point by point, so the order of the points is tested as well as their values.
void TestViewData::reductionPerColumn()
{
    QFETCH(int, records);
    QFETCH(int, columns);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    const qint64 t0 = utcOf(2026, 12, 18, 8, 0);
    std::vector<qint64> times;
    std::vector<int> values;
    QRandomGenerator g(7);
    for (int i = 0; i < records; ++i) {
        // One record a second in rising order: the scan below relies on it when it takes the last
        // record before the window and the first one after it as neighbours.
        times.push_back(t0 + i);
        values.push_back(g.bounded(256));
    }
    const view::LogData d = oneRun(times, values);
    const view::Frame frame{(t0 + from) * 1000, (t0 + to) * 1000, columns};
    // The vector holds one flag per series, here 1 for the only one. The empty scale map leaves
    // the values raw.
    const std::vector<view::ChannelPoints> lines =
        view::analogPoints(d, std::vector<char>{1}, frame, view::ScaleMap());
    QCOMPARE(lines.size(), std::size_t(1));
    const view::ChannelPoints& p = lines[0];

    // What each column must show, from a plain scan of the records.
    struct Expect
    {
        int n = 0;
        int lo = 0;
        int hi = 0;
        // Each record of the column overwrites this, so it means something only while n is 1.
        qint64 onlyMs = 0;
    };
    std::vector<Expect> expect;
    expect.resize(std::size_t(columns));
    qint64 inside = 0;
    // -1 means there is no such neighbour, as with a window that reaches past the first or last
    // record.
    int before = -1;
    int after = -1;
    for (int i = 0; i < records; ++i) {
        const qint64 ms = times[std::size_t(i)] * 1000;
        if (ms < frame.fromMs) {
            // Overwritten until the window begins, so the nearest record before it remains. The
            // one after the window is set once and kept for the same reason.
            before = i;
            continue;
        }
        if (ms > frame.toMs) {
            if (after < 0)
                after = i;
            continue;
        }
        ++inside;
        Expect& e = expect[std::size_t(frame.columnOf(ms))];
        const int v = values[std::size_t(i)];
        // The first record of a column sets both ends; without the test on n the initial 0 would
        // pass for a minimum.
        e.lo = e.n ? std::min(e.lo, v) : v;
        e.hi = e.n ? std::max(e.hi, v) : v;
        e.onlyMs = ms;
        ++e.n;
    }
    QCOMPARE(p.inRange, inside);
    QList<QPointF> wanted;
    if (before >= 0)
        wanted << QPointF(double(times[std::size_t(before)] * 1000), values[std::size_t(before)]);
    for (int c = 0; c < columns; ++c) {
        const Expect& e = expect[std::size_t(c)];
        if (e.n == 0)
            continue;
        // A lone record keeps its own time. Several records of one value give a single point at
        // the column's middle, as a second point there would coincide with it.
        if (e.n == 1 || e.lo == e.hi) {
            wanted << QPointF(e.n == 1 ? double(e.onlyMs) : double(frame.columnMiddle(c)), e.lo);
            continue;
        }
        // Both ends of the column, in either order.
        const double x = double(frame.columnMiddle(c));
        // The end nearer to the last point drawn comes first, which keeps the joining line short.
        // After 200, a column from 10 to 240 gives 240 and then 10, as 40 is less than 190. At a
        // tie, or with nothing drawn yet, the lower end comes first.
        const double last = wanted.isEmpty() ? e.lo : wanted.last().y();
        if (std::abs(last - e.hi) < std::abs(last - e.lo))
            wanted << QPointF(x, e.hi) << QPointF(x, e.lo);
        else
            wanted << QPointF(x, e.lo) << QPointF(x, e.hi);
    }
    if (after >= 0)
        wanted << QPointF(double(times[std::size_t(after)] * 1000), values[std::size_t(after)]);
    QCOMPARE(p.points, wanted);
    // Never more than two points a column and the two neighbours.
    QVERIFY(p.points.size() <= 2 * columns + 2);
}

void TestViewData::reductionScaled()
{
    const qint64 t0 = utcOf(2026, 12, 18, 8, 0);
    // 51 is a fifth of 255, so on a scale of 0 to 5 it must read exactly 1.
    const view::LogData d = oneRun({t0, t0 + 1, t0 + 2}, {0, 51, 255});
    view::ScaleMap scales;
    view::ChannelScale volts;
    volts.active = true;
    volts.unit = "V";
    scales["Analog1"] = volts; // 0..255 -> 0..5
    // With 100 columns over two seconds each record is alone in its column and keeps its own time,
    // which the exact points below need.
    const view::Frame frame{t0 * 1000, (t0 + 2) * 1000, 100};
    const auto lines = view::analogPoints(d, {1}, frame, scales);
    QCOMPARE(
        lines[0].points,
        (QList<QPointF>{{t0 * 1000.0, 0}, {(t0 + 1) * 1000.0, 1.0}, {(t0 + 2) * 1000.0, 5.0}}));
    QCOMPARE(lines[0].min, 0.0);
    QCOMPARE(lines[0].max, 5.0);
    // Falling scales turn minimum and maximum round.
    scales["Analog1"].from = 10;
    scales["Analog1"].to = 0;
    // A single column takes in all three records, so the extremes come from a reduced column. Raw
    // 0 now reads 10 and raw 255 reads 0; without an exchange the minimum would come out as 10.
    const auto falling =
        view::analogPoints(d, {1}, view::Frame{t0 * 1000, (t0 + 2) * 1000, 1}, scales);
    QCOMPARE(falling[0].min, 0.0);
    QCOMPARE(falling[0].max, 10.0);
    // A series not chosen draws nothing.
    QVERIFY(view::analogPoints(d, {0}, frame, scales).empty());
}

void TestViewData::digitalMarksPerColumn()
{
    view::LogData d;
    view::SeriesInfo s;
    s.table = Table::Digital;
    d.addSeries(s);
    d.channelNames[int(Table::Digital)] << "Digital1"
                                        << "Digital2";
    const qint64 t0 = utcOf(2026, 12, 18, 8, 0);
    view::Run one;
    one.table = Table::Digital;
    // The events belong to the second name, so the first row has to come back empty and not be
    // left out.
    one.channel = 1;
    for (qint64 t : {t0, t0 + 1, t0 + 2, t0 + 50})
        one.append(t, 0);
    d.runs.push_back(std::move(one));
    // Ten columns of ten seconds: three events in the first, one in the sixth.
    const view::Frame frame{t0 * 1000, (t0 + 100) * 1000, 10};
    const auto rows = view::digitalMarks(d, {1}, frame);
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(rows[0].points.isEmpty());
    // The events at 0, 1 and 2 seconds share the first column and become one mark at its middle.
    // The one at 50 seconds is alone and keeps its time. The count below still has all four.
    QCOMPARE(rows[1].points,
             (QList<QPointF>{{double(frame.columnMiddle(0)), 1}, {(t0 + 50) * 1000.0, 1}}));
    QCOMPARE(rows[1].inRange, qint64(4));
}

void TestViewData::loadsWhatTheEngineWrote()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0, 0), 1);
    append(log, false, "Digital3", utc(2026, 12, 18, 11, 0, 5), 1);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 1), 1, 10);
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 0, 1), 1, 20);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 2), 2, 30);
    // The state of the whole folder is compared, not just the log, so that a file left beside the
    // log by the loading would show.
    const QStringList before = folderState(dir.path());
    const auto d = view::loadLog(log);
    QCOMPARE(folderState(dir.path()), before);
    const qint64 t = utcOf(2026, 12, 18, 11, 0);
    QCOMPARE(loadedRecords(*d), (QStringList{QStringLiteral("a 1 Analog1 %1 10").arg(t + 1),
                                             QStringLiteral("a 1 Analog2 %1 20").arg(t + 1),
                                             QStringLiteral("a 2 Analog1 %1 30").arg(t + 2),
                                             QStringLiteral("d 1 Digital1 %1 0").arg(t),
                                             QStringLiteral("d 1 Digital3 %1 0").arg(t + 5)}));
    QCOMPARE(d->recordCount(), qint64(5));
    // A series number counts within its table: analog 1, analog 2 and digital 1 are three series,
    // although two of them carry the number 1.
    QCOMPARE(d->series.size(), std::size_t(3));
    const view::SeriesInfo& a1 =
        d->series[std::size_t(d->seriesIndex(Table::Analog, logread::Cell::Integer, 1))];
    QCOMPARE(a1.count, qint64(2));
    QCOMPARE(a1.firstUtc, t + 1);
    QCOMPARE(a1.channels, (QStringList{"Analog1", "Analog2"}));
    // The last key is kept per table, since each table numbers its rows by itself: two digital
    // rows, three analog ones.
    QCOMPARE(d->lastKey[int(Table::Digital)], qint64(2));
    QCOMPARE(d->lastKey[int(Table::Analog)], qint64(3));
}

void TestViewData::severalReadersReadWhatOneReads_data()
{
    QTest::addColumn<qint64>("firstUtc");
    // Records every second from 02:00 summer time: at the start of a part the
    // hour 02:00..03:00 may be in its first pass or its second.
    QTest::newRow("through the repeated hour") << utcOf(2026, 10, 25, 0, 0); // 02:00 CEST
    // In Central European time the clock jumps from 02:00 to 03:00 at 01:00 UTC, so the stored
    // texts leave out an hour after the first 3600 seconds while the real seconds go on.
    QTest::newRow("through the skipped hour") << utcOf(2026, 3, 29, 0, 0);
    QTest::newRow("an ordinary day") << utcOf(2026, 12, 18, 6, 0);
}

void TestViewData::severalReadersReadWhatOneReads()
{
    QFETCH(qint64, firstUtc);
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    // 260,000 records: several readers read it, each part smaller than the hour.
    const qint64 n = 260000;
    // The order must match the rule for r.analog below: places 1 and 2 are the analog channels, 0
    // and 3 the digital ones.
    static const char* channels[] = {"Digital2", "Analog1", "Analog2", "Digital3"};
    QVERIFY(rawAppend(log, n, [&](qint64 i) {
        RawRecord r;
        r.analog = i % 4 == 1 || i % 4 == 2;
        r.channel = channels[i % 4];
        // Four records share each second, one per channel, so the log spans 65000 seconds. In the
        // autumn row records 0 to 14399 are the first pass through 02:00..03:00 and 14400 to 28799
        // the second, with the same texts.
        r.utc = firstUtc + i / 4;
        // The series changes every 50000 records, giving 1 to 6, so a channel's records are spread
        // over several series.
        r.series = int(i / 50000) + 1;
        r.value = int(i % 256);
        return r;
    }));
    const QStringList state = folderState(dir.path());
    view::LoadOptions one;
    one.threads = 1;
    view::LoadOptions eight;
    eight.threads = 8;
    const auto alone = view::loadLog(log, one);
    const auto shared = view::loadLog(log, eight);
    QCOMPARE(folderState(dir.path()), state);
    QCOMPARE(shared->recordCount(), n);
    QCOMPARE(loadedRecords(*shared), loadedRecords(*alone));
    // Real seconds went on one by one: each channel has one record a second,
    // however the hour was read and by whom.
    for (const auto* d : {alone.get(), shared.get()}) {
        // The times are collected in the order of the runs and not sorted, so the runs of a
        // channel must also follow one another in time for the check below to hold.
        std::map<QString, std::vector<qint64>> byChannel;
        for (const view::Run& r : d->runs)
            for (std::size_t i = 0; i < r.size(); ++i)
                byChannel[d->channels(r.table)[r.channel]].push_back(r.utc(i));
        QCOMPARE(byChannel.size(), std::size_t(4));
        for (auto& [channel, times] : byChannel) {
            QCOMPARE(times.size(), std::size_t(n / 4));
            for (std::size_t i = 0; i < times.size(); ++i)
                if (times[i] != firstUtc + qint64(i))
                    QFAIL(qPrintable(QStringLiteral("%1, record %2: %3 instead of %4")
                                         .arg(channel)
                                         .arg(i)
                                         .arg(times[i])
                                         .arg(firstUtc + qint64(i))));
        }
    }
}

void TestViewData::updateReadsWhatWasAdded()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 0), 1, 10);
    auto d = view::loadLog(log);
    // Starts as true so that the check shows the call itself sets it to false.
    bool replaced = true;
    QCOMPARE(view::updateLog(*d, &replaced), qint64(0));
    QVERIFY(!replaced);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 1), 1, 11);
    append(log, true, "Analog2", utc(2026, 12, 18, 11, 0, 1), 1, 12);
    append(log, false, "Digital4", utc(2026, 12, 18, 11, 0, 2), 7);
    // The result is the number of records added over both tables. Analog1 goes on in its run,
    // while Analog2 and Digital4 each begin one, which makes three runs for four records.
    QCOMPARE(view::updateLog(*d, &replaced), qint64(3));
    QVERIFY(!replaced);
    const qint64 t = utcOf(2026, 12, 18, 11, 0);
    QCOMPARE(loadedRecords(*d), (QStringList{QStringLiteral("a 1 Analog1 %1 10").arg(t),
                                             QStringLiteral("a 1 Analog1 %1 11").arg(t + 1),
                                             QStringLiteral("a 1 Analog2 %1 12").arg(t + 1),
                                             QStringLiteral("d 7 Digital4 %1 0").arg(t + 2)}));
    // The new records continue the run they belong to.
    QCOMPARE(d->runs.size(), std::size_t(3));
    QCOMPARE(d->recordCount(), qint64(4));
}

void TestViewData::updateThroughTheRepeatedHour()
{
    // A follower that reads the hour 02:00..03:00 in bits must still know the
    // second pass through it from the first.
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    const qint64 start = utcOf(2026, 10, 24, 23, 50); // 01:50 CEST
    // The log is still empty here, so every record reaches the data through an update and none
    // through the first load.
    auto d = view::loadLog(log);
    bool replaced = false;
    qint64 i = 0;
    // Each step appends 25 minutes. In Central European time the first pass through the repeated
    // hour is records 2 to 13 and the second is 14 to 25. Step 3 (records 15 to 19) lies wholly in
    // the second pass, so its texts alone cannot tell which pass it is; that must come from what
    // was read before.
    for (int step = 0; step < 30; ++step) {
        QVERIFY(rawAppend(log, 5, [&](qint64) {
            RawRecord r;
            r.channel = "Analog1";
            r.utc = start + 300 * i++; // every five minutes, for two and a half hours
            return r;
        }));
        view::updateLog(*d, &replaced);
        QVERIFY(!replaced);
    }
    std::vector<qint64> times;
    for (const view::Run& r : d->runs)
        for (std::size_t k = 0; k < r.size(); ++k)
            times.push_back(r.utc(k));
    QCOMPARE(times.size(), std::size_t(150));
    for (std::size_t k = 0; k < times.size(); ++k)
        QCOMPARE(times[k], start + 300 * qint64(k));
}

void TestViewData::updateSeesAReplacedFile()
{
    QTemporaryDir dir;
    const QString log = makeLog(dir.path());
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 0), 1, 10);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 1), 1, 10);
    auto d = view::loadLog(log);
    // The new file has the same path but one record instead of two, so its last key is lower than
    // the one already read.
    QVERIFY(QFile::remove(log));
    makeLog(dir.path());
    append(log, true, "Analog1", utc(2026, 12, 18, 12, 0, 0), 1, 10);
    bool replaced = false;
    // A replaced file adds nothing and the data keeps its two old records. The caller learns of it
    // by the flag alone and has to load the log afresh to show the new one.
    QCOMPARE(view::updateLog(*d, &replaced), qint64(0));
    QVERIFY(replaced);
    QCOMPARE(d->recordCount(), qint64(2));
}

// No window is needed, so this main makes a QCoreApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestViewData)
#include "tst_viewdata.moc"
