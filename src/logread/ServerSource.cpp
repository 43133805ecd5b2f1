// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/ServerSource.h"

#include "db/LogLayout.h"
#include "pg/PgConnection.h"
#include "pg/PgSchema.h"

#include <cstdio>

namespace logread {

namespace {

// Reads the tables of a log through one connection whose transaction is opened in the constructor
// and never ended here, so counts, lookups and rows all describe the same state. rows() declares a
// server cursor inside that transaction; the Rows it returns fetches this many records at a time
// and hands them out singly through next(). Rows keeps a reference to its source, which must
// outlive it. Times arrive as UTC seconds, and their wall-clock text is rebuilt with the caller's
// LocalZone.
constexpr int kChunk = 20000;

QString quoted(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

const char* keyOf(Table t)
{
    return t == Table::Digital ? LogLayout::psDigital : LogLayout::psAnalog;
}

const char* tableOf(Table t)
{
    return t == Table::Digital ? LogLayout::tabDigital : LogLayout::tabAnalog;
}

// "2026-10-25 02:30:00" for seconds of wall-clock time since 1970.
void wallText(qint64 wall, std::string& out)
{
    // Division truncates towards zero, so times before 1970 are shifted first to round down. For
    // -1 this gives day -1 and second 86399: 1969-12-31 23:59:59.
    qint64 days = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
    const qint64 secs = wall - days * 86400;
    // Civil date from days (H. Hinnant's algorithm).
    days += 719468;
    // An era is 400 years or 146097 days. Counting starts on 1 March, so a leap day falls at the
    // end of a year.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months since March. 25 October is day 238 of such a year: (5 * 238 + 2) / 153 = 7, which
    // gives month 10, and 238 - 214 + 1 = 25.
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 d = doy - (153 * mp + 2) / 5 + 1;
    const qint64 m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the year that began in March, so the civil year is one
    // higher.
    const qint64 y = yoe + era * 400 + (m <= 2);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y,
                  (long long)m, (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60),
                  (long long)(secs % 60));
    out = buf;
}

Cell integerCell(const pg::Result& r, int row, int col)
{
    Cell c;
    if (r.isNull(row, col))
        return c;
    c.kind = Cell::Integer;
    c.integer = r.number(row, col);
    return c;
}

} // namespace

ServerSource::ServerSource(const pg::LogFile& log) : log_(log)
{
    c_ = pg::Connection::open(log.uri, quoted(log.fileName()));
    // One state of the log for everything read, whoever writes meanwhile.
    c_->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
}

ServerSource::~ServerSource() = default;

void ServerSource::prove()
{
    if (proven_)
        return;
    // If this throws, proven_ stays false and the next call checks again.
    pg::proveLayout(*c_, log_);
    proven_ = true;
}

QStringList ServerSource::names()
{
    const pg::Result r =
        c_->exec(QStringLiteral("SELECT %1 FROM %2.%3 ORDER BY %4")
                     .arg(c_->ident(QLatin1String(LogLayout::namen)), c_->ident(log_.schema),
                          c_->ident(QLatin1String(LogLayout::tabNamen)),
                          c_->ident(QLatin1String(LogLayout::psNamen))));
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

qint64 ServerSource::count(Table t)
{
    // count(*) returns one row even for an empty table, so row 0 can be read without a test.
    return c_
        ->exec(QStringLiteral("SELECT count(*) FROM %1.%2")
                   .arg(c_->ident(log_.schema), c_->ident(QLatin1String(tableOf(t)))))
        .number(0, 0);
}

qint64 ServerSource::lastKey(Table t)
{
    const pg::Result r =
        c_->exec(QStringLiteral("SELECT max(%1) FROM %2.%3")
                     .arg(c_->ident(QLatin1String(keyOf(t))), c_->ident(log_.schema),
                          c_->ident(QLatin1String(tableOf(t)))));
    // max() over an empty table is one row holding NULL, reported as key 0.
    return r.isNull(0, 0) ? 0 : r.number(0, 0);
}

bool ServerSource::hasSeries(Table t, qint64 series)
{
    return c_->exec(QStringLiteral("SELECT 1 FROM %1.%2 WHERE %3 = $1 LIMIT 1")
                        .arg(c_->ident(log_.schema), c_->ident(QLatin1String(tableOf(t))),
                             c_->ident(QLatin1String(LogLayout::messreihe))),
                    {QByteArray::number(series)})
               .rows() > 0;
}

bool ServerSource::hasChannel(Table t, const QString& channel)
{
    // The name travels as a parameter, so quotes in it cannot disturb the statement. LIMIT 1 ends
    // the search at the first match.
    return c_->exec(QStringLiteral("SELECT 1 FROM %1.%2 WHERE %3 = $1 LIMIT 1")
                        .arg(c_->ident(log_.schema), c_->ident(QLatin1String(tableOf(t))),
                             c_->ident(QLatin1String(LogLayout::ereignis))),
                    {channel.toUtf8()})
               .rows() > 0;
}

std::unique_ptr<ServerSource::Rows> ServerSource::rows(Table t)
{
    // Numbered because several cursors may be open in the one transaction, and their names must
    // differ.
    const QString cursor = QStringLiteral("travik_rows_%1").arg(++cursors_);
    // next() reads these columns by position: key, channel, UTC seconds, series and, for analog
    // records only, the value. Change both together.
    QString columns =
        QStringLiteral("%1, %2, extract(epoch FROM %3)::bigint, %4")
            .arg(c_->ident(QLatin1String(keyOf(t))), c_->ident(QLatin1String(LogLayout::ereignis)),
                 c_->ident(QLatin1String(LogLayout::zeit)),
                 c_->ident(QLatin1String(LogLayout::messreihe)));
    if (t == Table::Analog)
        columns += QStringLiteral(", ") + c_->ident(QLatin1String(LogLayout::wert));
    // next() only moves forward, so the cursor need not scroll. Without WITH HOLD it exists only
    // inside the transaction begun in the constructor.
    c_->exec(QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR SELECT %2 FROM %3.%4 ORDER BY %5")
                 .arg(cursor, columns, c_->ident(log_.schema), c_->ident(QLatin1String(tableOf(t))),
                      c_->ident(QLatin1String(keyOf(t)))));
    return std::unique_ptr<Rows>(new Rows(*this, t, cursor));
}

ServerSource::Rows::Rows(ServerSource& source, Table t, const QString& cursor)
    : source_(source), table_(t), cursor_(cursor)
{
}

ServerSource::Rows::~Rows()
{
    // A destructor must not throw, and on a broken connection there is nothing left to close.
    try {
        if (source_.c_->isOk())
            source_.c_->exec(QStringLiteral("CLOSE %1").arg(cursor_));
    } catch (const dao::Error&) {
        // The snapshot ends with the reader anyway.
    }
}

bool ServerSource::Rows::next(RecordView& rec, LocalZone& zone)
{
    if (!chunk_ || row_ >= chunk_->rows()) {
        if (done_)
            return false;
        // Replacing the chunk frees the previous one, and with it the bytes that earlier channel
        // views point to.
        chunk_ = std::make_unique<pg::Result>(
            source_.c_->exec(QStringLiteral("FETCH FORWARD %1 FROM %2").arg(kChunk).arg(cursor_)));
        row_ = 0;
        // A short chunk proves the end and saves another fetch: 45000 records take three. With
        // exactly 20000 the first chunk is full, and only a second, empty one shows the end.
        if (chunk_->rows() < kChunk)
            done_ = true;
        if (chunk_->rows() == 0)
            return false;
    }
    const pg::Result& r = *chunk_;
    const int i = row_++;
    rec.table = table_;
    rec.key = r.number(i, 0);
    rec.channel = Cell();
    if (!r.isNull(i, 1)) {
        rec.channel.kind = Cell::Text;
        // A view into the chunk, not a copy.
        rec.channel.text = QByteArrayView(r.raw(i, 1), r.length(i, 1));
    }
    rec.series = integerCell(r, i, 3);
    // The digital query has no fifth column to read.
    rec.value = table_ == Table::Analog ? integerCell(r, i, 4) : Cell();
    // The caller may reuse rec, so a NULL time must not leave the previous record's time behind.
    rec.time = Cell();
    rec.when = RecordTime();
    if (!r.isNull(i, 2)) {
        // The instant as stored; its wall-clock text in this machine's zone.
        const qint64 utc = r.number(i, 2);
        const int offset = zone.offsetAtUtc(utc);
        // 00:30 UTC with an offset of 7200 becomes 02:30. The text lies in time_, which the next
        // record with a time overwrites.
        wallText(utc + offset, time_);
        rec.time.kind = Cell::Text;
        rec.time.text = QByteArrayView(time_.data(), qsizetype(time_.size()));
        rec.when.valid = true;
        rec.when.utc = utc;
        rec.when.offset = offset;
        // Reading the wall-clock time back through the zone shows whether it occurs twice. skipped
        // stays false, as a real instant never falls into a skipped hour.
        rec.when.repeated = zone.read(utc + offset).kind == LocalZone::Reading::Repeated;
    }
    return true;
}

} // namespace logread
