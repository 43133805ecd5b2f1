// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a log into LogData, and later what was added to it, through the read
// side (opened read-only, never changed). A large log is read in parts of its
// key range by several readers at once, each on its own connection.

#include "view/LogData.h"

#include <QString>
#include <memory>

namespace view {

struct LoadOptions
{
    int threads = 0; // 0: as many as the machine has, at most 8; 1: one reader
};

// Throws dao::Error with a German message naming the file when it is no log
// database that can be read. A link is followed: data->path is the file's own name.
std::unique_ptr<LogData> loadLog(const QString& path, const LoadOptions& options = {});

// Adds the records written since data was read; returns how many. Sets
// *replaced and adds nothing when the file holds fewer records than were read
// (replaced or emptied): it must be loaded anew. Throws dao::Error.
qint64 updateLog(LogData& data, bool* replaced);

} // namespace view
