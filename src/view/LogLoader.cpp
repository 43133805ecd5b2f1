// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/LogLoader.h"

#include "logread/LogReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace view {

namespace {

using logread::Cell;
using logread::RecordView;
using logread::Table;

// Reads a log into LogData, with several threads when it is large, and later adds the records that
// were appended to it. Key ranges of a table go through a cursor into Collectors, which group
// records by series and channel and cut them into runs; merge then translates the local group
// numbers into indices of LogData. Parts must be merged in key order, because the run merged last
// for a series and channel is the one a later update continues. A file that changes during the
// reading raises FileChanged, and the whole attempt is repeated.
constexpr qint64 recordsPerReader = 200000; // below this one reader is quicker than several
constexpr int maxThreads = 8;
// With more parts than threads, a thread that finishes early takes another part: 8 threads share
// 32 parts per table.
constexpr int chunksPerThread = 4;
// Counts the attempts including the first, so the third FileChanged goes to the caller.
constexpr int fileChangedRetries = 3;

// The engine makes connection names from a counter, and the zone reads TZ:
// readers are made and dropped one at a time.
std::mutex& readerMutex()
{
    static std::mutex m;
    return m;
}

QString channelName(const Cell& c)
{
    switch (c.kind) {
    case Cell::Null:
        return QStringLiteral("(ohne Namen)");
    case Cell::Integer:
        return QString::number(c.integer);
    case Cell::Text:
        break;
    }
    return QString::fromUtf8(c.text);
}

// A (series, channel) of one table as one reader found it.
struct LocalGroup
{
    Cell::Kind seriesKind = Cell::Integer;
    qint64 series = 0;
    Cell::Kind channelKind = Cell::Text;
    // The bytes of a text name, or the decimal digits of an integer one; empty for Null.
    QByteArray channelBytes;
    qint64 count = 0;
    qint64 plotted = 0;
    qint64 firstUtc = 0;
    qint64 lastUtc = 0;
    qint64 firstKey = 0;
    qint64 lastKey = 0;
    // Index into the Collector's runs; -1 until the group has its first plotted record.
    int openRun = -1;
};

// The records of one table in one key range, into runs.
class Collector
{
public:
    explicit Collector(Table t) : table(t) {}

    // Takes records in key order. Each one is counted in its group first; one without a valid time
    // or a 16-bit analog value then leaves early and enters no run.
    void add(const RecordView& r)
    {
        lastKey = r.key;
        // The reference stays valid to the end of the call, since groups grows in groupOf alone.
        LocalGroup& g = groups[std::size_t(groupOf(r))];
        if (g.count == 0)
            g.firstKey = r.key;
        g.lastKey = r.key;
        ++g.count;
        if (!r.when.valid) {
            ++unplotted;
            return;
        }
        // Notes whether the first record with a valid time lies in a repeated hour. loadOnce uses
        // this to find parts that must be read again.
        if (!sawTime) {
            sawTime = true;
            startsRepeated = r.when.repeated;
        }
        // Stays at the last record before a repeated hour while such an hour lasts. Set before the
        // value is checked, so a record that cannot be drawn still moves it on.
        if (!r.when.repeated)
            resumeKey = r.key;
        qint16 value = 0;
        if (table == Table::Analog) {
            if (r.value.kind != Cell::Integer || r.value.integer < -32768 ||
                r.value.integer > 32767) {
                ++unplotted;
                return;
            }
            value = qint16(r.value.integer);
        }
        const qint64 utc = r.when.utc;
        // Compared both ways because keys rise while times may fall when the clock is set back.
        if (g.plotted == 0 || utc < g.firstUtc)
            g.firstUtc = utc;
        if (g.plotted == 0 || utc > g.lastUtc)
            g.lastUtc = utc;
        ++g.plotted;
        // The times 100, 105, 90 give two runs, 100 and 105 in the first and 90 in the second.
        if (g.openRun < 0 || !runs[std::size_t(g.openRun)].canAppend(utc)) {
            Run run;
            run.table = table;
            run.series = int(&g - groups.data()); // the local group, until merged
            g.openRun = int(runs.size());
            runs.push_back(std::move(run));
        }
        runs[std::size_t(g.openRun)].append(utc, value);
    }

    Table table;
    std::vector<LocalGroup> groups;
    std::vector<Run> runs;
    qint64 unplotted = 0;
    qint64 lastKey = 0;
    qint64 resumeKey = 0;
    bool sawTime = false;
    bool startsRepeated = false;

private:
    bool matches(const LocalGroup& g, const RecordView& r) const
    {
        // Kinds are compared first, so the number 3 and the text "3" form two groups here. As both
        // give the same name, merge assigns them the same channel.
        if (g.seriesKind != r.series.kind || g.channelKind != r.channel.kind)
            return false;
        if (g.seriesKind == Cell::Integer && g.series != r.series.integer)
            return false;
        if (g.channelKind == Cell::Integer)
            return g.channelBytes == QByteArray::number(r.channel.integer);
        if (g.channelKind == Cell::Text)
            return QByteArrayView(g.channelBytes) == r.channel.text;
        return true;
    }

    int groupOf(const RecordView& r)
    {
        // The channels of one poll alternate: the last few groups catch nearly all.
        for (int i : m_recent)
            if (i >= 0 && matches(groups[std::size_t(i)], r))
                return i;
        // Falls back to a search through all groups, and adds a new group when none matches.
        int found = -1;
        for (std::size_t i = 0; i < groups.size() && found < 0; ++i)
            if (matches(groups[i], r))
                found = int(i);
        if (found < 0) {
            LocalGroup g;
            g.seriesKind = r.series.kind;
            g.series = r.series.kind == Cell::Integer ? r.series.integer : 0;
            g.channelKind = r.channel.kind;
            if (r.channel.kind == Cell::Text)
                g.channelBytes = QByteArray(r.channel.text.data(), r.channel.text.size());
            else if (r.channel.kind == Cell::Integer)
                g.channelBytes = QByteArray::number(r.channel.integer);
            groups.push_back(g);
            found = int(groups.size() - 1);
        }
        // Reached when the recent slots had no match, so a group never fills two slots. The slots
        // are overwritten in turn, the oldest first.
        m_recent[m_nextRecent] = found;
        m_nextRecent = (m_nextRecent + 1) % m_recent.size();
        return found;
    }

    std::array<int, 8> m_recent{{-1, -1, -1, -1, -1, -1, -1, -1}};
    std::size_t m_nextRecent = 0;
};

// Records from..to of table t through reader into c; those before keepFrom only
// pass through the cursor, which must see an hour that repeats from its start.
void collect(logread::LogReader& reader, Table t, qint64 from, qint64 to, qint64 keepFrom,
             Collector& c)
{
    logread::RecordFilter f;
    f.digital = t == Table::Digital;
    f.analog = t == Table::Analog;
    f.fromKey = from;
    f.toKey = to;
    logread::RecordCursor cursor(reader, f);
    // The cursor is moved over the earlier records as well; they are dropped here and so counted
    // nowhere.
    while (cursor.next())
        if (cursor.record().key >= keepFrom)
            c.add(cursor.record());
    // Arrays grown by doubling hold up to as much again in reserve.
    for (Run& r : c.runs)
        r.shrink();
}

std::pair<dev_t, ino_t> fileIdentity(const QString& path)
{
    // Device and inode together tell whether the same name still leads to the same file.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

[[noreturn]] void changedWhileRead(const QString& path)
{
    throw logread::FileChanged(QStringLiteral("Die Datei „%1“ wurde während des Lesens ersetzt.")
                                   .arg(QDir::toNativeSeparators(path)));
}

// Sorts the series as they were found into data: new ones are appended, so
// that indices held by a caller stay valid.
void merge(LogData& data, Collector& c, bool continueRuns)
{
    const Table t = c.table;
    // For each local group, its series and channel index in data; the runs below are renumbered
    // with it.
    std::vector<std::pair<int, int>> global(c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
        const LocalGroup& g = c.groups[i];
        int s = data.seriesIndex(t, g.seriesKind, g.series);
        if (s < 0) {
            SeriesInfo info;
            info.table = t;
            info.kind = g.seriesKind;
            info.number = g.series;
            s = data.addSeries(info);
        }
        const QString name =
            g.channelKind == Cell::Null ? channelName(Cell()) : QString::fromUtf8(g.channelBytes);
        int ch = data.channelIndex(t, name);
        if (ch < 0) {
            data.channelNames[int(t)].append(name);
            ch = int(data.channelNames[int(t)].size() - 1);
        }
        // Taken after addSeries, whose push_back may move the elements of the vector.
        SeriesInfo& info = data.series[std::size_t(s)];
        if (!info.channels.contains(name))
            info.channels.append(name);
        // Times count if the group has plotted records; otherwise its 0 would pass for a real
        // time.
        if (g.plotted > 0) {
            if (info.plotted == 0 || g.firstUtc < info.firstUtc)
                info.firstUtc = g.firstUtc;
            if (info.plotted == 0 || g.lastUtc > info.lastUtc)
                info.lastUtc = g.lastUtc;
        }
        if (info.count == 0 || g.firstKey < info.firstKey)
            info.firstKey = g.firstKey;
        info.lastKey = std::max(info.lastKey, g.lastKey);
        info.count += g.count;
        info.plotted += g.plotted;
        global[i] = {s, ch};
    }
    for (Run& run : c.runs) {
        const auto [s, ch] = global[std::size_t(run.series)];
        run.series = s;
        run.channel = ch;
        auto open = data.openRuns.find({s, ch});
        // On the first load runs are not joined across parts, so a channel may have one run per
        // part even without a clock change. An update joins them, so that small additions lengthen
        // the open run instead of piling up short ones.
        if (continueRuns && open != data.openRuns.end()) {
            Run& last = data.runs[open->second];
            // A run always has a first record, because the Collector creates it just before
            // appending.
            if (last.canAppend(run.utc(0))) {
                // Appended one by one so that the pyramid of the open run grows along with its
                // values.
                for (std::size_t i = 0; i < run.size(); ++i)
                    last.append(run.utc(i), t == Table::Analog ? run.values[i] : 0);
                continue;
            }
        }
        // The index is the size before the push_back, which is the place the run gets.
        data.openRuns[{s, ch}] = data.runs.size();
        data.runs.push_back(std::move(run));
    }
    data.unplotted += c.unplotted;
    if (c.lastKey > data.lastKey[int(t)])
        data.lastKey[int(t)] = c.lastKey;
    if (c.resumeKey > data.resumeKey[int(t)])
        data.resumeKey[int(t)] = c.resumeKey;
}

// A part of one table, with both end keys included. Its own Collector lets threads fill different
// parts without a lock.
struct Chunk
{
    Table table;
    qint64 from;
    qint64 to;
    std::unique_ptr<Collector> result;
};

std::unique_ptr<LogData> loadOnce(const QString& path, const LoadOptions& options)
{
    auto data = std::make_unique<LogData>();
    // Taken before the first reader opens, as the measure by which each worker checks that it
    // opened the same file.
    const auto identity = fileIdentity(path);
    std::unique_ptr<logread::LogReader> reader;
    {
        std::lock_guard<std::mutex> lock(readerMutex());
        reader = std::make_unique<logread::LogReader>(path);
    }
    reader->prove();
    data->path = reader->path();
    const Table tables[] = {Table::Digital, Table::Analog};
    logread::LogReader::KeyRange ranges[2];
    for (Table t : tables)
        ranges[int(t)] = reader->keyRange(t);
    const qint64 total = ranges[0].count + ranges[1].count;

    int threads = options.threads;
    // A positive number from the caller is used as it is; otherwise the processor count is held
    // between 1 and 8.
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount(), 1, maxThreads);
    // A reader of a private copy would make one copy each.
    if (total < recordsPerReader || reader->access() == logread::LogReader::Access::PrivateCopy)
        threads = 1;

    std::vector<Chunk> chunks;
    const int perTable = threads == 1 ? 1 : threads * chunksPerThread;
    for (Table t : tables) {
        const qint64 last = ranges[int(t)].last;
        if (ranges[int(t)].count == 0)
            continue;
        for (int i = 0; i < perTable; ++i) {
            // Splits by key, not by number of records, so gaps in the keys make parts of unequal
            // size. With last 1000 and 8 parts, the ranges are 1 to 125, 126 to 250 and so on up
            // to 1000.
            const qint64 from = i == 0 ? 1 : last * i / perTable + 1;
            const qint64 to = i + 1 == perTable ? last : last * (i + 1) / perTable;
            // A small table can give empty ranges: with last 5 and 8 parts, the first would be 1
            // to 0 and is left out.
            if (from <= to)
                chunks.push_back(Chunk{t, from, to, std::make_unique<Collector>(t)});
        }
    }

    if (threads == 1) {
        for (Chunk& c : chunks)
            collect(*reader, c.table, c.from, c.to, c.from, *c.result);
        reader->confirmUnchanged();
    } else {
        // Hands out each part once. Whichever thread is free takes the next index.
        std::atomic<std::size_t> next{0};
        std::mutex failMutex;
        std::optional<dao::Error> failure;
        // Kept apart from failure, which holds a plain dao::Error: without the flag the type
        // FileChanged would be lost and loadLog would not try again.
        bool changed = false;
        auto work = [&] {
            std::unique_ptr<logread::LogReader> own;
            try {
                {
                    std::lock_guard<std::mutex> lock(readerMutex());
                    own = std::make_unique<logread::LogReader>(path);
                }
                // The name may lead to another file since the first reader was opened, and parts
                // of two files must not be mixed.
                if (fileIdentity(path) != identity)
                    changedWhileRead(path);
                for (std::size_t i; (i = next++) < chunks.size();) {
                    Chunk& c = chunks[i];
                    collect(*own, c.table, c.from, c.to, c.from, *c.result);
                }
                own->confirmUnchanged();
            } catch (const logread::FileChanged& e) {
                std::lock_guard<std::mutex> lock(failMutex);
                changed = true;
                if (!failure)
                    failure = e;
            } catch (const dao::Error& e) {
                std::lock_guard<std::mutex> lock(failMutex);
                if (!failure)
                    failure = e;
            }
            // After a failure the other threads finish the part they are in and then find no more.
            next = chunks.size(); // the others stop too
            // Closing the reader takes the same lock as opening it, also after a failure.
            std::lock_guard<std::mutex> lock(readerMutex());
            own.reset();
        };
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back(work);
        // After the joins, the results and the failure can be read without a lock.
        for (std::thread& w : workers)
            w.join();
        // Goes before any other failure, even an earlier one, because a changed file is worth a
        // new attempt.
        if (changed)
            throw logread::FileChanged(failure->message());
        if (failure)
            throw *failure;
        // A part that starts inside an hour that repeats was read without the
        // first pass through it: read again from the last part that did not.
        for (std::size_t k = 1; k < chunks.size(); ++k) {
            if (!chunks[k].result->startsRepeated || chunks[k - 1].table != chunks[k].table)
                continue;
            // Goes back to the nearest part that starts outside a repeated hour. If parts 2 and 3
            // both start inside one, part 3 is read from the start of part 1, and records before
            // its own first key are dropped.
            std::size_t j = k - 1;
            while (j > 0 && chunks[j].table == chunks[k].table && chunks[j].result->startsRepeated)
                --j;
            // The search ran into the other table, so the first part of this table is the start.
            if (chunks[j].table != chunks[k].table)
                ++j;
            // A fresh Collector replaces the earlier result as a whole, so no record is counted
            // twice.
            auto again = std::make_unique<Collector>(chunks[k].table);
            collect(*reader, chunks[k].table, chunks[j].from, chunks[k].to, chunks[k].from, *again);
            chunks[k].result = std::move(again);
        }
        reader->confirmUnchanged();
    }
    // The parts lie in order of table and key. Each result is freed once merged, which limits how
    // long the records are held twice.
    for (Chunk& c : chunks) {
        merge(*data, *c.result, false);
        c.result.reset();
    }
#ifdef __GLIBC__
    // The readers' caches and buffers were freed in their threads' heaps,
    // which keep them unless told.
    if (threads > 1)
        malloc_trim(0);
#endif
    // Raises lastKey to the end of the range that was read, the same figure updateLog compares
    // with.
    for (Table t : tables)
        data->lastKey[int(t)] = std::max(data->lastKey[int(t)], ranges[int(t)].last);
    std::lock_guard<std::mutex> lock(readerMutex());
    reader.reset();
    return data;
}

} // namespace

std::unique_ptr<LogData> loadLog(const QString& given, const LoadOptions& options)
{
    // Read through the name the file has: the engine opens no file by a link,
    // and a writer's side files are beside that name.
    const QString canonical = QFileInfo(given).canonicalFilePath();
    // The canonical name is empty when the file does not exist; the reader then gets the name as
    // given.
    const QString path = canonical.isEmpty() ? given : canonical;
    // A read without locks that saw the file change is read again.
    for (int attempt = 1;; ++attempt) {
        try {
            return loadOnce(path, options);
        } catch (const logread::FileChanged&) {
            // Other errors are not caught and reach the caller at the first attempt.
            if (attempt == fileChangedRetries)
                throw;
        }
    }
}

// Reads the new records into Collectors and changes data only after the log is confirmed
// unchanged, so a repeated attempt or an exception during the reading leaves data as it was.
// Returns how many records were added, including those that cannot be drawn.
qint64 updateLog(LogData& data, bool* replaced)
{
    *replaced = false;
    for (int attempt = 1;; ++attempt) {
        try {
            std::unique_ptr<logread::LogReader> reader;
            {
                std::lock_guard<std::mutex> lock(readerMutex());
                reader = std::make_unique<logread::LogReader>(data.path);
            }
            reader->prove();
            const Table tables[] = {Table::Digital, Table::Analog};
            std::unique_ptr<Collector> found[2];
            for (Table t : tables) {
                const logread::LogReader::KeyRange range = reader->keyRange(t);
                // A last key below the known one means that this is no continuation of what was
                // read. The caller learns it through replaced, and data is not touched.
                if (range.last < data.lastKey[int(t)]) {
                    *replaced = true;
                    std::lock_guard<std::mutex> lock(readerMutex());
                    reader.reset();
                    return 0;
                }
                if (range.last == data.lastKey[int(t)])
                    continue;
                found[int(t)] = std::make_unique<Collector>(t);
                // With resumeKey 900, lastKey 950 and a new last key of 1000, the cursor runs from
                // 900 to 1000 and the records 951 to 1000 are kept. A resumeKey of 0 starts at key
                // 1.
                collect(*reader, t, std::max<qint64>(data.resumeKey[int(t)], 1), range.last,
                        data.lastKey[int(t)] + 1, *found[int(t)]);
            }
            reader->confirmUnchanged();
            {
                std::lock_guard<std::mutex> lock(readerMutex());
                reader.reset();
            }
            const qint64 before = data.recordCount();
            for (Table t : tables) {
                // A table without new records has no Collector.
                if (found[int(t)]) {
                    merge(data, *found[int(t)], true);
                    data.lastKey[int(t)] = std::max(data.lastKey[int(t)], found[int(t)]->lastKey);
                }
            }
            return data.recordCount() - before;
        } catch (const logread::FileChanged&) {
            if (attempt == fileChangedRetries)
                throw;
        }
    }
}

} // namespace view
