// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "pg/PgLogFile.h"
#include "pg/ServerRecord.h"

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pg {

class Connection;
class Spool;

// What became of a record handed to a ServerLog, or what the log has to say.
struct Outcome
{
    enum class Kind {
        Stored,  // the server acknowledged its commit
        Spooled, // the server is away: it is stored, synced, in the local spool
        Refused, // not stored: text says why, cause what it is about
        Notice,  // text to be told once: the server away, a spool it refuses
        Back,    // text to be told once: the spool delivered, all well again
        Status,  // text for the status line while the spool holds records; empty: none
    };
    Kind kind = Kind::Stored;
    quint64 ticket = 0; // Stored, Spooled, Refused: the record's
    QString text;
    QString cause;      // Refused: what the failure is about; Notice, Status: the server's words
    qint64 spooled = 0; // records in the spool after this
};

// Where a log's writer thread leaves outcomes for the thread that waits for
// them; wake is called, on the writer's thread, when new ones are there.
class Inbox
{
public:
    void setWakeUp(std::function<void()> wake);
    void push(std::vector<Outcome> outcomes);
    std::vector<Outcome> take();

private:
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::function<void()> wake_;
};

// The writer of one log on a server. Records are checked and numbered on the
// caller's thread and written by a thread of the log's own, in order, so the
// polling tick never waits for the network. Each INSERT is committed on its
// own with synchronous_commit on and acknowledged as it returns. While the
// server cannot be reached every record goes, in order, into the spool; when
// it answers again the spool is delivered first, exactly once: each record
// carries its run and number, unique on the server (INSERT ... ON CONFLICT DO
// NOTHING), so one sent again after a cut is not stored twice.
class ServerLog
{
public:
    struct Options
    {
        int retryMs = 2000;    // between attempts while the server is away
        int timeoutMs = 10000; // connecting, and each statement
        int batch = 500;       // records per statement at most
    };
    // Where a test may cut the connection: after the server's commit, before
    // its answer is taken as the acknowledgement.
    enum class FaultPoint { AfterDirectCommit, AfterSpoolCommit };

    // Opens the spool and starts the writer, which connects at once and
    // delivers what the spool holds. listener: the first to be told (listen()).
    // Throws dao::Error (the spool cannot be opened).
    ServerLog(const LogFile& log, const Options& options,
              const std::shared_ptr<Inbox>& listener = {});
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    const LogFile& log() const { return log_; }

    // Checks the values as a log file's fields would, numbers the record and
    // queues it; its outcome goes to inbox. Never waits for the network.
    // Throws dao::Error for a value a field cannot take, or after close().
    quint64 submitDigital(const QString& ereignis, const QDateTime& zeit, int messreihe,
                          const std::shared_ptr<Inbox>& inbox);
    quint64 submitAnalog(const QString& ereignis, int wert, const QDateTime& zeit, int messreihe,
                         const std::shared_ptr<Inbox>& inbox);
    // Notices and the status line go to inbox too.
    void listen(const std::shared_ptr<Inbox>& inbox);

    // Until every record handed over is settled (stored, spooled or refused).
    bool waitSettled(int timeoutMs);
    // Until the spool is empty as well, and nothing is queued.
    bool waitDelivered(int timeoutMs);
    // Takes no more records; what is queued is stored or spooled, then the
    // writer ends. The spool stays for the next start.
    void close();

    qint64 spooled() const;
    // The last series number in the spool of a table, for loading.
    std::optional<int> spooledLastSeries(ServerRecord::Table table) const;
    const QByteArray& quelle() const { return quelle_; }

    void setFault(std::function<bool(FaultPoint)> fault);

private:
    struct Item
    {
        quint64 ticket;
        ServerRecord record;
        std::shared_ptr<Inbox> inbox;
    };
    enum class Reach { Connected, Away, NotALog };

    quint64 submit(ServerRecord r, const std::shared_ptr<Inbox>& inbox);
    void run();
    void handle(std::vector<Item>& batch);
    Reach reach(bool force);
    void disconnect(const QString& why);
    void insertDirect(std::vector<Item>& batch);
    void spoolItems(std::vector<Item>& batch, const QString& refusedWhy = {});
    void deliverSpool();
    // Sends rows in one statement; true when the server acknowledged them.
    void send(const std::vector<const ServerRecord*>& rows, FaultPoint point);
    void sendOne(const ServerRecord& r);
    void sendMany(const std::vector<const ServerRecord*>& rows);
    // Keeps the load snapshot's series up with what the server holds.
    void noteStored(const std::vector<const ServerRecord*>& rows);
    void settle(std::vector<Item>& batch, Outcome::Kind kind, const QString& text = {},
                const QString& cause = {});
    void tellAll(Outcome o);
    // A problem of delivering the spool, told once while it stays the same.
    void tellProblemOnce(const QString& text);
    bool faultAt(FaultPoint point);

    const LogFile log_;
    const Options options_;
    const QByteArray quelle_;
    std::unique_ptr<Spool> spool_;     // the writer's
    std::unique_ptr<Connection> conn_; // the writer's
    QString notALog_;                  // why the schema was refused, while it is
    std::chrono::steady_clock::time_point nextAttempt_{};
    bool outageTold_ = false;
    qint64 deliveredInOutage_ = 0;
    QString awayWhy_;
    QString problemTold_;
    std::optional<int> snapshotSeries_[2];

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<Item> queue_;
    qint64 busy_ = 0;
    qint64 spooledCount_ = 0;
    std::optional<int> lastSeries_[2];
    quint64 nextTicket_ = 1;
    qint64 nextNr_ = 1;
    bool closing_ = false;
    std::vector<std::weak_ptr<Inbox>> listeners_;
    std::function<bool(FaultPoint)> fault_;
    std::thread thread_;
};

} // namespace pg
