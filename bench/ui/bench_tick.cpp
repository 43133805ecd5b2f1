// SPDX-License-Identifier: GPL-3.0-or-later
// The polling tick in real time on the demo board with both recorders writing
// into a log database, each call of the tick handler timed; and, in the same run,
// a raw sqlite3 INSERT+COMMIT with the engine's journal and sync and no
// checkpoint, between the ticks. A counting VFS under both gives the syncs and
// the bytes per record; a 5 ms heartbeat timer on the same thread the longest
// time the window waited.
//
//   bench_tick SECONDS [SYNC_DELAY_MS]
//
// With a delay, every sync of the log takes that much longer (a slow SD card)
// and the raw commits are left out, so that only the program holds the thread.
#include "BenchSupport.h"
#include "CountingVfs.h"
#include "TimingTimerFactory.h"
#include "db/LogFolding.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "main/Wiring.h"
#include "main/frmMain.h"
#include "support/LogFiles.h"
#include "widgets/FileList.h"

#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace {

struct Distribution
{
    std::vector<double> us;
    double at(double q) const
    {
        if (us.empty())
            return 0;
        std::vector<double> v = us;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    }
    double max() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
    void print(const char* name) const
    {
        const std::string n(name);
        bench::result((n + "_count").c_str(), double(us.size()));
        bench::result((n + "_median_us").c_str(), at(0.5));
        bench::result((n + "_p99_us").c_str(), at(0.99));
        bench::result((n + "_max_us").c_str(), max());
    }
};

// One record per transaction on a connection kept open, with the engine's
// durability: WAL, synchronous=FULL; never a checkpoint.
class RawLog
{
public:
    explicit RawLog(const QString& path)
    {
        check(sqlite3_open(path.toUtf8().constData(), &db_), "open");
        check(sqlite3_exec(db_,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                           "PRAGMA wal_autocheckpoint=0;",
                           nullptr, nullptr, nullptr),
              "pragma");
        check(sqlite3_exec(
                  db_,
                  "CREATE TABLE IF NOT EXISTS tab_Analog (PS_Analog INTEGER PRIMARY KEY "
                  "AUTOINCREMENT, Ereignis TEXT, Wert INTEGER, Zeit TEXT, Messreihe INTEGER)",
                  nullptr, nullptr, nullptr),
              "create");
        check(sqlite3_prepare_v2(db_,
                                 "INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) "
                                 "VALUES (?, ?, ?, ?)",
                                 -1, &insert_, nullptr),
              "prepare");
    }
    ~RawLog()
    {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    // One committed record; its duration in microseconds.
    double commit(int i)
    {
        const int64_t t0 = bench::monotonicNs();
        check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "begin");
        sqlite3_bind_text(insert_, 1, "Analog 1", -1, SQLITE_STATIC);
        sqlite3_bind_int(insert_, 2, i % 256);
        sqlite3_bind_text(insert_, 3, "18.12.2026 12:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int(insert_, 4, 1);
        check(sqlite3_step(insert_), "insert");
        sqlite3_reset(insert_);
        check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
        return double(bench::monotonicNs() - t0) / 1e3;
    }

private:
    void check(int rc, const char* what)
    {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            std::fprintf(stderr, "sqlite3 %s: %s\n", what, sqlite3_errmsg(db_));
            std::exit(1);
        }
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    bench::CountingVfs& vfs = bench::CountingVfs::instance();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik"));
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const int syncDelayMs = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool withRaw = syncDelayMs == 0;

    QTemporaryDir dir;
    TimingTimerFactory timers;
    Application travik(parseOptions({QStringLiteral("--demo")}), dir.path(),
                       dir.filePath(QStringLiteral("user")), nullptr, &timers);
    frmMain& w = travik.window();
    const QString db = travik.dataFolder() + QStringLiteral("/messung");
    const int ours = vfs.addGroup(db);
    const int theirs = vfs.addGroup(dir.filePath(QStringLiteral("raw.sqlite")));
    logfiles::makeLogDatabase(db);

    // The reference commits run in the same event loop between the ticks, every
    // 700 ms so that they drift across the ticks, under the same load of the disk.
    // Only these count: a commit right after another is faster than one after a
    // pause, and the recorders' writes come after pauses. The ones before warm up.
    RawLog rawLog(dir.filePath(QStringLiteral("raw.sqlite")));
    Distribution raw;
    if (withRaw)
        for (int i = 0; i < 100; ++i)
            rawLog.commit(i);
    QTimer rawTimer;
    rawTimer.setInterval(700);
    QObject::connect(&rawTimer, &QTimer::timeout,
                     [&] { raw.us.push_back(rawLog.commit(int(raw.us.size()))); });

    Distribution noWrite, withWrite, oneRecord, twoRecords, all;
    int digBefore = 0;
    int anaBefore = 0;
    timers.before = [&] {
        digBefore = w.lsEventsDigModel->count();
        anaBefore = w.lsEventsAnaModel->count();
    };
    timers.after = [&](double us) {
        const int records =
            w.lsEventsDigModel->count() - digBefore + w.lsEventsAnaModel->count() - anaBefore;
        all.us.push_back(us);
        (records ? withWrite : noWrite).us.push_back(us);
        if (records == 1)
            oneRecord.us.push_back(us);
        if (records == 2)
            twoRecords.us.push_back(us);
    };

    // The window's thread as a user feels it: a timer every 5 ms, and the gaps
    // between its calls. A gap beyond a frame (33 ms) is a freeze one sees.
    Distribution gaps;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    int64_t lastBeat = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const int64_t now = bench::monotonicNs();
        if (lastBeat)
            gaps.us.push_back(double(now - lastBeat) / 1e3);
        lastBeat = now;
    });

    w.show();
    w.Command1_Click();
    w.findChild<FileList*>(QStringLiteral("flOrt"))->setFileName(QStringLiteral("messung"));
    w.lblLoadDB_Click(0);
    w.chkAnalog[0]->setChecked(true);
    w.chkAnalog[1]->setChecked(true);
    vfs.setSyncDelayMs(ours, syncDelayMs);
    vfs.reset(ours);
    vfs.reset(theirs);
    const long ioBefore = bench::writeBytes();
    w.lblDigital_Click(0);
    w.lblAnalog_Click(0);
    w.lblCon_Click(0);
    if (!w.bCardOnline || !w.bDigitalActive() || !w.bAnalogActive()) {
        std::fprintf(stderr, "bench_tick: recording did not start\n");
        return 1;
    }
    if (withRaw)
        rawTimer.start();
    heartbeat.start();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    w.Timer1().setEnabled(false);
    rawTimer.stop();
    const bench::FileCounts rawCounts = vfs.counts(theirs);
    const bench::FileCounts recording = vfs.counts(ours);
    // Recording over: the log is folded in once it has been quiet.
    QTimer::singleShot(dao::LogFolding::quietMs + 500, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    heartbeat.stop();
    const bench::FileCounts folded = vfs.counts(ours);
    const long ioAfter = bench::writeBytes();

    const auto stored = [&](const char* table) {
        return logfiles::query(db,
                               QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)))
            .value(0)
            .value(0)
            .toDouble();
    };
    all.print("tick_all");
    noWrite.print("tick_nowrite");
    withWrite.print("tick_write");
    oneRecord.print("tick_1rec");
    twoRecords.print("tick_2rec");
    gaps.print("heartbeat_gap");
    bench::result("heartbeat_over_33ms",
                  double(std::count_if(gaps.us.begin(), gaps.us.end(),
                                       [](double us) { return us > 33000; })));
    bench::result("heartbeat_over_50ms",
                  double(std::count_if(gaps.us.begin(), gaps.us.end(),
                                       [](double us) { return us > 50000; })));
    const double records = stored("tab_Digital") + stored("tab_Analog");
    bench::result("records_digital", stored("tab_Digital"));
    bench::result("records_analog", stored("tab_Analog"));
    bench::result("lines_digital", w.lsEventsDigModel->count());
    bench::result("lines_analog", w.lsEventsAnaModel->count());
    const auto pageSize = logfiles::query(db, QStringLiteral("PRAGMA page_size"));
    bench::result("page_size", pageSize.value(0).value(0).toDouble());
    bench::result("sync_delay_ms", syncDelayMs);
    if (records > 0) {
        bench::result("syncs_per_record_recording", double(recording.syncs) / records);
        bench::result("syncs_per_record", double(folded.syncs) / records);
        bench::result("bytes_per_record", double(folded.bytes) / records);
        bench::result("truncates_per_record", double(folded.truncates) / records);
        bench::result("write_bytes_per_record", double(ioAfter - ioBefore) / records);
    }
    if (withRaw && !raw.us.empty()) {
        raw.print("raw_commit");
        const double commits = double(raw.us.size());
        bench::result("raw_syncs_per_record", double(rawCounts.syncs) / commits);
        bench::result("raw_bytes_per_record", double(rawCounts.bytes) / commits);
        bench::result("raw_page_size", 4096);
    }
    return 0;
}
