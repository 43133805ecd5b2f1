// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/LogLoader.h"
#include "pg/ServerLog.h"
#include "record/WriteResult.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class modFkt;

// The records of logs on a PostgreSQL server (.pglog files), for one pair of
// recorders as the selected file is. A recorder hands a record over and gets
// a WriteResult marked queued at once; the result proper, with its list line
// once the server acknowledged the commit (or the spool holds the record
// synced), comes back later through take(), on the owner's thread.
class ServerWrites
{
public:
    ServerWrites();
    ~ServerWrites();
    ServerWrites(const ServerWrites&) = delete;
    ServerWrites& operator=(const ServerWrites&) = delete;

    // For the logs opened from now on.
    pg::ServerLog::Options options;

    // Called on a writer's thread when results wait; the owner then calls
    // take() on its own. Cleared (an empty function) before the owner goes.
    void setWakeUp(std::function<void()> wake);

    // Loads the .pglog at path: names and series numbers from the server,
    // the series continuing after records still in the spool; opens its
    // writer. Throws dao::Error.
    LogLoadResult load(const QString& path);

    // Hand a record over; its list line comes once it is stored. Throws
    // dao::Error (the .pglog file is unusable, a value the field cannot take).
    void submitDigital(const QString& path, const QString& name, const QDateTime& at, int series);
    void submitAnalog(const QString& path, int channel, const QString& name, int value,
                      const QDateTime& at, int series);

    struct News
    {
        // Per record, in the order they were handed over: ok with the line, or
        // the failure; channel as given (-1 digital).
        std::vector<WriteResult> results;
        // To be told once each: the server away, ...
        QStringList notices;
        // To be told once each: all well again (the spool delivered).
        QStringList recovered;
        // The newest text for the status line while records wait in a spool;
        // empty once they are delivered; nothing when unchanged.
        std::optional<QString> status;
        QString statusDetail; // why the server is away
    };
    News take();

    // Until take() has something, or timeoutMs passed (tests, benchmarks).
    bool waitForNews(int timeoutMs);
    // Until every record handed over is settled, or timeoutMs passed.
    bool waitSettled(int timeoutMs);
    // Until every spool is empty too.
    bool waitDelivered(int timeoutMs);
    // Every writer stores or spools what is queued and ends.
    void close();

    // Called in take() with the time from handing a record over to its result
    // (benchmarks: poll to acknowledgement).
    void setLatencyProbe(std::function<void(qint64 microseconds)> probe)
    {
        probe_ = std::move(probe);
    }

    // The writer of path, when one is open (tests: its fault seam, its spool).
    pg::ServerLog* writerOf(const QString& path) const;
    // Records waiting in every spool.
    qint64 spooled() const;

private:
    struct Pending
    {
        int channel;
        EventLine line;
        std::chrono::steady_clock::time_point handedOver;
    };
    struct Open
    {
        QString path; // empty once another writer took its place
        QByteArray stamp;
        std::shared_ptr<pg::ServerLog> log;
        std::shared_ptr<pg::Inbox> inbox;
        std::map<quint64, Pending> pending;
    };
    Open& open(const QString& path);

    void wokenUp();

    std::vector<std::unique_ptr<Open>> open_;
    // The owner's wake-up, and whether news waits: set on writers' threads.
    std::mutex newsMutex_;
    std::condition_variable newsCv_;
    bool news_ = false;
    std::function<void()> wake_;
    std::function<void(qint64)> probe_;
};

// Loads the log at path, a file through the engine into fkt or a .pglog
// through server: what the window's load button and --record do.
LogLoadResult loadLog(modFkt& fkt, ServerWrites& server, const QString& path);
