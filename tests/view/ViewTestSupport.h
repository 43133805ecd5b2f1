// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the viewer tests: logs made by the engine or, for sizes the engine's
// one commit per record makes slow, through the sqlite3 C API in the layout the
// engine made, with every time taken as Travik takes it (local wall-clock time).

#include "tool/ToolTestSupport.h"

#include <QFile>
#include <ctime>
#include <functional>
#include <sqlite3.h>

namespace viewtest {

// The local time text of an instant, as a recorder stores it.
inline QByteArray storedTime(qint64 utcSeconds)
{
    const time_t t = time_t(utcSeconds);
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return QByteArray(text);
}

struct RawRecord
{
    bool analog = true;
    QByteArray channel;
    qint64 utc = 0;
    int series = 1;
    int value = 0;
};

// Appends records in one transaction; the file stays in WAL format.
inline bool rawAppend(const QString& path, qint64 n, const std::function<RawRecord(qint64)>& make)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* d = nullptr;
    sqlite3_stmt* a = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES (?, ?, ?)",
                       -1, &d, nullptr);
    sqlite3_prepare_v2(
        db, "INSERT INTO tab_Analog (Ereignis, Wert, Zeit, Messreihe) VALUES (?, ?, ?, ?)", -1, &a,
        nullptr);
    bool ok = d && a;
    for (qint64 i = 0; ok && i < n; ++i) {
        const RawRecord r = make(i);
        const QByteArray zeit = storedTime(r.utc);
        sqlite3_stmt* st = r.analog ? a : d;
        int col = 1;
        sqlite3_bind_text(st, col++, r.channel.constData(), int(r.channel.size()),
                          SQLITE_TRANSIENT);
        if (r.analog)
            sqlite3_bind_int(st, col++, r.value);
        sqlite3_bind_text(st, col++, zeit.constData(), int(zeit.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, col++, r.series);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(d);
    sqlite3_finalize(a);
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(db);
    return ok;
}

inline qint64 utcOf(int y, int mo, int d, int h, int mi, int s = 0)
{
    return tooltest::utc(y, mo, d, h, mi, s).toSecsSinceEpoch();
}

} // namespace viewtest
