// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>

// An SQLite VFS over the unix one, registered as the default: for each group
// of files (by the start of their path) it counts the syncs, the writes and the
// bytes written, and it can make every sync of a group slower, as a slow SD
// card would. Only the benchmark's own thread uses SQLite.
namespace bench {

struct FileCounts
{
    uint64_t syncs = 0;
    uint64_t writes = 0;
    uint64_t bytes = 0;
    uint64_t truncates = 0;
};

class CountingVfs
{
public:
    // Registers the VFS as the default on first use: before the first connection opens.
    static CountingVfs& instance();

    // Files whose path starts with prefix count into the group returned (the first match).
    int addGroup(const QString& prefix);
    FileCounts counts(int group) const;
    void reset(int group);
    // Every sync of the group takes ms longer.
    void setSyncDelayMs(int group, int ms);

private:
    CountingVfs() = default;
};

} // namespace bench
