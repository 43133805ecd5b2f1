// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the log for the travik-tool benchmark (bench/run times the export):
//   bench_tool make DIR NAME RECORDS
// A log made by the engine, then RECORDS records (half digital, half analog)
// added in one transaction: one of each every three seconds from 1 June 2026,
// local time as Travik stores it, so both changes of the clock are in it.

#include "db/LogCreation.h"
#include "db/LogLayout.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5 || qstrcmp(argv[1], "make") != 0) {
        std::fprintf(stderr, "usage: bench_tool make DIR NAME RECORDS\n");
        return 2;
    }
    const QString dir = QFile::decodeName(argv[2]);
    const QString name = QFile::decodeName(argv[3]);
    const qint64 records = QByteArray(argv[4]).toLongLong();
    LogCreationResult made = createLogDatabase(dir, name, LogLayout::defaultNames());
    if (!made.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(made.error));
        return 1;
    }
    made = LogCreationResult();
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
    start.tm_mon = 5;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const time_t t0 = mktime(&start);
    char zeit[32];
    for (qint64 i = 0; i < records / 2; ++i) {
        const time_t t = t0 + time_t(i * 3);
        struct tm local;
        localtime_r(&t, &local);
        strftime(zeit, sizeof zeit, "%Y-%m-%d %H:%M:%S", &local);
        const int series = int(i / 10000) % 30000 + 1;
        sqlite3_bind_text(d, 1, digital[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(d, 2, zeit, -1, SQLITE_STATIC);
        sqlite3_bind_int(d, 3, series);
        sqlite3_step(d);
        sqlite3_reset(d);
        sqlite3_bind_text(a, 1, i % 2 ? "Analog2" : "Analog1", -1, SQLITE_STATIC);
        sqlite3_bind_int(a, 2, int(i % 256));
        sqlite3_bind_text(a, 3, zeit, -1, SQLITE_STATIC);
        sqlite3_bind_int(a, 4, series);
        sqlite3_step(a);
        sqlite3_reset(a);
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
