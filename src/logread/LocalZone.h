// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system's time zone rules (TZ, else /etc/localtime, as the C library
// reads them) turned around: which UTC offsets a stored wall-clock time can
// have.

#include <QtGlobal>
#include <map>
#include <vector>

namespace logread {

class LocalZone
{
public:
    // What a wall-clock time is in this zone.
    struct Reading
    {
        enum Kind { Unique, Repeated, Skipped } kind = Unique;
        // Unique: offsets[0]. Repeated (clocks went back): offsets[0] for the first
        // pass through the hour, offsets[1] for the second. Skipped (clocks went
        // forward over it): offsets[0] is the offset in force before the gap.
        int offsets[2] = {0, 0};
        // Repeated: the wall-clock interval that repeats, [from, to).
        qint64 from = 0;
        qint64 to = 0;
    };

    LocalZone();

    int offsetAtUtc(qint64 utcSeconds);
    // wallSeconds as parseStoredTime() gives them.
    Reading read(qint64 wallSeconds);

private:
    struct Change
    {
        qint64 at; // UTC second from which `after` holds
        int before;
        int after;
    };
    // The changes of one stretch of UTC time, found once when first needed, so
    // that a stray year far from the others costs only its own stretch.
    struct Chunk
    {
        int startOffset = 0;
        std::vector<Change> changes; // in (start, start + length), sorted
    };

    const Chunk& chunk(qint64 index);
    // The changes in [from, to], in order.
    std::vector<Change> changesBetween(qint64 from, qint64 to);

    std::map<qint64, Chunk> m_chunks;
    // Wall-clock seconds [m_uniqueFrom, m_uniqueTo) all read as m_uniqueOffset.
    qint64 m_uniqueFrom = 0;
    qint64 m_uniqueTo = 0;
    int m_uniqueOffset = 0;
};

} // namespace logread
