// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/ServerWrites.h"

#include "db/modFkt.h"
#include "pg/PgConnection.h"
#include "pg/PgLogFile.h"
#include "pg/PgSchema.h"
#include "pg/Spool.h"

#include <QFile>
#include <sys/stat.h>

namespace {

// What says the .pglog file was changed: another file, or new contents.
QByteArray stampOf(const QString& path)
{
    struct stat st;
    // An empty stamp means the file's state is unknown; open() never takes it for a match.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    // Device, inode, size and time of change, such as 1:20:300:40.5 for 40 s and 5 ns. A file
    // renamed into place differs by its inode even when its size is the same. The stamp is only
    // compared for equality, so the nanoseconds need no padding.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) +
           ':' + QByteArray::number(qint64(st.st_size)) + ':' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

} // namespace

ServerWrites::ServerWrites() = default;

ServerWrites::~ServerWrites()
{
    // Before close(), because writers may still report while they end, and the owner must not be
    // woken any more.
    setWakeUp({});
    // The inboxes' wake-ups hold this and lock newsMutex_, so the writers have to end while the
    // members still exist.
    close();
    // No writer calls back any more: their threads have ended.
}

void ServerWrites::setWakeUp(std::function<void()> wake)
{
    // wokenUp() calls wake_ under this same lock. So once this returns, the former function is
    // neither running nor going to be called.
    const std::lock_guard<std::mutex> lock(newsMutex_);
    wake_ = std::move(wake);
}

void ServerWrites::wokenUp()
{
    // Runs on a writer's thread. Setting news_ under the lock keeps a waiter from missing it
    // between its test and its sleep. As the lock is still held when wake_ runs, wake_ must not
    // call take() or setWakeUp() itself: that would deadlock.
    const std::lock_guard<std::mutex> lock(newsMutex_);
    news_ = true;
    newsCv_.notify_all();
    if (wake_)
        wake_();
}

bool ServerWrites::waitForNews(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(newsMutex_);
    // Returns true at once when news is already there, false when the time ran out. The flag stays
    // set until take() clears it.
    return newsCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return news_; });
}

ServerWrites::Open& ServerWrites::open(const QString& path)
{
    // Taken before the file is read: if it changes in between, the older stamp is kept and the
    // next call reads the file again.
    const QByteArray stamp = stampOf(path);
    Open* current = nullptr;
    for (const auto& o : open_)
        if (o->path == path)
            current = o.get();
    if (current && !stamp.isEmpty() && current->stamp == stamp)
        return *current;
    const pg::LogFile file = pg::readLogFile(path);
    if (current) {
        const pg::LogFile& was = current->log->log();
        // A file that was only touched or rewritten with the same values keeps its writer and gets
        // the new stamp. A change in one of these three leads to a new writer; the old entry stays
        // in open_ without its path, so take() and the waits still reach it.
        if (was.uri == file.uri && was.schema == file.schema && was.spoolLimit == file.spoolLimit) {
            current->stamp = stamp;
            return *current;
        }
        // The file names another log now: the old writer still settles what it holds.
        current->path.clear();
    }
    auto o = std::make_unique<Open>();
    o->path = path;
    o->stamp = stamp;
    o->inbox = std::make_shared<pg::Inbox>();
    // Set before the writer gets the inbox, so no outcome can arrive without a wake-up.
    o->inbox->setWakeUp([this] { wokenUp(); });
    o->log = std::make_shared<pg::ServerLog>(file, options, o->inbox);
    open_.push_back(std::move(o));
    return *open_.back();
}

LogLoadResult ServerWrites::load(const QString& path)
{
    const pg::LogFile file = pg::readLogFile(path);
    const QString target = pg::spoolTarget(file);
    // Proven and read first: a log that cannot be loaded gets no writer and no spool.
    LogLoadResult loaded;
    bool fromServer = true;
    try {
        loaded = pg::loadServerLog(file);
    } catch (const pg::ServerError& e) {
        // The server away, the log loaded here before: what that load gave,
        // and the records wait in the spool until it answers.
        const std::optional<pg::LoadSnapshot> before =
            e.isTransient() ? pg::readSnapshot(file.spoolPath(), target) : std::nullopt;
        // Without a usable snapshot the server's own error goes on to the caller, and no writer
        // has been opened.
        if (!before)
            throw;
        fromServer = false;
        loaded.names = before->names;
        loaded.iMessreiheDig = int16_t(before->iMessreiheDig);
        loaded.iMessreiheAna = int16_t(before->iMessreiheAna);
        loaded.notice = QStringLiteral("%1\nNamen und Messreihen stammen vom letzten Laden (%2); "
                                       "die Einträge werden zwischengespeichert, bis der Server "
                                       "antwortet.")
                            .arg(e.message(), before->when);
    }
    Open& o = open(path);
    // Records still in the spool are newer than any on the server.
    if (const auto d = o.log->spooledLastSeries(pg::ServerRecord::Table::Digital))
        loaded.iMessreiheDig = int16_t(*d);
    if (const auto a = o.log->spooledLastSeries(pg::ServerRecord::Table::Analog))
        loaded.iMessreiheAna = int16_t(*a);
    // Saved after the spool's numbers were applied, so the snapshot holds them too. A load that
    // itself came from the snapshot doesn't save it again, which keeps the time of the last real
    // load.
    if (fromServer) {
        try {
            pg::saveSnapshot(file.spoolPath(), target,
                             {loaded.names, loaded.iMessreiheDig, loaded.iMessreiheAna,
                              QDateTime::currentDateTime().toString(Qt::ISODate)});
        } catch (const dao::Error&) {
            // Only a later start without the server needs it; the spool's own
            // trouble is told when it has to take a record.
        }
    }
    return loaded;
}

void ServerWrites::submitDigital(const QString& path, const QString& name, const QDateTime& at,
                                 int series)
{
    Open& o = open(path);
    const quint64 ticket = o.log->submitDigital(name, at, series, o.inbox);
    // The writer may have finished before this entry exists. That does no harm as long as
    // submitting and take() happen on the same thread: pending has no lock, and take() looks up
    // the ticket only afterwards.
    o.pending[ticket] = {-1, EventLine{EventLine::Kind::Digital, name, 0, at},
                         std::chrono::steady_clock::now()};
}

void ServerWrites::submitAnalog(const QString& path, int channel, const QString& name, int value,
                                const QDateTime& at, int series)
{
    Open& o = open(path);
    // If this throws, no pending entry is made, so none is left waiting for a result.
    const quint64 ticket = o.log->submitAnalog(name, value, at, series, o.inbox);
    o.pending[ticket] = {channel, EventLine{EventLine::Kind::Analog, name, value, at},
                         std::chrono::steady_clock::now()};
}

ServerWrites::News ServerWrites::take()
{
    {
        const std::lock_guard<std::mutex> lock(newsMutex_);
        // Cleared before the inboxes are emptied: an outcome arriving meanwhile sets it again.
        // Cleared afterwards, it could wipe out news not yet collected.
        news_ = false;
    }
    News news;
    for (const auto& o : open_) {
        for (pg::Outcome& out : o->inbox->take()) {
            switch (out.kind) {
            case pg::Outcome::Kind::Stored:
            case pg::Outcome::Kind::Spooled:
            case pg::Outcome::Kind::Refused: {
                const auto it = o->pending.find(out.ticket);
                // An outcome whose ticket isn't pending gives no result; the break leaves the
                // switch, and the loop goes on with the next one.
                if (it == o->pending.end())
                    break;
                WriteResult r;
                r.channel = it->second.channel;
                if (out.kind == pg::Outcome::Kind::Refused) {
                    r.failure = out.text;
                    r.cause = out.cause;
                } else {
                    // Stored and Spooled both count as success: the list shows the line even while
                    // the record still waits in the spool.
                    r.ok = true;
                    r.line = it->second.line;
                }
                if (probe_)
                    probe_(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - it->second.handedOver)
                               .count());
                o->pending.erase(it);
                news.results.push_back(std::move(r));
                break;
            }
            case pg::Outcome::Kind::Notice:
                news.notices << (out.cause.isEmpty() ? out.text
                                                     : out.text + QLatin1Char('\n') + out.cause);
                break;
            case pg::Outcome::Kind::Back:
                news.recovered << out.text;
                break;
            case pg::Outcome::Kind::Status:
                // A later status replaces an earlier one, also across logs, so the last one in the
                // order of open_ remains.
                news.status = out.text;
                news.statusDetail = out.cause;
                break;
            }
        }
    }
    return news;
}

bool ServerWrites::waitSettled(int timeoutMs)
{
    bool all = true;
    for (const auto& o : open_)
        all = o->log->waitSettled(timeoutMs) && all;
    return all;
}

bool ServerWrites::waitDelivered(int timeoutMs)
{
    bool all = true;
    for (const auto& o : open_)
        all = o->log->waitDelivered(timeoutMs) && all;
    return all;
}

void ServerWrites::close()
{
    // The entries stay in open_, so a take() after this can still collect the last outcomes.
    for (const auto& o : open_)
        o->log->close();
}

pg::ServerLog* ServerWrites::writerOf(const QString& path) const
{
    for (const auto& o : open_)
        if (o->path == path)
            return o->log.get();
    return nullptr;
}

qint64 ServerWrites::spooled() const
{
    qint64 n = 0;
    // Counts writers whose path was cleared as well, since their spools may still hold records.
    for (const auto& o : open_)
        n += o->log->spooled();
    return n;
}

LogLoadResult loadLog(modFkt& fkt, ServerWrites& server, const QString& path)
{
    if (!pg::isServerLogPath(path))
        return loadLogDatabase(fkt, path);
    // First the load, then the release: if loading throws, fkt keeps the objects of the log loaded
    // before.
    LogLoadResult loaded = server.load(path);
    // As any load: the objects of the log loaded before go.
    fkt.releaseAll();
    return loaded;
}
