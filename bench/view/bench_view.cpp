// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer on a large log (bench/run runs it):
//   bench_view make DIR NAME RECORDS   a log made by the engine, then RECORDS
//                                      records added in one transaction
//   bench_view open FILE               the viewer: open to first drawn chart,
//                                      zoom redraws, memory
//   bench_view naive FILE              every record into one line series per
//                                      channel, for comparison
// Results go to stdout as "RESULT key=value" lines.
//
// The log: the two analog channels once a second (a slow wave and a ramp over
// 0..255) and a digital event every fifth second, a new series every day,
// from 1 October 2026 local time, so the hour that repeats in autumn is in it.

#include "db/LogCreation.h"
#include "db/LogLayout.h"
#include "logread/LogReader.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/Timer.h"
#include "view/ChartPanel.h"
#include "view/LogLoader.h"
#include "view/ViewerWindow.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFile>
#include <QLineSeries>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sqlite3.h>
#include <vector>

namespace {

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double msSince(qint64 t0)
{
    return double(nowNs() - t0) / 1e6;
}

// VmRSS or VmHWM of this process, in KiB.
long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

void result(const char* key, double value)
{
    std::printf("RESULT %s=%.4f\n", key, value);
    std::fflush(stdout);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int make(const QString& dir, const QString& name, qint64 records)
{
    LogCreationResult made = createLogDatabase(dir, name, LogLayout::defaultNames());
    if (!made.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(made.error));
        return 1;
    }
    made = LogCreationResult(); // the engine lets go of the file
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Made once: no journal, no sync; the file is put back into WAL format.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA journal_mode=OFF; "
                 "PRAGMA synchronous=OFF; PRAGMA cache_size=-200000; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* d = nullptr;
    sqlite3_stmt* a = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES (?, ?, ?)",
                       -1, &d, nullptr);
    sqlite3_prepare_v2(
        db, "INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) VALUES (?, ?, ?, ?)", -1, &a,
        nullptr);
    static const char* digital[] = {"Digital1", "Digital2", "Digital3", "Digital4", "Digital5"};
    struct tm start = {};
    start.tm_year = 2026 - 1900;
    start.tm_mon = 9;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const time_t t0 = mktime(&start);
    char zeit[32];
    qint64 written = 0;
    for (qint64 s = 0; written < records; ++s) {
        const time_t t = t0 + time_t(s);
        struct tm local;
        localtime_r(&t, &local);
        strftime(zeit, sizeof zeit, "%Y-%m-%d %H:%M:%S", &local);
        const int series = int(s / 86400) + 1;
        if (s % 5 == 0) {
            sqlite3_bind_text(d, 1, digital[(s / 5) % 5], -1, SQLITE_STATIC);
            sqlite3_bind_text(d, 2, zeit, -1, SQLITE_STATIC);
            sqlite3_bind_int(d, 3, series);
            sqlite3_step(d);
            sqlite3_reset(d);
            ++written;
        }
        const int wave = int(std::lround(127.5 + 127.5 * std::sin(double(s) / 600.0)));
        for (int ch = 0; ch < 2 && written < records; ++ch) {
            sqlite3_bind_text(a, 1, ch ? "Analog2" : "Analog1", -1, SQLITE_STATIC);
            sqlite3_bind_int(a, 2, ch ? int(s % 256) : wave);
            sqlite3_bind_text(a, 3, zeit, -1, SQLITE_STATIC);
            sqlite3_bind_int(a, 4, series);
            sqlite3_step(a);
            sqlite3_reset(a);
            ++written;
        }
    }
    sqlite3_finalize(d);
    sqlite3_finalize(a);
    const int rc = sqlite3_exec(db, "COMMIT; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "filling %s failed\n", path.constData());
        return 1;
    }
    std::printf("made %s with %lld records\n", path.constData(), records);
    return 0;
}

// The viewer as the program builds it.
int openLog(const QString& file)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("view.ini")), QSettings::IniFormat);
    SystemClock clock;
    QtTimerFactory timers;
    ListMessageSink messages;
    Platform platform{clock, timers, messages, dir.path()};
    ViewerWindow window(platform, settings);
    window.resize(1200, 720);
    window.show();
    QCoreApplication::processEvents();
    result("empty_window_rss_kb", double(statusKb("VmRSS:")));

    // From the open to the charts drawn.
    const qint64 t0 = nowNs();
    if (!window.openFile(file)) {
        std::fprintf(stderr, "%s\n", qPrintable(messages.messages.join(QLatin1Char('\n'))));
        return 1;
    }
    const double opened = msSince(t0);
    window.chart()->grab();
    result("first_chart_ms", msSince(t0));
    result("open_ms", opened);
    result("records", double(window.data()->recordCount()));
    result("data_bytes", double(window.data()->bytes()));
    result("points", double(window.chart()->pointCount()));
    result("columns", double(window.chart()->columns()));
    result("open_rss_kb", double(statusKb("VmRSS:")));

    // Redraws at several levels of zoom, about the middle and about a quarter.
    ChartPanel& chart = *window.chart();
    chart.showAll();
    const qint64 from = chart.fromMs();
    const qint64 to = chart.toMs();
    const qint64 total = to - from;
    struct Level
    {
        const char* key;
        qint64 span;
    };
    const Level levels[] = {{"all", total},    {"tenth", total / 10}, {"hundredth", total / 100},
                            {"day", 86400000}, {"hour", 3600000},     {"minute", 60000}};
    double worst = 0;
    for (const Level& l : levels) {
        std::vector<double> times;
        for (int rep = 0; rep < 11; ++rep) {
            const qint64 centre = from + total / 4 + (total / 2) * rep / 10;
            const qint64 start = std::clamp(centre - l.span / 2, from, to - l.span);
            const qint64 t = nowNs();
            chart.setRange(start, start + l.span);
            chart.grab();
            times.push_back(msSince(t));
        }
        const double m = median(times);
        worst = std::max(worst, m);
        result(qPrintable(QStringLiteral("zoom_%1_ms").arg(QLatin1String(l.key))), m);
        result(qPrintable(QStringLiteral("zoom_%1_max_ms").arg(QLatin1String(l.key))),
               *std::max_element(times.begin(), times.end()));
    }
    result("zoom_worst_ms", worst);
    // A wheel step as the user makes it, from the whole time.
    chart.showAll();
    std::vector<double> steps;
    for (int i = 0; i < 20; ++i) {
        const qint64 t = nowNs();
        chart.zoomAboutMiddle(0.8);
        chart.grab();
        steps.push_back(msSince(t));
    }
    result("wheel_step_ms", median(steps));
    // The most this process held: the open log, its charts, every redraw.
    result("peak_rss_kb", double(statusKb("VmHWM:")));

    // Reading alone, with one reader and with as many as the viewer takes.
    for (int threads : {1, 0}) {
        view::LoadOptions o;
        o.threads = threads;
        const qint64 t = nowNs();
        auto d = view::loadLog(file, o);
        result(threads == 1 ? "load_one_reader_ms" : "load_ms", msSince(t));
    }
    result("threads", double(std::clamp(QThread::idealThreadCount(), 1, 8)));

    return 0;
}

// Every record of each analog channel into one line series, drawn once.
int naive(const QString& file)
{
    QWidget window;
    window.resize(1200, 720);
    auto* chart = new QChart;
    auto* view = new QChartView(chart, &window);
    view->resize(window.size());
    auto* time = new QDateTimeAxis;
    auto* values = new QValueAxis;
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    window.show();
    QCoreApplication::processEvents();

    const qint64 t0 = nowNs();
    std::map<QByteArray, QList<QPointF>> points;
    qint64 first = 0;
    qint64 last = 0;
    {
        logread::LogReader reader(file);
        logread::RecordFilter f;
        f.digital = false;
        logread::RecordCursor cursor(reader, f);
        while (cursor.next()) {
            const logread::RecordView& r = cursor.record();
            if (!r.when.valid || r.value.kind != logread::Cell::Integer)
                continue;
            const qint64 ms = r.when.utc * 1000;
            if (points.empty())
                first = ms;
            last = std::max(last, ms);
            points[QByteArray(r.channel.text.data(), r.channel.text.size())].append(
                QPointF(double(ms), double(r.value.integer)));
        }
    }
    const double read = msSince(t0);
    for (auto& [name, list] : points) {
        auto* line = new QLineSeries;
        line->setName(QString::fromUtf8(name));
        chart->addSeries(line);
        line->attachAxis(time);
        line->attachAxis(values);
        line->replace(list);
        list = QList<QPointF>();
    }
    time->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    values->setRange(0, 255);
    view->grab();
    result("naive_first_chart_ms", msSince(t0));
    result("naive_read_ms", read);
    // A zoom into the middle tenth, drawn again.
    const qint64 t1 = nowNs();
    const qint64 span = (last - first) / 10;
    time->setRange(QDateTime::fromMSecsSinceEpoch(first + 4 * span),
                   QDateTime::fromMSecsSinceEpoch(first + 5 * span));
    view->grab();
    result("naive_zoom_ms", msSince(t1));
    result("naive_peak_rss_kb", double(statusKb("VmHWM:")));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "make" && argc == 5) {
        QCoreApplication app(argc, argv);
        return make(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]),
                    QByteArray(argv[4]).toLongLong());
    }
    if ((mode == "open" || mode == "naive") && argc == 3) {
        QApplication app(argc, argv);
        return mode == "open" ? openLog(QFile::decodeName(argv[2]))
                              : naive(QFile::decodeName(argv[2]));
    }
    std::fprintf(stderr, "usage: bench_view make DIR NAME RECORDS | open FILE | naive FILE\n");
    return 2;
}
