// SPDX-License-Identifier: GPL-3.0-or-later
#include "pg/ServerLog.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "pg/PgConnection.h"
#include "pg/PgSchema.h"
#include "pg/Spool.h"

#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <map>

namespace pg {

namespace {

using Clock = std::chrono::steady_clock;

// Wraps a name in German quotation marks for messages; not meant for SQL.
QString quoted(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

// A field of a log table as a file defines it, to check values against.
const dao::Field& fieldOf(const char* table, const char* name)
{
    // Filled as fields are first asked for and kept for the life of the program. The mutex is
    // needed because records are checked on the threads that submit them, and several logs share
    // this one map.
    static std::map<std::pair<QString, QString>, dao::Field> fields;
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(QString::fromLatin1(table), QString::fromLatin1(name));
    auto it = fields.find(key);
    if (it == fields.end()) {
        // Runs only for a pair not seen before. Table and name must exist in LogLayout, since the
        // entry found is returned without a further test; the callers pass LogLayout's own
        // constants.
        for (const LogLayout::FieldSpec& s : *LogLayout::tableSpec(key.first)) {
            if (qstrcmp(s.name, name) != 0)
                continue;
            dao::Field f(key.second, s.type, s.size);
            f.setAllowZeroLength(s.allowZeroLength);
            it = fields.emplace(key, f).first;
        }
    }
    // The reference stays valid after the lock is released: inserting into a std::map does not
    // move its other elements, and entries are not removed.
    return it->second;
}

// Holds a value to the rules of the matching file field, with the table and file given along. The
// submit methods call it on the caller's thread, before a ticket or a record number is taken.
QVariant checked(const char* table, const char* name, const QVariant& v, const QString& file)
{
    return fieldOf(table, name).checkedValue(v, QLatin1String(table), file);
}

// The instant in whole seconds, with the offset the clock gave it.
QByteArray isoInstant(const QDateTime& t)
{
    // Drops the fraction of a second but keeps the offset: 12:00:05.750 at two hours east of UTC
    // becomes 12:00:05+02:00. With the offset in the text, the time zone set for the server
    // session does not change the instant.
    const QDateTime whole =
        QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch(), QTimeZone(t.offsetFromUtc()));
    return whole.toString(Qt::ISODate).toUtf8();
}

// The number is the whole content of the spool, not just the records of the last batch.
QString awayText(qint64 n)
{
    return n == 1
               ? QStringLiteral("Server nicht erreichbar – 1 Eintrag zwischengespeichert")
               : QStringLiteral("Server nicht erreichbar – %1 Einträge zwischengespeichert").arg(n);
}

// The number is what was delivered since the spool was last found empty, as counted in
// deliveredInOutage_.
QString backText(qint64 n)
{
    return n == 1 ? QStringLiteral("Server wieder erreichbar – 1 zwischengespeicherter Eintrag "
                                   "übertragen")
                  : QStringLiteral("Server wieder erreichbar – %1 zwischengespeicherte Einträge "
                                   "übertragen")
                        .arg(n);
}

// An element of an array literal: quoted, or NULL.
void element(QByteArray& out, const QByteArray* value)
{
    // Each array starts as a lone opening brace, so a length above 1 means that an element is
    // already there and a comma is due.
    if (out.size() > 1)
        out += ',';
    // NULL must stand without quotes; in quotes it would be the four-letter text. A null pointer
    // therefore means no value, while an empty array behind the pointer gives "", an empty text.
    if (!value) {
        out += "NULL";
        return;
    }
    out += '"';
    for (char ch : *value) {
        // Within the quotes only the quote and the backslash need a backslash: a"b is written as
        // "a\"b". Commas, braces and spaces are plain text there.
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    out += '"';
}

// Records turned on their side: one array literal per column, where the same position in each
// array belongs to the same record. sendMany binds them as parameters, and unnest on the server
// turns them back into rows.
struct Arrays
{
    QByteArray quelle = "{", nr = "{", ereignis = "{", wert = "{", zeit = "{", reihe = "{";
    // Every call must add exactly one element to each array in use, NULL included, or the values
    // of later records would shift to other rows. wert is skipped for digital records, and
    // sendMany does not bind that array for them.
    void add(const ServerRecord& r, bool withWert)
    {
        element(quelle, &r.quelle);
        const QByteArray n = QByteArray::number(r.lfdNr);
        element(nr, &n);
        const QByteArray e = r.ereignis ? r.ereignis->toUtf8() : QByteArray();
        element(ereignis, r.ereignis ? &e : nullptr);
        if (withWert) {
            const QByteArray w = r.wert ? QByteArray::number(*r.wert) : QByteArray();
            element(wert, r.wert ? &w : nullptr);
        }
        element(zeit, r.zeit.isEmpty() ? nullptr : &r.zeit);
        const QByteArray m = r.messreihe ? QByteArray::number(*r.messreihe) : QByteArray();
        element(reihe, r.messreihe ? &m : nullptr);
    }
    // To be called once, after the last add. An array without elements becomes {}, which unnest
    // turns into no rows, so a batch with records for one table only inserts nothing into the
    // other.
    void close()
    {
        for (QByteArray* a : {&quelle, &nr, &ereignis, &wert, &zeit, &reihe})
            *a += '}';
    }
};

} // namespace

// ---- Inbox ----------------------------------------------------------------

void Inbox::setWakeUp(std::function<void()> wake)
{
    // An empty function takes the wake-up away. Once that call returns, no earlier wake-up is
    // still running, because push calls it under the same mutex.
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

// Wakes the owner only when the box goes from empty to filled. Three outcomes and then two more
// before the next take() cause one wake-up, so the owner has to take everything at once. The
// wake-up runs while the mutex is held and must not call back into this inbox; it should only pass
// on the signal.
void Inbox::push(std::vector<Outcome> outcomes)
{
    if (outcomes.empty())
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool wasEmpty = outcomes_.empty();
    for (Outcome& o : outcomes)
        outcomes_.push_back(std::move(o));
    // Under the lock, so that a wake-up cleared by its owner is never called after.
    if (wasEmpty && wake_)
        wake_();
}

// The swap hands over all outcomes in their order and leaves the box empty, which makes the next
// push wake the owner again.
std::vector<Outcome> Inbox::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Outcome> out;
    out.swap(outcomes_);
    return out;
}

// ---- ServerLog ------------------------------------------------------------

ServerLog::ServerLog(const LogFile& log, const Options& options,
                     const std::shared_ptr<Inbox>& listener)
    : log_(log), options_(options), quelle_(QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
{
    spool_ = std::make_unique<Spool>(log.spoolPath(), log.uri + QLatin1Char('\n') + log.schema,
                                     log.spoolLimit);
    // Entries left in the spool by an earlier run count from the start, so the worker delivers
    // them without waiting for a new record.
    spooledCount_ = spool_->count();
    // The slots must agree with the numeric values of ServerRecord::Table, because
    // spooledLastSeries and spoolItems index with int(table).
    lastSeries_[0] = spool_->lastSeries(ServerRecord::Table::Digital);
    lastSeries_[1] = spool_->lastSeries(ServerRecord::Table::Analog);
    if (listener)
        listeners_.push_back(listener);
    // Started last: the worker uses the spool and the counters at once, and the setup above
    // touches them without a lock.
    thread_ = std::thread([this] { run(); });
}

ServerLog::~ServerLog()
{
    close();
}

// Lets the worker finish what is queued and then joins it. A record that cannot reach the server
// is spooled or refused, and spooled entries wait for the next start. The joinable test allows a
// second call, such as the destructor's after an explicit close. It must not be called on the
// worker thread, which would wait for itself.
void ServerLog::close()
{
    {
        // Set under the mutex, so the worker cannot check the flag, miss the change and then go to
        // sleep past the notification.
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ServerLog::setFault(std::function<bool(FaultPoint)> fault)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
}

// Copies the function out so that it runs without the mutex held; it may then call methods of this
// log that lock it.
bool ServerLog::faultAt(FaultPoint point)
{
    std::function<bool(FaultPoint)> f;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        f = fault_;
    }
    return f && f(point);
}

// Adds a receiver for the notices and status messages that tellAll sends. Only a weak reference is
// kept, so listening does not keep an inbox alive, and adding the same one twice has no effect.
void ServerLog::listen(const std::shared_ptr<Inbox>& inbox)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::weak_ptr<Inbox>& w : listeners_)
        if (w.lock() == inbox)
            return;
    listeners_.push_back(inbox);
}

qint64 ServerLog::spooled() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return spooledCount_;
}

// The series of the last record of that table that went into the spool, or nothing if none is
// known. The value stays after the spool has been delivered.
std::optional<int> ServerLog::spooledLastSeries(ServerRecord::Table table) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastSeries_[int(table)];
}

// Checks and converts on the caller's thread and then queues; the server is not contacted here.
// The outcome arrives later in the inbox under the ticket returned.
quint64 ServerLog::submitDigital(const QString& ereignis, const QDateTime& zeit, int messreihe,
                                 const std::shared_ptr<Inbox>& inbox)
{
    const char* t = LogLayout::tabDigital;
    ServerRecord r;
    r.table = ServerRecord::Table::Digital;
    // A null result leaves ereignis unset, which is stored as NULL and is not the same as an empty
    // text.
    const QVariant e = checked(t, LogLayout::ereignis, ereignis, log_.path);
    if (!e.isNull())
        r.ereignis = e.toString();
    // The checked value only decides whether there is a time at all. The text is made from the
    // original QDateTime, which still has its offset.
    if (!checked(t, LogLayout::zeit, zeit, log_.path).isNull())
        r.zeit = isoInstant(zeit);
    r.messreihe = checked(t, LogLayout::messreihe, messreihe, log_.path).toInt();
    return submit(std::move(r), inbox);
}

// Like submitDigital, with the measured value in addition; wert is the field that the digital
// table does not have.
quint64 ServerLog::submitAnalog(const QString& ereignis, int wert, const QDateTime& zeit,
                                int messreihe, const std::shared_ptr<Inbox>& inbox)
{
    const char* t = LogLayout::tabAnalog;
    ServerRecord r;
    r.table = ServerRecord::Table::Analog;
    const QVariant e = checked(t, LogLayout::ereignis, ereignis, log_.path);
    if (!e.isNull())
        r.ereignis = e.toString();
    r.wert = checked(t, LogLayout::wert, wert, log_.path).toInt();
    if (!checked(t, LogLayout::zeit, zeit, log_.path).isNull())
        r.zeit = isoInstant(zeit);
    r.messreihe = checked(t, LogLayout::messreihe, messreihe, log_.path).toInt();
    return submit(std::move(r), inbox);
}

quint64 ServerLog::submit(ServerRecord r, const std::shared_ptr<Inbox>& inbox)
{
    // Ticket, record number and place in the queue are given under one lock, so records stand in
    // the queue in the order of their numbers even if several threads submit.
    quint64 ticket;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The worker ends once it finds the queue empty after closing, so a record accepted now
        // might never be handled. The caller gets an exception in place of a ticket.
        if (closing_)
            throw dao::Error(QStringLiteral("Das Log %1 wird gerade geschlossen: der Eintrag "
                                            "wurde nicht gespeichert.")
                                 .arg(quoted(log_.fileName())));
        ticket = nextTicket_++;
        // Together with the number this identifies the record for good. The pair is spooled along
        // with it, so a later delivery carries the same identity and the server can recognise a
        // repetition.
        r.quelle = quelle_;
        r.lfdNr = nextNr_++;
        queue_.push_back({ticket, std::move(r), inbox});
    }
    // The worker may settle the record before this method returns, so its outcome can be in the
    // inbox before the caller has seen the ticket.
    wake_.notify_all();
    return ticket;
}

// Waits until each queued record has its outcome, be it stored, spooled or refused. busy_ covers
// the batch that has left the queue but is still being worked on. Returns false if the time runs
// out first.
bool ServerLog::waitSettled(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return settled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return queue_.empty() && busy_ == 0; });
}

// Stricter than waitSettled: the spool must be empty too, so it can only succeed once the server
// has taken everything. Returns false on timeout.
bool ServerLog::waitDelivered(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return settled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return queue_.empty() && busy_ == 0 && spooledCount_ == 0; });
}

// The worker thread. It alone uses the connection, the time of the next attempt and the outage
// texts, which is why those are not guarded by the mutex; the queue and the counters are shared
// and are.
void ServerLog::run()
{
    // Connects before the first record arrives, so that one need not wait for it. The result is
    // not needed here, as handle asks again.
    reach(true);
    for (;;) {
        std::vector<Item> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                // The queue is looked at before closing_, so closing drains it first. Spooled
                // entries do not hold up the end; they stay in the spool.
                if (!queue_.empty())
                    break;
                if (closing_)
                    return;
                // With an empty queue the worker still wakes up to deliver the spool, but not
                // before the next attempt is due. Without anything spooled it sleeps until it is
                // notified.
                if (spooledCount_ > 0 && Clock::now() >= nextAttempt_)
                    break;
                if (spooledCount_ > 0)
                    wake_.wait_until(lock, nextAttempt_);
                else
                    wake_.wait(lock);
            }
            // Takes at most options_.batch records: with 250 queued and a batch of 100, three
            // rounds take 100, 100 and 50.
            while (!queue_.empty() && int(batch.size()) < options_.batch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            // Busy while it works, also on the spool alone: waiters see it done.
            busy_ = std::max<qint64>(1, qint64(batch.size()));
        }
        // Runs without the mutex, so submitting goes on while the server is slow. Outcomes are
        // pushed in here, before busy_ drops to 0, so they are in the inboxes when a waiter is let
        // go.
        handle(batch);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_ = 0;
        }
        settled_.notify_all();
    }
}

// Decides the way of a batch: straight to the server if nothing is spooled, otherwise into the
// spool behind the older entries. The batch can be empty when the worker woke up only for the
// spool.
void ServerLog::handle(std::vector<Item>& batch)
{
    bool closing;
    qint64 spooled;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing = closing_;
        spooled = spooledCount_;
    }
    if (spooled > 0) {
        // Behind what waits already, so the order stays.
        if (!batch.empty())
            spoolItems(batch);
        // While closing, delivery is left out so that close() does not wait for a long spool. The
        // entries are counted again by the next ServerLog on the same spool.
        if (!closing)
            deliverSpool();
        return;
    }
    if (batch.empty())
        return;
    switch (reach(false)) {
    case Reach::Connected:
        insertDirect(batch);
        break;
    case Reach::Away:
        spoolItems(batch);
        break;
    // The server answered, but the log there cannot be used. Waiting would not help, so with
    // nothing spooled the records are refused with the reason and not put aside.
    case Reach::NotALog:
        settle(batch, Outcome::Kind::Refused, notALog_, notALog_);
        break;
    }
}

// Gives a proven connection or the reason why there is none. Away means that trying later may
// help; NotALog means that the server or the proof rejected the log. Attempts are spaced by
// retryMs unless force is set, and in between the last answer is repeated without touching the
// network.
ServerLog::Reach ServerLog::reach(bool force)
{
    if (conn_ && conn_->isOk())
        return Reach::Connected;
    conn_.reset();
    const Clock::time_point now = Clock::now();
    if (!force && now < nextAttempt_)
        return notALog_.isEmpty() ? Reach::Away : Reach::NotALog;
    // Set before the attempt, so every way of failing leaves the delay in place. With a retryMs of
    // 5000, calls during the next five seconds return at once. Success sets it back to now.
    nextAttempt_ = now + std::chrono::milliseconds(options_.retryMs);
    try {
        std::unique_ptr<Connection> c =
            Connection::open(log_.uri, quoted(log_.fileName()), options_.timeoutMs);
        // The acknowledgement means the commit is durable on the server.
        c->exec(QStringLiteral("SET synchronous_commit TO on"));
        // Proved anew on each connection, because the schema may have been changed while the
        // server was away. conn_ is only set after this, so the send methods never meet an
        // unproven layout.
        const LayoutProof proof = proveLayout(*c, log_);
        if (!proof.writable)
            throw dao::Error(QStringLiteral("In das Log %1 (Schema %2) darf dieser Zugang nicht "
                                            "schreiben: das Recht INSERT fehlt.")
                                 .arg(quoted(log_.fileName()), quoted(log_.schema)));
        conn_ = std::move(c);
        notALog_.clear();
        nextAttempt_ = now;
        return Reach::Connected;
    } catch (const ServerError& e) {
        // Only a transient error counts as away. Anything else the server reports is kept in
        // notALog_, as is a failed proof, and becomes the text of the refusals.
        if (e.isTransient()) {
            awayWhy_ = e.message();
            return Reach::Away;
        }
        notALog_ = e.message();
    } catch (const dao::Error& e) {
        notALog_ = e.message();
    }
    return Reach::NotALog;
}

// Called after a transient failure. The reason is kept for the outage notice that spoolItems or
// deliverSpool sends.
void ServerLog::disconnect(const QString& why)
{
    conn_.reset();
    awayWhy_ = why;
    // The server may be back at once (a restart): the next attempt is not delayed.
    nextAttempt_ = Clock::now();
}

// Returns only if the server has taken the rows, and throws otherwise. Outside a transaction block
// each statement commits by itself, so no COMMIT follows.
void ServerLog::send(const std::vector<const ServerRecord*>& rows, FaultPoint point)
{
    if (rows.size() == 1)
        sendOne(*rows.front());
    else
        sendMany(rows);
    // The rows are already stored at this point. The exception makes it look as if the
    // acknowledgement was lost, the case in which the same rows are sent again and ON CONFLICT has
    // to skip them.
    if (faultAt(point)) {
        conn_->drop();
        throw ServerError(QStringLiteral("Die Verbindung zum Server von %1 wurde nach dem Commit "
                                         "getrennt.")
                              .arg(quoted(log_.fileName())),
                          ServerError::Kind::Unreachable);
    }
}

void ServerLog::sendOne(const ServerRecord& r)
{
    // The usual case, a record at a time: a plain INSERT costs the server least.
    const QString s = conn_->ident(log_.schema);
    // The values go as text and the server converts them to the column types. The conditional
    // expressions give a null QByteArray where the record has no value.
    const QByteArray nr = QByteArray::number(r.lfdNr);
    const QByteArray e = r.ereignis ? r.ereignis->toUtf8() : QByteArray();
    const QByteArray m = r.messreihe ? QByteArray::number(*r.messreihe) : QByteArray();
    const QByteArray z = r.zeit.isEmpty() ? QByteArray() : r.zeit;
    if (r.table == ServerRecord::Table::Analog) {
        const QByteArray w = r.wert ? QByteArray::number(*r.wert) : QByteArray();
        // The statement name is fixed per table. That works because the schema, the only part of
        // the text that varies, stays the same for this log. A record that is already there is
        // skipped without an error, so a repeated send counts as success.
        conn_->execPrepared("travik_put_a",
                            QStringLiteral("INSERT INTO %1.\"tab_Analog\" (\"Ereignis\", \"Wert\", "
                                           "\"Zeit\", \"Messreihe\", \"Quelle\", \"LfdNr\") VALUES "
                                           "($1, $2, $3, $4, $5, $6) ON CONFLICT (\"Quelle\", "
                                           "\"LfdNr\") DO NOTHING")
                                .arg(s),
                            {e, w, z, m, r.quelle, nr});
    } else {
        conn_->execPrepared(
            "travik_put_d",
            QStringLiteral("INSERT INTO %1.\"tab_Digital\" (\"Ereignis\", \"Zeit\", "
                           "\"Messreihe\", \"Quelle\", \"LfdNr\") VALUES ($1, $2, "
                           "$3, $4, $5) ON CONFLICT (\"Quelle\", \"LfdNr\") DO "
                           "NOTHING")
                .arg(s),
            {e, z, m, r.quelle, nr});
    }
}

// Stores a whole batch in a single statement, so either all its rows are committed or none.
// insertDirect relies on this when it tries the records one by one after a refusal.
void ServerLog::sendMany(const std::vector<const ServerRecord*>& rows)
{
    Arrays a, d;
    // Sorts the records into one set per table; within each table they keep their order.
    for (const ServerRecord* r : rows)
        (r->table == ServerRecord::Table::Analog ? a : d)
            .add(*r, r->table == ServerRecord::Table::Analog);
    a.close();
    d.close();
    const QString s = conn_->ident(log_.schema);
    // WITH ORDINALITY numbers the array positions and ORDER BY t.o inserts in that order, so the
    // keys rise as the records were submitted. Both INSERT parts run in full even though the final
    // SELECT only counts their rows. $1 to $6 are the analog columns and $7 to $11 the digital
    // ones, which have no Wert.
    const QString sql =
        QStringLiteral(
            "WITH a AS (INSERT INTO %1.\"tab_Analog\" (\"Ereignis\", \"Wert\", \"Zeit\", "
            "\"Messreihe\", \"Quelle\", \"LfdNr\") "
            "SELECT t.e, t.w, t.z, t.m, t.q, t.n FROM unnest($1::uuid[], $2::bigint[], "
            "$3::text[], $4::smallint[], $5::timestamptz[], $6::smallint[]) WITH ORDINALITY AS "
            "t(q, n, e, w, z, m, o) ORDER BY t.o "
            "ON CONFLICT (\"Quelle\", \"LfdNr\") DO NOTHING RETURNING 1), "
            "d AS (INSERT INTO %1.\"tab_Digital\" (\"Ereignis\", \"Zeit\", \"Messreihe\", "
            "\"Quelle\", \"LfdNr\") "
            "SELECT t.e, t.z, t.m, t.q, t.n FROM unnest($7::uuid[], $8::bigint[], $9::text[], "
            "$10::timestamptz[], $11::smallint[]) WITH ORDINALITY AS t(q, n, e, z, m, o) "
            "ORDER BY t.o "
            "ON CONFLICT (\"Quelle\", \"LfdNr\") DO NOTHING RETURNING 1) "
            "SELECT (SELECT count(*) FROM a), (SELECT count(*) FROM d)")
            .arg(s);
    // The order must match the numbering in the statement: six analog arrays, then five digital
    // ones.
    conn_->execPrepared("travik_put", sql,
                        {a.quelle, a.nr, a.ereignis, a.wert, a.zeit, a.reihe, d.quelle, d.nr,
                         d.ereignis, d.zeit, d.reihe});
}

// Sends a batch to the server and settles it. A lost connection sends it to the spool; a refusal
// of a larger batch splits it. The method calls itself with single records only, and a single
// record is not split further, so the recursion ends after one step.
void ServerLog::insertDirect(std::vector<Item>& batch)
{
    std::vector<const ServerRecord*> rows;
    // The pointers lead into batch, which must not be moved from until noteStored is done.
    for (const Item& i : batch)
        rows.push_back(&i.record);
    try {
        send(rows, FaultPoint::AfterDirectCommit);
        settle(batch, Outcome::Kind::Stored);
        noteStored(rows);
        return;
    } catch (const ServerError& e) {
        // It is unknown whether the rows were committed before the connection failed. Spooling
        // them is right in both cases, since they keep Quelle and LfdNr and a second INSERT skips
        // those already stored.
        if (e.isTransient()) {
            disconnect(e.message());
            spoolItems(batch);
            return;
        }
        if (batch.size() == 1) {
            settle(batch, Outcome::Kind::Refused, e.message(), e.cause());
            return;
        }
    }
    // The server refuses what one of them holds: each alone, so only that one is refused.
    for (Item& item : batch) {
        std::vector<Item> one;
        one.push_back(std::move(item));
        bool spooling;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Once one record of the batch has been spooled, the rest follow it to keep the order.
            // With three records, if the connection is lost at the second, the first is stored and
            // the other two are spooled.
            spooling = spooledCount_ > 0;
        }
        if (spooling || !conn_ || !conn_->isOk())
            spoolItems(one);
        else
            insertDirect(one);
    }
}

// Puts a batch into the spool and settles it as spooled, as far as there is room. Then it reports
// the outage to the listeners.
void ServerLog::spoolItems(std::vector<Item>& batch, const QString&)
{
    std::vector<ServerRecord> rows;
    for (const Item& i : batch)
        rows.push_back(i.record);
    // The number of records taken from the front of the batch. A smaller number than the batch
    // means that the spool is full, and the rest is refused further down.
    int taken = 0;
    try {
        taken = spool_->append(rows);
    } catch (const dao::Error& e) {
        // If the spool cannot be written, the whole batch is refused, since the records are
        // neither on the server nor on disk.
        settle(batch, Outcome::Kind::Refused,
               e.message() + QStringLiteral(" Der Server von %1 ist nicht erreichbar; der Eintrag "
                                            "wurde nicht gespeichert.")
                                 .arg(quoted(log_.fileName())),
               e.causeKey());
        return;
    }
    qint64 now;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        spooledCount_ += taken;
        now = spooledCount_;
        // Goes through the records in order, so the last one of each table wins. Records without a
        // series leave the former value.
        for (int i = 0; i < taken; ++i)
            if (rows[size_t(i)].messreihe)
                lastSeries_[int(rows[size_t(i)].table)] = rows[size_t(i)].messreihe;
    }
    // Splits the batch at taken: of five records with three taken, the first three are settled as
    // spooled and the last two as refused. The series above are read from rows, so moving the
    // items out here does no harm.
    std::vector<Item> in(std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.begin() + taken));
    std::vector<Item> out(std::make_move_iterator(batch.begin() + taken),
                          std::make_move_iterator(batch.end()));
    settle(in, Outcome::Kind::Spooled);
    if (!out.empty())
        settle(out, Outcome::Kind::Refused,
               QStringLiteral("Der Zwischenspeicher von %1 ist voll (%2): der Eintrag wurde nicht "
                              "gespeichert. Der Server ist nicht erreichbar; sobald er antwortet, "
                              "werden die zwischengespeicherten Einträge übertragen und es ist "
                              "wieder Platz.")
                   .arg(quoted(log_.fileName()), sizeText(spool_->limit())),
               QStringLiteral("spool-full\n") + spool_->path());
    if (taken > 0) {
        // The notice comes once per outage, until deliverSpool finds the spool empty. The status
        // is sent with each batch, so the displayed number keeps up.
        if (!outageTold_) {
            outageTold_ = true;
            tellAll({Outcome::Kind::Notice, 0, awayText(now), awayWhy_, now});
        }
        tellAll({Outcome::Kind::Status, 0, awayText(now), awayWhy_, now});
    }
}

// Moves spooled entries to the server in batches, oldest first, until the spool is empty, a new
// record arrives, the log is closing or something fails. When it returns early, run() comes back
// to it, because spooledCount_ is still above 0.
void ServerLog::deliverSpool()
{
    const Reach r = reach(false);
    if (r != Reach::Connected) {
        const qint64 n = spooled();
        // Covers a start without the server while entries from an earlier run are waiting: no
        // record has been spooled yet, so spoolItems has not told of the outage.
        if (r == Reach::Away && !outageTold_ && n > 0) {
            outageTold_ = true;
            tellAll({Outcome::Kind::Notice, 0, awayText(n), awayWhy_, n});
            tellAll({Outcome::Kind::Status, 0, awayText(n), awayWhy_, n});
        }
        if (r == Reach::NotALog && n > 0)
            tellProblemOnce(QStringLiteral("Die %1 zwischengespeicherten Einträge für %2 bleiben "
                                           "im Zwischenspeicher: %3")
                                .arg(n)
                                .arg(quoted(log_.fileName()), notALog_));
        return;
    }
    for (;;) {
        {
            // New records first go where they are safe.
            const std::lock_guard<std::mutex> lock(mutex_);
            // run() then takes the new records and handle puts them behind the spooled ones before
            // delivery goes on. Without this, a long delivery would keep them in memory only.
            if (!queue_.empty() || closing_)
                return;
        }
        std::vector<ServerRecord> rows;
        try {
            rows = spool_->first(options_.batch);
        } catch (const dao::Error& e) {
            // The spool could not be read. The delay keeps run() from trying again at once in a
            // tight loop.
            nextAttempt_ = Clock::now() + std::chrono::milliseconds(options_.retryMs);
            tellProblemOnce(e.message());
            return;
        }
        // The end is judged by the spool itself and not by the counter, which is set to 0 here.
        if (rows.empty()) {
            // Told before anyone waiting for the delivery is let go.
            if (outageTold_ || deliveredInOutage_ > 0)
                tellAll({Outcome::Kind::Back, 0, backText(deliveredInOutage_), QString(), 0});
            // An empty text with count 0 tells the displays that nothing is waiting any more.
            tellAll({Outcome::Kind::Status, 0, QString(), QString(), 0});
            outageTold_ = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                spooledCount_ = 0;
                deliveredInOutage_ = 0;
            }
            settled_.notify_all();
            return;
        }
        std::vector<const ServerRecord*> ptrs;
        for (const ServerRecord& row : rows)
            ptrs.push_back(&row);
        // The order matters: the entries are removed only after the server has committed them. If
        // the program ends or removal fails in between, they are sent again and ON CONFLICT skips
        // them; removing first could lose them.
        try {
            send(ptrs, FaultPoint::AfterSpoolCommit);
            spool_->removeThrough(rows.back().spoolNr);
            noteStored(ptrs);
        } catch (const ServerError& e) {
            // A lost connection may be tried again at once. A refusal is delayed by retryMs,
            // because the same entries would be refused again straight away.
            if (e.isTransient()) {
                disconnect(e.message());
            } else {
                nextAttempt_ = Clock::now() + std::chrono::milliseconds(options_.retryMs);
                tellProblemOnce(QStringLiteral("Die zwischengespeicherten Einträge für %1 nimmt "
                                               "der Server nicht an; sie bleiben im "
                                               "Zwischenspeicher: %2")
                                    .arg(quoted(log_.fileName()), e.message()));
            }
            return;
        } catch (const dao::Error& e) {
            nextAttempt_ = Clock::now() + std::chrono::milliseconds(options_.retryMs);
            tellProblemOnce(e.message());
            return;
        }
        // After a success the same problem counts as new and may be told again.
        problemTold_.clear();
        qint64 left;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // With 250 entries waiting and a batch of 100, the counter goes from 250 to 150 and
            // then 50 to 0. The lower bound keeps it from going negative if it was behind the
            // spool.
            deliveredInOutage_ += qint64(rows.size());
            spooledCount_ = std::max<qint64>(0, spooledCount_ - qint64(rows.size()));
            left = spooledCount_;
        }
        settled_.notify_all();
        if (left > 0)
            tellAll({Outcome::Kind::Status, 0,
                     QStringLiteral("%1 zwischengespeicherte Einträge werden übertragen").arg(left),
                     QString(), left});
    }
}

// Writes the highest stored series of each table into the spool file, so that a start without the
// server has a value. snapshotSeries_ remembers what was written, so records of the same series
// cause no further write. It is advanced only after a successful write.
void ServerLog::noteStored(const std::vector<const ServerRecord*>& rows)
{
    for (const ServerRecord* r : rows) {
        std::optional<int>& told = snapshotSeries_[int(r->table)];
        if (!r->messreihe || (told && *told >= *r->messreihe))
            continue;
        try {
            spool_->raiseSnapshotSeries(r->table, *r->messreihe);
            told = r->messreihe;
        } catch (const dao::Error&) {
            // Wanted only by a start without the server; tried with the next record.
        }
    }
}

// Gives all records of a batch the same outcome and pushes them grouped by inbox, so each inbox is
// locked and woken at most once. Records without an inbox get no outcome. The items themselves
// stay unchanged, which insertDirect needs for noteStored.
void ServerLog::settle(std::vector<Item>& batch, Outcome::Kind kind, const QString& text,
                       const QString& cause)
{
    qint64 spooledNow = spooled();
    std::vector<std::pair<std::shared_ptr<Inbox>, std::vector<Outcome>>> byInbox;
    for (Item& i : batch) {
        if (!i.inbox)
            continue;
        auto it = std::find_if(byInbox.begin(), byInbox.end(),
                               [&](const auto& p) { return p.first == i.inbox; });
        if (it == byInbox.end()) {
            byInbox.push_back({i.inbox, {}});
            it = byInbox.end() - 1;
        }
        it->second.push_back({kind, i.ticket, text, cause, spooledNow});
    }
    for (auto& [inbox, outcomes] : byInbox)
        inbox->push(std::move(outcomes));
}

// Keeps a lasting problem from being reported at every attempt. Only the last text is remembered,
// so a different problem is told at once.
void ServerLog::tellProblemOnce(const QString& text)
{
    if (text == problemTold_)
        return;
    problemTold_ = text;
    tellAll({Outcome::Kind::Notice, 0, text, QString(), spooled()});
}

void ServerLog::tellAll(Outcome o)
{
    // The mutex is held only while collecting the inboxes that still exist. Pushing can run a
    // wake-up function, which could call a method of this log that takes the same mutex and would
    // then block for ever.
    std::vector<std::shared_ptr<Inbox>> to;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const std::weak_ptr<Inbox>& w : listeners_)
            if (std::shared_ptr<Inbox> i = w.lock())
                to.push_back(i);
    }
    for (const std::shared_ptr<Inbox>& i : to)
        i->push({o});
}

} // namespace pg
