// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/LocalZone.h"

#include <algorithm>
#include <ctime>

namespace logread {

namespace {

constexpr qint64 day = 86400;
// UTC offsets lie within a day of the wall clock; two days is safe margin.
constexpr qint64 reach = 2 * day;
// The zone's rules are scanned a stretch at a time, an hour per step: no zone
// changes its offset twice within an hour.
constexpr qint64 chunkLength = 64 * day;
constexpr qint64 step = 3600;

int gmtOffset(qint64 utc)
{
    const time_t t = time_t(utc);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    return int(tm.tm_gmtoff);
}

qint64 chunkIndex(qint64 utc)
{
    return utc >= 0 ? utc / chunkLength : -((-utc + chunkLength - 1) / chunkLength);
}

} // namespace

LocalZone::LocalZone()
{
    tzset();
}

const LocalZone::Chunk& LocalZone::chunk(qint64 index)
{
    auto it = m_chunks.find(index);
    if (it != m_chunks.end())
        return it->second;
    Chunk c;
    const qint64 start = index * chunkLength;
    const qint64 end = start + chunkLength;
    c.startOffset = gmtOffset(start);
    int prev = c.startOffset;
    for (qint64 t = start; t < end;) {
        // The last step stops short of end: a change at end belongs to the next chunk.
        const qint64 next = std::min(t + step, end - 1);
        const int cur = gmtOffset(next);
        if (cur != prev) {
            // The first second of the new offset, in (t, next].
            qint64 lo = t, hi = next;
            while (hi - lo > 1) {
                const qint64 mid = lo + (hi - lo) / 2;
                (gmtOffset(mid) == prev ? lo : hi) = mid;
            }
            c.changes.push_back(Change{hi, prev, cur});
            prev = cur;
        }
        if (next == end - 1)
            break;
        t = next;
    }
    return m_chunks.emplace(index, std::move(c)).first->second;
}

std::vector<LocalZone::Change> LocalZone::changesBetween(qint64 from, qint64 to)
{
    std::vector<Change> out;
    for (qint64 i = chunkIndex(from); i <= chunkIndex(to); ++i) {
        const Chunk& c = chunk(i);
        // A change exactly at a chunk's start shows only as its start offset.
        const qint64 start = i * chunkLength;
        if (i > chunkIndex(from) || from <= start) {
            const int before = gmtOffset(start - 1);
            if (before != c.startOffset && start >= from && start <= to)
                out.push_back(Change{start, before, c.startOffset});
        }
        for (const Change& ch : c.changes)
            if (ch.at >= from && ch.at <= to)
                out.push_back(ch);
    }
    return out;
}

int LocalZone::offsetAtUtc(qint64 utc)
{
    const Chunk& c = chunk(chunkIndex(utc));
    auto it = std::upper_bound(c.changes.begin(), c.changes.end(), utc,
                               [](qint64 v, const Change& ch) { return v < ch.at; });
    return it == c.changes.begin() ? c.startOffset : std::prev(it)->after;
}

LocalZone::Reading LocalZone::read(qint64 wall)
{
    Reading r;
    if (wall >= m_uniqueFrom && wall < m_uniqueTo) {
        r.offsets[0] = m_uniqueOffset;
        return r;
    }
    // Every offset in force near this time is a candidate; those that give the
    // wall clock back are its readings, the earlier instant first.
    const std::vector<Change> near = changesBetween(wall - reach, wall + reach);
    std::vector<int> candidates{offsetAtUtc(wall - reach)};
    for (const Change& c : near)
        candidates.push_back(c.after);
    std::sort(candidates.begin(), candidates.end(), std::greater<int>());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    int found[2];
    int n = 0;
    for (int o : candidates)
        if (offsetAtUtc(wall - o) == o && n < 2)
            found[n++] = o;

    if (n == 0) {
        r.kind = Reading::Skipped;
        r.offsets[0] = candidates.back();
        for (const Change& c : near)
            if (c.before < c.after && wall >= c.at + c.before && wall < c.at + c.after)
                r.offsets[0] = c.before;
        return r;
    }
    if (n == 2) {
        r.kind = Reading::Repeated;
        r.offsets[0] = found[0];
        r.offsets[1] = found[1];
        for (const Change& c : near)
            if (c.before > c.after && wall >= c.at + c.after && wall < c.at + c.before) {
                r.from = c.at + c.after;
                r.to = c.at + c.before;
            }
        return r;
    }
    r.offsets[0] = found[0];
    // The stretch of wall-clock time around this one with the same single
    // reading: as far as the changes around it are known, less what repeats or
    // is skipped at them.
    const qint64 utc = wall - found[0];
    const qint64 known = chunkLength / 2;
    const std::vector<Change> around = changesBetween(utc - known, utc + known);
    qint64 from = utc - known + reach + found[0];
    qint64 to = utc + known - reach + found[0];
    for (const Change& c : around) {
        if (c.at <= utc)
            from = std::max(from, c.at + std::max(c.before, c.after));
        else
            to = std::min(to, c.at + std::min(c.before, c.after));
    }
    if (wall >= from && wall < to) {
        m_uniqueFrom = from;
        m_uniqueTo = to;
        m_uniqueOffset = found[0];
    }
    return r;
}

} // namespace logread
