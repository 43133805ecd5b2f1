// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against its references, side by side in one run:
//   bench_dao write [dir] [records]   one recording write vs the raw sqlite3 API
//   bench_dao write-engine dir n      n engine writes only (for strace -c)
//   bench_dao write-raw dir n         n raw writes only (for strace -c)
//   bench_dao load [dir]              loading a 10,000,000-record log vs a 10-record one
// Files go to dir (default /tmp/travik-bench); the big log is made once and kept.

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <tuple>
#include <vector>

namespace {

const QString kZeit = QStringLiteral("01.02.2024 10:00:00");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void makeLog(const QString& path)
{
    QFile::remove(path);
    dao::Workspace& ws = dao::DBEngine::Workspaces(0);
    dao::DatabasePtr db =
        ws.CreateDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    LogLayout::defineTables(*db);
    dao::RecordsetPtr rs = db->OpenRecordset(QStringLiteral("tab_Namen"));
    for (const QString& n : LogLayout::defaultNames()) {
        rs->AddNew();
        rs->Fields(QStringLiteral("Namen")).setValue(n);
        rs->Update();
    }
}

// The shared database objects as the window holds them; main() owns them.
modFkt* sharedObjects = nullptr;

void engineWrite(const QString& path, int i)
{
    modFkt& fkt = *sharedObjects;
    fkt.dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(path, false, false, QString());
    fkt.rsDigital = fkt.dbLog->OpenRecordset(QStringLiteral("tab_Digital"));
    fkt.rsDigital->AddNew();
    fkt.rsDigital->Fields(QStringLiteral("Ereignis")).setValue(QStringLiteral("Digital3"));
    fkt.rsDigital->Fields(QStringLiteral("Zeit")).setValue(kZeit);
    fkt.rsDigital->Fields(QStringLiteral("Messreihe")).setValue(i % 100);
    fkt.rsDigital->Update();
}

// The same durable work on a connection kept open: WAL, synchronous=FULL,
// one INSERT, COMMIT, a checkpoint.
class RawWriter
{
public:
    explicit RawWriter(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        sqlite3_prepare_v2(m_db, "BEGIN IMMEDIATE", -1, &m_begin, nullptr);
        sqlite3_prepare_v2(m_db, "COMMIT", -1, &m_commit, nullptr);
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES (?, ?, ?)",
                           -1, &m_insert, nullptr);
    }
    ~RawWriter()
    {
        sqlite3_finalize(m_begin);
        sqlite3_finalize(m_commit);
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    bool write(int i)
    {
        // The time stamp is converted as the engine must.
        const QString iso = QLocale()
                                .toDateTime(kZeit, QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QByteArray zeit = iso.toUtf8();
        bool ok = step(m_begin);
        sqlite3_bind_text(m_insert, 1, "Digital3", -1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, zeit.constData(), int(zeit.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(m_insert, 3, i % 100);
        ok = step(m_insert) && ok;
        ok = step(m_commit) && ok;
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        return ok;
    }

private:
    static bool step(sqlite3_stmt* s)
    {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

int benchWrite(const QString& dir, int records)
{
    const QString ePath = dir + QStringLiteral("/write-engine.db");
    const QString rPath = dir + QStringLiteral("/write-raw.db");
    makeLog(ePath);
    makeLog(rPath);
    RawWriter raw(rPath);
    std::vector<double> e, r;
    QElapsedTimer t;
    // Alternating rounds, so that drift of the machine hits both alike.
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        t.start();
        for (int i = 0; i < records / rounds; ++i)
            engineWrite(ePath, i);
        e.push_back(double(t.nsecsElapsed()) / 1e3 / (records / rounds));
        t.start();
        for (int i = 0; i < records / rounds; ++i)
            if (!raw.write(i))
                return std::fprintf(stderr, "raw write failed\n"), 1;
        r.push_back(double(t.nsecsElapsed()) / 1e3 / (records / rounds));
    }
    const double me = median(e), mr = median(r);
    std::printf(
        "write: engine %.1f us/record, raw sqlite3 %.1f us/record, ratio %.2f (goal <= 1.5)\n", me,
        mr, me / mr);
    sharedObjects->dbLog.reset();
    sharedObjects->rsDigital.reset();
    return 0;
}

int writeOnly(const QString& dir, int n, bool engine)
{
    const QString path =
        dir + (engine ? QStringLiteral("/strace-engine.db") : QStringLiteral("/strace-raw.db"));
    makeLog(path);
    std::fprintf(stderr, "--- %d writes from here\n", n);
    if (engine) {
        for (int i = 0; i < n; ++i)
            engineWrite(path, i);
    } else {
        RawWriter raw(path);
        for (int i = 0; i < n; ++i)
            raw.write(i);
    }
    return 0;
}

// pageSize: 0 keeps the one the engine gives a new file.
void fillBig(const QString& path, qint64 rows, int pageSize = 0)
{
    makeLog(path);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (pageSize) {
        const QByteArray sql = "PRAGMA page_size=" + QByteArray::number(pageSize) + "; VACUUM";
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    // Made once for the benchmark: no journal, no sync.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "PRAGMA cache_size=-200000; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* d = nullptr;
    sqlite3_stmt* a = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES (?, ?, ?)",
                       -1, &d, nullptr);
    sqlite3_prepare_v2(
        db, "INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) VALUES (?, ?, ?, ?)", -1, &a,
        nullptr);
    const char* zeit = "2024-02-01 10:00:00";
    for (qint64 i = 0; i < rows; ++i) {
        const int series = int(i / 100000) + 1;
        sqlite3_bind_text(d, 1, "Digital3", -1, SQLITE_STATIC);
        sqlite3_bind_text(d, 2, zeit, -1, SQLITE_STATIC);
        sqlite3_bind_int(d, 3, series);
        sqlite3_step(d);
        sqlite3_reset(d);
        sqlite3_bind_text(a, 1, "Analog1", -1, SQLITE_STATIC);
        sqlite3_bind_int(a, 2, int(i % 256));
        sqlite3_bind_text(a, 3, zeit, -1, SQLITE_STATIC);
        sqlite3_bind_int(a, 4, series + 1);
        sqlite3_step(a);
        sqlite3_reset(a);
    }
    sqlite3_finalize(d);
    sqlite3_finalize(a);
    sqlite3_exec(db, "COMMIT; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The load of a database as the main window does it: names, then the last
// series number of each table.
int load(const QString& path)
{
    modFkt& fkt = *sharedObjects;
    dao::Workspace& ws = dao::DBEngine::Workspaces(0);
    fkt.dbLog = ws.OpenDatabase(path, false, false);
    fkt.rsNamen = fkt.dbLog->OpenRecordset(QStringLiteral("tab_Namen"));
    fkt.rsNamen->MoveFirst();
    const int n = int(fkt.rsNamen->RecordCount());
    int sum = 0;
    for (int k = 1; k <= n; ++k) {
        sum += int(fkt.rsNamen->Fields(QStringLiteral("Namen")).Value().toString().size());
        if (!fkt.rsNamen->EOF_())
            fkt.rsNamen->MoveNext();
    }
    fkt.dbLog = ws.OpenDatabase(path, false, false);
    fkt.rsDigital = fkt.dbLog->OpenRecordset(QStringLiteral("tab_Digital"));
    if (!fkt.rsDigital->BOF()) {
        fkt.rsDigital->MoveLast();
        sum += fkt.rsDigital->Fields(QStringLiteral("Messreihe")).Value().toInt();
    }
    fkt.dbLog = ws.OpenDatabase(path, false, false);
    fkt.rsAnalog = fkt.dbLog->OpenRecordset(QStringLiteral("tab_Analog"));
    if (!fkt.rsAnalog->BOF()) {
        fkt.rsAnalog->MoveLast();
        sum += fkt.rsAnalog->Fields(QStringLiteral("Messreihe")).Value().toInt();
    }
    return sum;
}

void releaseAll()
{
    sharedObjects->releaseAll();
}

// Median times of loading a and b in turn, 30 times each: with a new
// connection every time, or with the objects of the file's last load kept,
// each file its own, as the program keeps them.
std::pair<double, double> loadTimes(const QString& a, const QString& b, bool kept)
{
    modFkt* shared = sharedObjects;
    modFkt objectsA, objectsB;
    std::vector<double> timesA, timesB;
    QElapsedTimer t;
    for (int i = 0; i < 31; ++i) {
        for (auto [path, objects, times] :
             {std::tuple{&a, &objectsA, &timesA}, std::tuple{&b, &objectsB, &timesB}}) {
            sharedObjects = objects;
            t.start();
            load(*path);
            // The first of each only opens the connection that the others keep.
            if (i > 0 || !kept)
                times->push_back(double(t.nsecsElapsed()) / 1e3);
            if (!kept)
                objects->releaseAll();
        }
    }
    sharedObjects = shared;
    return {median(timesA), median(timesB)};
}

// Whether path is a log of rows records in each table, with pages of pageSize
// bytes (0: the size the engine gives a new file).
bool haveLog(const QString& path, qint64 rows, int pageSize)
{
    bool have = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT max(rowid) FROM tab_Digital), "
                               "(SELECT max(rowid) FROM tab_Analog), "
                               "(SELECT page_size FROM pragma_page_size)",
                               -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            have = sqlite3_column_int64(s, 0) == rows && sqlite3_column_int64(s, 1) == rows &&
                   (pageSize == 0 || sqlite3_column_int(s, 2) == pageSize);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return have;
}

int pageSizeOf(const QString& path)
{
    sqlite3* db = nullptr;
    int size = 0;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            size = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return size;
}

void makeOnce(const QString& path, qint64 rows, int pageSize = 0)
{
    // A log made before new files got their page size is made again.
    QString probe = path + QStringLiteral(".probe");
    makeLog(probe);
    const int newSize = pageSizeOf(probe);
    QFile::remove(probe);
    if (haveLog(path, rows, pageSize ? pageSize : newSize))
        return;
    QElapsedTimer t;
    t.start();
    fillBig(path, rows, pageSize);
    std::printf("made %s in %.1f s\n", qPrintable(path), double(t.elapsed()) / 1000);
}

int benchLoad(const QString& dir)
{
    const qint64 bigRows = 10'000'000;
    const QString big = dir + QStringLiteral("/load-10M.db");
    const QString small = dir + QStringLiteral("/load-10.db");
    QElapsedTimer t;
    makeOnce(big, bigRows);
    fillBig(small, 10);
    const int checkBig = load(big), checkSmall = load(small);
    releaseAll();

    // Cold: every load makes its connection; warm: the objects of the file's
    // last load are still held, as in the program.
    for (bool warm : {false, true}) {
        const auto [b, s] = loadTimes(big, small, warm);
        std::printf("load (%s connection): 10,000,000 records %.1f us, 10 records %.1f us, "
                    "ratio %.2f (goal <= 2)\n",
                    warm ? "kept" : "new", b, s, b / s);
    }
    std::printf("(checksums %d %d)\n", checkBig, checkSmall);

    // The page size of new files against SQLite's 4 KiB, a million records each.
    const QString newPages = dir + QStringLiteral("/load-1M.db");
    const QString oldPages = dir + QStringLiteral("/load-1M-4k.db");
    makeOnce(newPages, 1'000'000);
    makeOnce(oldPages, 1'000'000, 4096);
    for (bool warm : {false, true}) {
        const auto [n, o] = loadTimes(newPages, oldPages, warm);
        std::printf("load pages (%s connection): %d-byte pages %.1f us, 4096-byte pages %.1f us, "
                    "ratio %.2f (goal <= 1.1: no slower, within the noise)\n",
                    warm ? "kept" : "new", pageSizeOf(newPages), n, o, n / o);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    modFkt fkt;
    sharedObjects = &fkt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QStringList args = app.arguments();
    const QString mode = args.value(1, QStringLiteral("write"));
    const QString dir = args.value(2, QStringLiteral("/tmp/travik-bench"));
    QDir().mkpath(dir);
    try {
        if (mode == QLatin1String("write"))
            return benchWrite(dir, args.value(3, QStringLiteral("500")).toInt());
        if (mode == QLatin1String("write-engine") || mode == QLatin1String("write-raw"))
            return writeOnly(dir, args.value(3, QStringLiteral("100")).toInt(),
                             mode == QLatin1String("write-engine"));
        if (mode == QLatin1String("load"))
            return benchLoad(dir);
    } catch (const dao::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: bench_dao write|write-engine|write-raw|load [dir] [n]\n");
    return 2;
}
