// SPDX-License-Identifier: GPL-3.0-or-later
// Logs on a PostgreSQL server, each figure against raw libpq in the same run:
//
//   bench_pg one N          N single records: handed to the writer until its
//                           acknowledgement, against INSERT + commit on a kept
//                           connection, alternating
//   bench_pg flood N        N records as fast as the writer takes them, against
//                           N raw INSERT + commit one after the other
//   bench_pg spool N        N records spooled while the server is down, then the
//                           delivery, against raw INSERTs of the same rows in
//                           batches of 500
//   bench_pg scale S N...   N headless loggers (processes, demo board, both
//                           recorders) for S seconds each round
//
// Prints "RESULT key=value" lines; times in microseconds.
#include "board/SimulatedBoard.h"
#include "board/mod8055.h"
#include "db/LogLayout.h"
#include "headless/HeadlessRecorder.h"
#include "pg/PgLogFile.h"
#include "pg/PgSchema.h"
#include "pg/ServerLog.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "support/PgServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <libpq-fe.h>
#include <mutex>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using Us = qint64;

// Taken from the steady clock, which a change of the system time can't move. The value has no
// meaning as a date; only the difference of two calls does.
Us nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nearest rank without interpolation, so the figure is one that was really measured. v comes by
// value because it is sorted here and the caller's order must stay. An empty set gives 0.
double percentile(std::vector<Us> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cut to size_t rounds the rank. With 100 values, p = 0.99 gives 98.01 +
    // 0.5, so index 98, the second largest; p = 1.0 gives index 99, the maximum. The min keeps the
    // index inside the vector.
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))]);
}

void result(const char* key, double value)
{
    std::printf("RESULT %s=%.1f\n", key, value);
    // Flushed line by line, so that a reader on a pipe has each figure at once and a later exit
    // can't hold it back.
    std::fflush(stdout);
}

// Ends the whole process with code 1. Callers rely on its not returning: they go on after the
// check without an else or a return.
[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_pg: %s\n", qPrintable(why));
    std::exit(1);
}

// An inbox one can wait on.
struct Waiter
{
    std::shared_ptr<pg::Inbox> inbox = std::make_shared<pg::Inbox>();
    std::mutex m;
    std::condition_variable cv;
    // The state behind the condition variable, guarded by m. It remembers a wake-up that comes
    // while nobody is waiting, which a bare notify would lose.
    bool news = false;
    Waiter()
    {
        inbox->setWakeUp([this] {
            const std::lock_guard<std::mutex> l(m);
            news = true;
            cv.notify_all();
        });
    }
    // Stored outcomes until n came; dies on a refusal.
    void await(int n)
    {
        // The count starts anew with each call, and outcomes beyond n in the last batch aren't
        // carried over. So callers wait for exactly the number of records they have outstanding.
        int stored = 0;
        while (stored < n) {
            {
                std::unique_lock<std::mutex> l(m);
                // The predicate covers both spurious wake-ups and news that came before the wait
                // began.
                cv.wait(l, [this] { return news; });
                // Cleared before the inbox is emptied, not after. An outcome that arrives between
                // the two steps sets news again, so the next round looks once more; in the other
                // order its wake-up could be wiped out and the wait would hang.
                news = false;
            }
            for (const pg::Outcome& o : inbox->take()) {
                if (o.kind == pg::Outcome::Kind::Refused)
                    die(QStringLiteral("refused: ") + o.text);
                // Spooled counts like Stored, because with the server down that is the
                // acknowledgement a record gets. The spool benchmark waits on this.
                if (o.kind == pg::Outcome::Kind::Stored || o.kind == pg::Outcome::Kind::Spooled)
                    ++stored;
            }
        }
    }
};

// The reference side: one libpq connection, kept open for the life of the object. No transaction
// is ever begun, so each statement commits by itself.
struct Raw
{
    PGconn* c = nullptr;
    explicit Raw(const PgServer& s)
    {
        c = PQconnectdb(s.socketUri("travik").toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK)
            die(QString::fromUtf8(PQerrorMessage(c)));
        // Makes each commit wait until its WAL is flushed, whatever the server's default is.
        // Without it the raw figures could leave out the cost of durability.
        run("SET synchronous_commit TO on");
    }
    ~Raw() { PQfinish(c); }
    void run(const char* sql)
    {
        PGresult* r = PQexec(c, sql);
        // Both kinds of success pass: a command such as SET or INSERT gives PGRES_COMMAND_OK, a
        // query that returns rows gives PGRES_TUPLES_OK.
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
            die(QString::fromUtf8(PQresultErrorMessage(r)));
        PQclear(r);
    }
    void prepare(const char* name, const char* sql)
    {
        // No parameter types are given, so the server infers them from the columns that the
        // placeholders go into.
        PGresult* r = PQprepare(c, name, sql, 0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            die(QString::fromUtf8(PQresultErrorMessage(r)));
        PQclear(r);
    }
    // Needs the statement named "raw", so prepare() must have run on this connection first. Only
    // the running number differs from row to row.
    void insert(qint64 n)
    {
        const QByteArray nr = QByteArray::number(n);
        // The order must match $1 to $5 in kRawInsert. All values go as text, so libpq needs no
        // lengths or formats. The last pointer leads into nr, which therefore has to live until
        // the call below is done.
        const char* v[] = {"Digital1", "2026-12-18T12:00:00+01:00", "1",
                           "00000000-0000-0000-0000-000000000001", nr.constData()};
        PGresult* r = PQexecPrepared(c, "raw", 5, v, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            die(QString::fromUtf8(PQresultErrorMessage(r)));
        PQclear(r);
    }
};

// The names are quoted because PostgreSQL would otherwise fold them to lower case and not find the
// tables.
const char* kRawInsert = "INSERT INTO raw.\"tab_Digital\" (\"Ereignis\", \"Zeit\", \"Messreihe\", "
                         "\"Quelle\", \"LfdNr\") VALUES ($1, $2, $3, $4, $5)";

// Brings up a server with two schemas and a connected writer on one of them. The log is made in
// the body and not in the initialisers, since it needs the running server and the log file written
// there.
struct Setup
{
    PgServer server;
    QTemporaryDir dir;
    std::unique_ptr<pg::ServerLog> log;
    Waiter waiter;
    explicit Setup(const pg::ServerLog::Options& o = {})
    {
        if (!server.start()) {
            std::printf("SKIP no PostgreSQL server: %s\n", qPrintable(server.whyNot()));
            // Exit code 0: a machine without PostgreSQL counts as skipped, not as failed.
            std::exit(0);
        }
        // Both sides get their tables from the same function, so the comparison is between ways of
        // writing and not between table layouts.
        for (const char* schema : {"ours", "raw"}) {
            const QString e = pg::createServerLog(
                dir.path(), QString::fromLatin1(schema) + ".pglog", server.socketUri("travik"),
                QString::fromLatin1(schema), LogLayout::defaultNames());
            if (!e.isEmpty())
                die(e);
        }
        log = std::make_unique<pg::ServerLog>(pg::readLogFile(dir.filePath("ours.pglog")), o,
                                              waiter.inbox);
        // The writer connected: the first record pays no connection.
        log->submitDigital("Digital1", QDateTime::currentDateTime(), 1, waiter.inbox);
        // This record stays in ours."tab_Digital", so that table holds one row more than a
        // benchmark submits to it.
        waiter.await(1);
    }
};

int one(int n)
{
    Setup s;
    Raw raw(s.server);
    raw.prepare("raw", kRawInsert);
    std::vector<Us> ours, theirs;
    const QDateTime at = QDateTime::currentDateTime();
    for (int i = 0; i < n; ++i) {
        // The span runs from the submission to the moment this thread has the outcome, so the
        // hand-over to the writer and the wake-up back are part of it.
        Us t0 = nowUs();
        s.log->submitDigital("Digital1", at, 1, s.waiter.inbox);
        // Waiting after each record keeps just one under way, so the writer never has a second one
        // to put with it.
        s.waiter.await(1);
        ours.push_back(nowUs() - t0);
        t0 = nowUs();
        raw.insert(i + 1);
        theirs.push_back(nowUs() - t0);
    }
    result("one_ours_median_us", percentile(ours, 0.5));
    result("one_raw_median_us", percentile(theirs, 0.5));
    result("one_ours_p99_us", percentile(ours, 0.99));
    result("one_raw_p99_us", percentile(theirs, 0.99));
    return 0;
}

int flood(int n)
{
    Setup s;
    Raw raw(s.server);
    raw.prepare("raw", kRawInsert);
    const QDateTime at = QDateTime::currentDateTime();
    Us t0 = nowUs();
    for (int i = 0; i < n; ++i)
        s.log->submitDigital("Digital1", at, 1, s.waiter.inbox);
    s.waiter.await(n);
    // Records per microsecond times 1e6 gives records per second: 1,000 records in 500,000 us are
    // 2,000 a second. The clock stops at the last acknowledgement, not at the last submission.
    const double ours = double(n) / double(nowUs() - t0) * 1e6;
    t0 = nowUs();
    for (int i = 0; i < n; ++i)
        raw.insert(i + 1);
    const double theirs = double(n) / double(nowUs() - t0) * 1e6;
    result("flood_ours_per_s", ours);
    result("flood_raw_per_s", theirs);
    return 0;
}

int spool(int n)
{
    pg::ServerLog::Options o;
    o.retryMs = 50;
    Setup s(o);
    // Stopped only after Setup has connected the writer and had its first record acknowledged, so
    // the log meets a server that goes away under it.
    if (!s.server.stop())
        die(s.server.whyNot());
    const QDateTime at = QDateTime::currentDateTime();
    Us t0 = nowUs();
    for (int i = 0; i < n; ++i)
        s.log->submitAnalog("Analog1", i % 30000, at, 1, s.waiter.inbox);
    s.waiter.await(n);
    result("spool_fill_per_s", double(n) / double(nowUs() - t0) * 1e6);
    // Every record must be in the spool before the restart; otherwise the delivery time below
    // would be divided over records that never went through it.
    if (s.log->spooled() != n)
        die(QStringLiteral("%1 in the spool, not %2").arg(s.log->spooled()).arg(n));
    if (!s.server.restart())
        die(s.server.whyNot());
    t0 = nowUs();
    if (!s.log->waitDelivered(600000))
        die(QStringLiteral("not delivered"));
    const double ours = double(n) / double(nowUs() - t0) * 1e6;
    const QString count = s.server.scalar("SELECT count(*) FROM ours.\"tab_Analog\"");
    // The first record of Setup went into tab_Digital, so tab_Analog must hold exactly n rows.
    if (count.toInt() != n)
        die(QStringLiteral("%1 delivered, not %2").arg(count).arg(n));

    // The same rows, 500 to a statement, each statement its own commit.
    Raw raw(s.server);
    t0 = nowUs();
    // With n = 1,200 the statements carry 500, 500 and 200 rows; the min in the inner loop cuts
    // the last one short. Building the text is inside the measured time.
    for (int from = 0; from < n; from += 500) {
        QByteArray sql = "INSERT INTO raw.\"tab_Analog\" (\"Ereignis\", \"Wert\", \"Zeit\", "
                         "\"Messreihe\", \"Quelle\", \"LfdNr\") VALUES ";
        for (int i = from; i < std::min(n, from + 500); ++i) {
            if (i > from)
                sql += ',';
            sql += "('Analog1', " + QByteArray::number(i % 30000) +
                   ", '2026-12-18T12:00:00+01:00', 1, '00000000-0000-0000-0000-000000000002', " +
                   QByteArray::number(i + 1) + ")";
        }
        raw.run(sql.constData());
    }
    const double theirs = double(n) / double(nowUs() - t0) * 1e6;
    result("spool_delivery_per_s", ours);
    result("spool_raw_batched_per_s", theirs);
    return 0;
}

// ---- scale ------------------------------------------------------------------

// One headless logger, as travik --headless --demo runs it, for seconds; then
// its counts and latencies on stdout, and it waits for stdin to close.
int logger(const QString& pglog, int seconds)
{
    SystemClock clock;
    QtTimerFactory timers;
    mod8055 board([&clock] { return std::make_unique<board::SimulatedBoard>(clock); });
    HeadlessConfig config;
    config.dbPath = pglog;
    config.quiet = true;
    config.boardKind = QStringLiteral("simuliert");
    // Declared before rec, as are the warnings, because the callbacks given to rec hold references
    // to them and they must outlive it.
    std::vector<Us> latencies;
    QStringList warnings;
    HeadlessRecorder rec(clock, timers, board, config, [&](const QString& l) { warnings << l; });
    // Set before start(), so that the first records are measured too.
    rec.serverWrites().setLatencyProbe([&](qint64 us) { latencies.push_back(us); });
    if (const auto why = rec.start())
        die(*why);
    QTimer::singleShot(seconds * 1000, [&] {
        rec.stop();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // One line, fields parted by single spaces: digital count, analog count, number of warnings,
    // then any number of latencies. scale() reads them by position, so a change here needs the
    // same change there.
    QByteArray out = "LOGGER " + QByteArray::number(qint64(rec.digitalWritten())) + " " +
                     QByteArray::number(qint64(rec.analogWritten())) + " " +
                     QByteArray::number(qint64(warnings.size()));
    for (Us l : latencies)
        out += " " + QByteArray::number(l);
    std::printf("%s\n", out.constData());
    std::fflush(stdout);
    char c;
    // Blocks until the parent closes the pipe. rec still exists meanwhile, so its teardown falls
    // after the parent has taken the server's CPU time.
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// The server's CPU so far: the postmaster with its reaped children, and the living ones.
double serverCpuSeconds(const PgServer& s)
{
    QFile pidFile(s.folder() + "/data/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    // The first line of postmaster.pid is the process ID of the postmaster.
    const int pm = pidFile.readLine().trimmed().toInt();
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const QString& e : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + e + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        // The command name stands in parentheses and may itself hold spaces, so the split begins
        // after the last closing one. Field k of the stat line is then rest[k - 3]: rest[1] is the
        // parent (field 4), rest[11] and rest[12] are user and system time (14 and 15), rest[13]
        // and rest[14] those of reaped children (16 and 17).
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 15)
            continue;
        // Entries without a number, such as self, become 0.
        const int pid = e.toInt();
        const int ppid = rest[1].toInt();
        // Backends are direct children of the postmaster. One that has ended is found in the
        // postmaster's child times, one that still runs is added by itself, so the sum doesn't
        // drop when a connection closes.
        if (pid == pm)
            total += (rest[11].toDouble() + rest[12].toDouble() + rest[13].toDouble() +
                      rest[14].toDouble()) /
                     tick;
        else if (ppid == pm)
            total += (rest[11].toDouble() + rest[12].toDouble()) / tick;
    }
    return total;
}

int scale(int seconds, const QList<int>& sizes, const QString& self)
{
    PgServer server;
    if (!server.start()) {
        std::printf("SKIP no PostgreSQL server: %s\n", qPrintable(server.whyNot()));
        return 0;
    }
    QTemporaryDir dir;
    // Counts on across the rounds: sizes 2 and 3 make logger1 and logger2, then logger3 to
    // logger5. Each round so starts with empty tables on the same server.
    int made = 0;
    for (int n : sizes) {
        std::vector<QString> logs;
        for (int i = 0; i < n; ++i) {
            // A folder for each logger, as the log file has the same name in all of them. Folder
            // and schema share their name, and the check further down gets the schema back from
            // the path.
            const QString folder = dir.filePath(QString("logger%1").arg(++made));
            QDir().mkpath(folder);
            const QString schema = QString("logger%1").arg(made);
            const QString e = pg::createServerLog(folder, "Bank.pglog", server.socketUri("travik"),
                                                  schema, LogLayout::defaultNames());
            if (!e.isEmpty())
                die(e);
            logs.push_back(folder + "/Bank.pglog");
        }
        std::vector<std::unique_ptr<QProcess>> procs;
        const double cpu0 = serverCpuSeconds(server);
        QElapsedTimer wall;
        wall.start();
        for (const QString& log : logs) {
            auto p = std::make_unique<QProcess>();
            // Only stderr is passed through; stdout stays a pipe, because the result line is read
            // from it.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(self, {"logger", log, QString::number(seconds)});
            procs.push_back(std::move(p));
        }
        std::vector<Us> latencies;
        qint64 records = 0;
        bool delivered = true;
        int warnings = 0;
        for (size_t i = 0; i < procs.size(); ++i) {
            QProcess& p = *procs[i];
            // A long list of latencies can arrive in pieces, so this waits for a whole line. Each
            // wait may take the run time plus two minutes: 130 seconds for a run of 10.
            while (!p.canReadLine())
                if (!p.waitForReadyRead(seconds * 1000 + 120000))
                    die(QStringLiteral("logger %1 said nothing").arg(i));
            const QList<QByteArray> f = p.readLine().trimmed().split(' ');
            const qint64 d = f[1].toLongLong(), a = f[2].toLongLong();
            warnings += f[3].toInt();
            for (int k = 4; k < f.size(); ++k)
                latencies.push_back(f[k].toLongLong());
            records += d + a;
            const QString schema = QFileInfo(logs[i]).dir().dirName();
            const qint64 onServer =
                server
                    .scalar(QString("SELECT (SELECT count(*) FROM %1.\"tab_Digital\") + (SELECT "
                                    "count(*) FROM %1.\"tab_Analog\")")
                                .arg(schema))
                    .toLongLong();
            // One logger whose rows on the server differ from its own count turns the figure to 0
            // for the whole round.
            delivered = delivered && onServer == d + a;
        }
        const double elapsed = double(wall.elapsed()) / 1000.0;
        // Read before the loggers are let go, and over about the same span as elapsed, since the
        // two are divided by each other below.
        const double cpu = serverCpuSeconds(server) - cpu0;
        for (auto& p : procs) {
            // The end of input releases the logger from its read loop, and it exits.
            p->closeWriteChannel();
            p->waitForFinished(60000);
        }
        // Uses the nominal run time, while the CPU share uses the measured one. With 3 s of CPU in
        // 12 s and 500 records a second, the share is 25 percent, and 25 / 0.5 gives 50 percent
        // per 1,000.
        const double rate = double(records) / double(seconds);
        const QByteArray k = "scale_" + QByteArray::number(n) + "_";
        result((k + "records").constData(), double(records));
        result((k + "delivered").constData(), delivered ? 1 : 0);
        result((k + "warnings").constData(), warnings);
        result((k + "p50_us").constData(), percentile(latencies, 0.5));
        result((k + "p99_us").constData(), percentile(latencies, 0.99));
        result((k + "max_us").constData(), percentile(latencies, 1.0));
        result((k + "rate_per_s").constData(), rate);
        // Percent of one core per 1,000 records a second.
        result((k + "server_cpu_pct_per_1000").constData(),
               rate > 0 ? cpu / elapsed * 100.0 / (rate / 1000.0) : 0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    // Not in the usage text: scale() starts this program again in this mode, once for each logger.
    if (a.size() >= 3 && a[0] == "logger")
        return logger(a[1], a[2].toInt());
    if (a.size() == 2 && a[0] == "one")
        return one(a[1].toInt());
    if (a.size() == 2 && a[0] == "flood")
        return flood(a[1].toInt());
    if (a.size() == 2 && a[0] == "spool")
        return spool(a[1].toInt());
    if (a.size() >= 3 && a[0] == "scale") {
        QList<int> sizes;
        for (const QString& s : a.mid(2))
            sizes << s.toInt();
        // The program's own path goes along so that scale() can start copies of it.
        return scale(a[1].toInt(), sizes, app.applicationFilePath());
    }
    std::fprintf(stderr, "usage: bench_pg one N | flood N | spool N | scale SECONDS N...\n");
    return 2;
}
